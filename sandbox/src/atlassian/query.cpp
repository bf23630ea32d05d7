// The reader of JQL and CQL text: words, then clauses and the order.
#include "atlassian/query.hpp"

#include <cctype>
#include <optional>
#include <string_view>

#include "core/text.hpp"

namespace pellora::sandbox::atlassian {
namespace {

// The words of a JQL or CQL text: names, quoted values, operators and punctuation, each with
// where it starts (from 1, as the products count).
struct Token {
  std::string text;
  bool quoted = false;
  std::size_t at = 1;
};

std::optional<std::vector<Token>> tokenize(const std::string& query) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < query.size();) {
    const char c = query[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const std::size_t end = query.find(c, i + 1);
      if (end == std::string::npos) return std::nullopt;
      out.push_back(Token{query.substr(i + 1, end - i - 1), true, i + 1});
      i = end + 1;
      continue;
    }
    if (c == '(' || c == ')' || c == ',' || c == '=') {
      out.push_back(Token{std::string(1, c), false, i + 1});
      ++i;
      continue;
    }
    if (c == '!' || c == '~' || c == '<' || c == '>') {
      std::size_t end = i + 1;
      if (end < query.size() && (query[end] == '=' || query[end] == '~')) ++end;
      out.push_back(Token{query.substr(i, end - i), false, i + 1});
      i = end;
      continue;
    }
    std::size_t end = i;
    while (end < query.size() && !std::isspace(static_cast<unsigned char>(query[end])) &&
           std::string_view("()=,!~<>\"'").find(query[end]) == std::string_view::npos) {
      ++end;
    }
    out.push_back(Token{query.substr(i, end - i), false, i + 1});
    i = end;
  }
  return out;
}

}  // namespace

std::expected<Query, std::string> parse_query(const std::string& text) {
  const auto tokens = tokenize(text);
  if (!tokens) return std::unexpected("The quoted string is not closed.");
  Query query;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < tokens->size() ? (*tokens)[k].text : std::string(); };
  auto where = [&](std::size_t k) {
    return " (line 1, character " +
           std::to_string(k < tokens->size() ? (*tokens)[k].at : text.size() + 1) + ")";
  };
  auto keyword = [&](std::size_t k, const char* word) {
    return k < tokens->size() && !(*tokens)[k].quoted && lower(at(k)) == word;
  };
  while (i < tokens->size() && !keyword(i, "order")) {
    Clause clause;
    if (at(i) == "(" || at(i) == ")" || at(i) == ",") {
      return std::unexpected("Expecting a field name but got '" + at(i) + "'." + where(i));
    }
    clause.field = at(i++);
    if (keyword(i, "in") || keyword(i, "not")) {
      clause.op = lower(at(i++));
      if (clause.op == "not") {
        if (!keyword(i, "in")) return std::unexpected("Expecting 'in' after 'not'." + where(i));
        clause.op = "not in";
        ++i;
      }
      if (at(i) != "(") return std::unexpected("Expecting '(' but got '" + at(i) + "'." + where(i));
      ++i;
      while (at(i) != ")") {
        if (i >= tokens->size())
          return std::unexpected("Expecting ')' before the end of the query.");
        clause.values.push_back(at(i++));
        if (at(i) == ",") ++i;
      }
      ++i;
    } else {
      if (i >= tokens->size() || (at(i) != "=" && at(i) != "!=" && at(i) != "~")) {
        return std::unexpected("Expecting operator but got '" + at(i) + "'." + where(i));
      }
      clause.op = at(i++);
      if (i >= tokens->size()) {
        return std::unexpected(
            "Expecting either a value, list or function but got the end of the query.");
      }
      clause.values.push_back(at(i++));
      if (at(i) == "(" && at(i + 1) == ")") {
        clause.function = true;
        i += 2;
      }
    }
    query.clauses.push_back(clause);
    if (i >= tokens->size() || keyword(i, "order")) break;
    if (!keyword(i, "and")) {
      return std::unexpected("Expecting either 'AND' or 'ORDER BY' but got '" + at(i) + "'." +
                             where(i));
    }
    ++i;
  }
  if (keyword(i, "order")) {
    ++i;
    if (!keyword(i, "by"))
      return std::unexpected("Expecting 'by' but got '" + at(i) + "'." + where(i));
    ++i;
    do {
      if (at(i) == ",") ++i;
      if (i >= tokens->size()) return std::unexpected("Expecting a field name after 'ORDER BY'.");
      std::string field = at(i++);
      bool descending = false;
      if (keyword(i, "asc") || keyword(i, "desc")) descending = lower(at(i++)) == "desc";
      query.order.emplace_back(lower(field), descending);
    } while (at(i) == ",");
    if (i < tokens->size()) {
      return std::unexpected("Expecting ',' or the end of the query but got '" + at(i) + "'." +
                             where(i));
    }
  }
  return query;
}

}  // namespace pellora::sandbox::atlassian

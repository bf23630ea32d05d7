// Graph's reading of the mail list's query options, as strict as the service.
#include "microsoft/mail_query.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>

#include "core/http.hpp"
#include "core/text.hpp"

namespace pellora::sandbox::microsoft {
namespace {

const std::set<std::string, std::less<>> kOrderOps = {"eq", "ne", "ge", "gt", "le", "lt"};

// "1900-01-01T00:00:00Z", with an optional fraction: the form an OData DateTimeOffset takes.
std::optional<TimePoint> read_instant(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  int used = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) !=
          6 ||
      used != 19) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < copy.size() && copy[at] == '.') {
    ++at;
    while (at < copy.size() && std::isdigit(static_cast<unsigned char>(copy[at]))) ++at;
  }
  if (at + 1 != copy.size()) return std::nullopt;
  tail = copy[at];
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(mo),
                                         std::chrono::day(d)};
  if (tail != 'Z' || !date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(s);
}

QueryRefusal bad(const std::string& message) { return {"BadRequest", message}; }

std::expected<std::vector<Clause>, QueryRefusal> read_filter(const std::string& filter) {
  std::vector<Clause> clauses;
  const std::vector<std::string> w = split(filter, ' ');
  for (std::size_t i = 0; i < w.size(); i += 4) {
    if (i + 2 >= w.size() || (i + 3 < w.size() && lower(w[i + 3]) != "and")) {
      return std::unexpected(bad("Invalid filter clause: " + filter));
    }
    Clause c{w[i], lower(w[i + 1]), w[i + 2]};
    if (c.property == "receivedDateTime") {
      const auto time = read_instant(c.text);
      if (!kOrderOps.contains(c.op) || !time) {
        return std::unexpected(bad("Invalid filter clause: " + filter));
      }
      c.time = *time;
    } else if (c.op != "eq" && c.op != "ne") {
      return std::unexpected(bad("Invalid filter clause: " + filter));
    } else if (c.property == "isRead") {
      if (c.text != "true" && c.text != "false") {
        return std::unexpected(bad("Invalid filter clause: " + filter));
      }
    } else if (c.property == "conversationId" || c.property == "importance") {
      if (c.text.size() < 2 || c.text.front() != '\'' || c.text.back() != '\'') {
        return std::unexpected(bad("Invalid filter clause: " + filter));
      }
      c.text = c.text.substr(1, c.text.size() - 2);
    } else {
      return std::unexpected(bad("Could not find a property named '" + c.property +
                                 "' on type 'microsoft.graph.message'."));
    }
    clauses.push_back(std::move(c));
  }
  return clauses;
}

template <typename T>
bool compare(const std::string& op, const T& a, const T& b) {
  if (op == "eq") return a == b;
  if (op == "ne") return a != b;
  if (op == "ge") return a >= b;
  if (op == "gt") return a > b;
  if (op == "le") return a <= b;
  return a < b;
}

}  // namespace

std::expected<MailQuery, QueryRefusal> read_mail_query(const httplib::Request& req,
                                                       const std::vector<std::string>& properties) {
  MailQuery query;
  const std::string filter = req.get_param_value("$filter");
  if (!filter.empty()) {
    auto clauses = read_filter(filter);
    if (!clauses) return std::unexpected(clauses.error());
    query.clauses = std::move(*clauses);
  }
  if (req.has_param("$orderby")) {
    const std::string orderby = req.get_param_value("$orderby");
    const std::vector<std::string> order = split(orderby, ' ');
    if (order.empty() || order.size() > 2 || order[0] != "receivedDateTime" ||
        (order.size() == 2 && order[1] != "asc" && order[1] != "desc")) {
      return std::unexpected(bad("The $orderby expression '" + orderby +
                                 "' is not supported here; order by receivedDateTime."));
    }
    query.ascending = order.size() == 1 || order[1] == "asc";
    // Graph's rule for a filtered, ordered list: the properties it is ordered by come first in
    // the filter, in the same order.
    if (!query.clauses.empty() && query.clauses.front().property != "receivedDateTime") {
      return std::unexpected(QueryRefusal{
          "InefficientFilter", "The restriction or sort order is too complex for this operation."});
    }
  }
  // Graph takes a page of 1 to 1000 messages.
  const auto top = whole_param(req, "$top", 10);
  if (!top || *top < 1 || *top > 1000) {
    return std::unexpected(bad("Invalid $top value: " + req.get_param_value("$top")));
  }
  const auto skip = whole_param(req, "$skip", 0);
  if (!skip) return std::unexpected(bad("Invalid $skip value: " + req.get_param_value("$skip")));
  query.top = *top;
  query.skip = *skip;
  if (req.has_param("$select")) {
    std::string text = req.get_param_value("$select");
    std::replace(text.begin(), text.end(), ',', ' ');
    for (const std::string& property : split(text, ' ')) {
      if (property != "id" &&
          std::find(properties.begin(), properties.end(), property) == properties.end()) {
        return std::unexpected(bad("Could not find a property named '" + property +
                                   "' on type 'microsoft.graph.message'."));
      }
      query.select.push_back(property);
    }
  }
  return query;
}

bool matches(const MailQuery& query, const MailFacts& mail) {
  return std::all_of(query.clauses.begin(), query.clauses.end(), [&](const Clause& c) {
    if (c.property == "receivedDateTime") return compare(c.op, mail.received, c.time);
    if (c.property == "isRead") return compare(c.op, mail.is_read, c.text == "true");
    if (c.property == "conversationId")
      return compare(c.op, mail.conversation_id, std::string_view{c.text});
    return compare(c.op, mail.importance, std::string_view{c.text});
  });
}

}  // namespace pellora::sandbox::microsoft

// What CQL means over the sandbox's pages, blog posts and comments.
#include "atlassian/cql.hpp"

#include <set>

#include "core/text.hpp"

namespace pellora::sandbox::atlassian {

std::expected<std::vector<ContentTest>, std::string> cql_tests(const Query& query,
                                                               const std::string& me) {
  const auto refused = std::unexpected(std::string());
  std::vector<ContentTest> tests;
  for (const Clause& c : query.clauses) {
    const std::string field = lower(c.field);
    const bool negated = c.op == "!=" || c.op == "not in";
    if (field == "mention" || field == "creator") {
      if (c.values.size() != 1 || c.op == "~" || c.op == "in" || c.op == "not in" ||
          (c.function && lower(c.values[0]) != "currentuser")) {
        return refused;
      }
      const std::string who = c.function ? me : c.values[0];
      const bool mention = field == "mention";
      tests.push_back([me, who, negated, mention](const Content& x) {
        const bool hit = mention ? who == me && x.mentions_user : x.author == who;
        return hit != negated;
      });
    } else if (field == "type") {
      if (c.function || c.op == "~") return refused;
      std::set<std::string> types;
      for (const std::string& v : c.values) {
        if (v != "page" && v != "comment" && v != "blogpost" && v != "attachment") return refused;
        types.insert(v);
      }
      tests.push_back(
          [types, negated](const Content& x) { return types.contains(x.type) != negated; });
    } else if (field == "space") {
      if (c.function || c.op == "~") return refused;
      const std::set<std::string> keys(c.values.begin(), c.values.end());
      tests.push_back(
          [keys, negated](const Content& x) { return keys.contains(x.space) != negated; });
    } else {
      return refused;
    }
  }
  if (tests.empty()) return refused;
  for (const auto& [field, descending] : query.order) {
    if (field != "lastmodified" && field != "created" && field != "title") return refused;
  }
  return tests;
}

std::string cql_sort_key(const Content& content, const std::string& field) {
  return field == "title"     ? lower(content.title)
         : field == "created" ? iso_millis(content.created)
                              : iso_millis(content.modified);
}

}  // namespace pellora::sandbox::atlassian

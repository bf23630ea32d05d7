// What JQL means over the sandbox's issues.
#include "atlassian/jql.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"

namespace pellora::sandbox::atlassian {
namespace {

std::expected<IssueTest, std::string> jql_clause(const Clause& c, const std::string& me) {
  const std::string field = lower(c.field);
  const std::string value = c.values.empty() ? "" : c.values[0];
  if (c.function && lower(value) != "currentuser") {
    return std::unexpected("Unable to find JQL function '" + value + "()'.");
  }
  const bool negated = c.op == "!=" || c.op == "not in";
  if (c.op == "~") {
    return std::unexpected("The operator '~' is not supported by the '" + c.field + "' field.");
  }
  if (field == "assignee") {
    if (c.values.size() != 1 || c.op == "in" || c.op == "not in") {
      return std::unexpected("The operator '" + c.op +
                             "' is not supported here for the 'assignee' field.");
    }
    const std::string who = c.function ? me : lower(value) == "empty" ? std::string() : value;
    return [who, negated](const Issue& i) { return (i.assignee == who) != negated; };
  }
  if (field == "statuscategory") {
    std::set<int> categories;
    for (const std::string& v : c.values) {
      const auto status = std::find_if(kStatuses.begin(), kStatuses.end(), [&](const Status& s) {
        return lower(v) == lower(s.category_name) || lower(v) == s.category_key ||
               v == std::to_string(s.category_id);
      });
      if (status == kStatuses.end()) {
        return std::unexpected("The value '" + v +
                               "' does not exist for the field 'statusCategory'.");
      }
      categories.insert(status->category_id);
    }
    return [categories, negated](const Issue& i) {
      return categories.contains(status_of(i).category_id) != negated;
    };
  }
  return std::unexpected("Field '" + c.field +
                         "' does not exist or you do not have permission to view it.");
}

}  // namespace

std::expected<std::vector<IssueTest>, std::string> jql_tests(const Query& query,
                                                             const std::string& me) {
  // Enhanced search refuses a query that does not narrow the issues down.
  if (query.clauses.empty()) {
    return std::unexpected(
        "Unbounded JQL queries are not allowed here. Please add a search restriction to your "
        "query.");
  }
  std::vector<IssueTest> tests;
  for (const Clause& c : query.clauses) {
    auto test = jql_clause(c, me);
    if (!test) return std::unexpected(test.error());
    tests.push_back(*test);
  }
  for (const auto& [field, descending] : query.order) {
    if (field != "updated" && field != "created" && field != "duedate" && field != "key") {
      return std::unexpected("Field '" + field +
                             "' does not exist or you do not have permission to view it.");
    }
  }
  return tests;
}

std::string jql_sort_key(const Issue& issue, const std::string& field) {
  if (field == "updated") return iso_millis(issue.updated);
  if (field == "created") return iso_millis(issue.created);
  // Issues without a due date come after those with one.
  if (field == "duedate") return issue.due.value_or("9999-99-99");
  const std::string number = issue.key.substr(issue.key.find('-') + 1);
  return std::string(10 - std::min<std::size_t>(number.size(), 10), '0') + number;
}

}  // namespace pellora::sandbox::atlassian

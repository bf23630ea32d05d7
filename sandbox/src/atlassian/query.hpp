// The reader of JQL and CQL text: clauses joined by AND and an ORDER BY, as far as the app and
// its tests write them. What the fields mean is each product's own (jql.*, cql.*).
#pragma once
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace pellora::sandbox::atlassian {

// One clause of a query: `field op value`, or `field in (values)`; a value may be a function.
struct Clause {
  std::string field, op;
  std::vector<std::string> values;
  bool function = false;  // the value is `name()`
};
// ORDER BY: each field (lower case) and whether it is descending.
using Order = std::vector<std::pair<std::string, bool>>;
struct Query {
  std::vector<Clause> clauses;  // joined by AND
  Order order;
};

// Reads `clause AND clause ... ORDER BY field [ASC|DESC], ...`: the queries the app sends, and
// the nearby ones a test may write. Errors name what was found and where, as Jira's do.
std::expected<Query, std::string> parse_query(const std::string& text);

}  // namespace pellora::sandbox::atlassian

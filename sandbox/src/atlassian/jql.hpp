// What JQL means over the sandbox's issues: the fields `assignee` and `statusCategory`, and the
// order by `updated`, `created`, `duedate` or `key`.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "atlassian/query.hpp"
#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

using IssueTest = std::function<bool(const Issue&)>;

// A test per clause of a read query, once its order was found to be one Jira can sort by; else
// the message Jira answers the query with. `me`: the account currentUser() stands for.
std::expected<std::vector<IssueTest>, std::string> jql_tests(const Query& query,
                                                             const std::string& me);

// What an issue sorts by on an ORDER BY field jql_tests took.
std::string jql_sort_key(const Issue& issue, const std::string& field);

}  // namespace pellora::sandbox::atlassian

// What CQL means over the sandbox's pages, blog posts and comments: the fields `mention`,
// `creator`, `type` and `space`, and the order by `lastmodified`, `created` or `title`.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "atlassian/query.hpp"
#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

using ContentTest = std::function<bool(const Content&)>;

// A test per clause of a read query, once its order was found to be one Confluence can sort by;
// else why not, "" when Confluence says no more than that it could not parse the query. `me`:
// the account currentUser() stands for.
std::expected<std::vector<ContentTest>, std::string> cql_tests(const Query& query,
                                                               const std::string& me);

// What a page, blog post or comment sorts by on an ORDER BY field cql_tests took.
std::string cql_sort_key(const Content& content, const std::string& field);

}  // namespace pellora::sandbox::atlassian

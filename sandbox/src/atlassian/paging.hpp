// Paging the products' searches: the results a query's tests select on a site, the order it asks
// for, one page's window of them, and Jira's next-page tokens.
#pragma once
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "atlassian/query.hpp"

namespace pellora::sandbox::atlassian {

// The items of the site (cloud id) that pass every test, in the order they are held.
template <class T>
std::vector<const T*> select_on_site(const std::vector<T>& items, const std::string& site,
                                     const std::vector<std::function<bool(const T&)>>& tests) {
  std::vector<const T*> found;
  for (const T& item : items) {
    if (item.site != site) continue;
    if (std::all_of(tests.begin(), tests.end(), [&](const auto& t) { return t(item); })) {
      found.push_back(&item);
    }
  }
  return found;
}

// Sorts by each ORDER BY field in turn, `key(item, field)` giving what an item sorts by; stable,
// so what the order leaves equal stays in the fixtures' order.
template <class T, class Key>
void sort_by(std::vector<const T*>& items, const Order& order, Key key) {
  std::stable_sort(items.begin(), items.end(), [&](const T* a, const T* b) {
    for (const auto& [field, descending] : order) {
      const auto ka = key(*a, field), kb = key(*b, field);
      if (ka == kb) continue;
      return descending ? ka > kb : ka < kb;
    }
    return false;
  });
}

// The results [begin, end) of the page of `size` that starts at `start`, of `total` results.
struct Window {
  std::size_t begin = 0, end = 0;
};
Window window(std::size_t total, std::size_t start, std::size_t size);

// Jira's nextPageToken (and Confluence's cursor) for the page of `query` that starts at `start`.
// A token belongs to its query, as the services' do: another query cannot go on with it.
std::string next_page_token(std::size_t start, const std::string& query);
// Where the page a token names starts; nullopt for a token this service did not write for this
// query.
std::optional<std::size_t> page_token_start(const std::string& token, const std::string& query);

}  // namespace pellora::sandbox::atlassian

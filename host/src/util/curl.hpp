// Owners for libcurl handles, so easy handles, URL handles, header lists and curl strings are
// freed on every path out of a request.
#pragma once
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace pellora::util {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;

// curl_slist_append hands back the list head, or null (leaving the list as it was) on failure.
inline bool append_header(CurlSlist& list, const char* line) {
  curl_slist* head = curl_slist_append(list.get(), line);
  if (head == nullptr) return false;
  if (head != list.get()) {
    (void)list.release();
    list.reset(head);
  }
  return true;
}

// One part of a parsed URL as text; nullopt when the URL has no such part.
inline std::optional<std::string> url_part(const CurlUrl& url, CURLUPart part,
                                           unsigned int flags = 0) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(url.get(), part, &raw, flags);
  const CurlString owned(raw);
  if (code != CURLUE_OK || !owned) return std::nullopt;
  return std::string(owned.get());
}

}  // namespace pellora::util

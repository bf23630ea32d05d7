// The request reader, fed whole and a byte at a time, and the bytes of an answer.
#include "http_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellora::token_exchange {
namespace {

constexpr std::size_t kBody = 16 * 1024;

std::string post_head(const std::string& more) {
  return "POST /jira/token HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + more;
}

std::string many_headers(std::size_t count, std::size_t value_size) {
  std::string text = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += "X-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
  }
  return text + "\r\n";
}

std::string one_byte_chunks(std::size_t count) {
  std::string text = post_head("Transfer-Encoding: chunked\r\n\r\n");
  for (std::size_t i = 0; i < count; ++i) text += "1\r\nx\r\n";
  return text + "0\r\n\r\n";
}

// "complete <method> <path> <content type>|<body>", or "refused <status>", or "reading".
std::string outcome(RequestReader& reader, RequestReader::State state) {
  switch (state) {
    case RequestReader::State::reading:
      return "reading";
    case RequestReader::State::refused:
      return "refused " + std::to_string(reader.refusal());
    case RequestReader::State::complete:
      break;
  }
  const Request& r = reader.request();
  return "complete " + r.method + " " + r.path + " " + r.content_type + "|" + r.body;
}

TEST(TokenExchangeHttp, ReadsOrRefusesEachRequestWhetherItArrivesWholeOrAByteAtATime) {
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } rows[] = {
      {"a body by length", post_head("Content-Length: 4\r\n\r\n{\"a\"") + "ignored",
       "complete POST /jira/token application/json|{\"a\""},
      {"no body", "GET /jira/token?code=x HTTP/1.0\r\n\r\n", "complete GET /jira/token |"},
      {"bare LF line ends and a leading blank line",
       "\r\nPOST /p HTTP/1.1\nContent-Length: 2\nContent-Type:  text/plain \n\nab",
       "complete POST /p text/plain|ab"},
      {"the same length twice", post_head("Content-Length: 2\r\nContent-Length: 2\r\n\r\nab"),
       "complete POST /jira/token application/json|ab"},
      {"chunked, with an extension and a trailer",
       post_head("Transfer-Encoding: Chunked\r\n\r\n") +
           "4\r\nWiki\r\n5;x=1\r\npedia\r\nA \r\n in chunks\r\n0\r\nX-T: 1\r\n\r\n",
       "complete POST /jira/token application/json|Wikipedia in chunks"},
      {"a body at the limit", post_head("Content-Length: 16384\r\n\r\n") + std::string(kBody, 'b'),
       "complete POST /jira/token application/json|" + std::string(kBody, 'b')},
      {"a head still arriving", post_head("Content-Length: 4"), "reading"},
      {"a body still arriving", post_head("Content-Length: 4\r\n\r\nab"), "reading"},

      {"a length over the limit", post_head("Content-Length: 16385\r\n\r\n"), "refused 413"},
      {"a length of twenty digits", post_head("Content-Length: 99999999999999999999\r\n\r\n"),
       "refused 413"},
      {"chunks over the limit",
       post_head("Transfer-Encoding: chunked\r\n\r\n") + "2000\r\n" + std::string(8192, 'c') +
           "\r\n2001\r\n",
       "refused 413"},
      {"chunks of a byte each", one_byte_chunks(2000), "refused 413"},
      {"a target over 2 KiB", "GET /" + std::string(3000, 't') + " HTTP/1.1\r\n\r\n",
       "refused 414"},
      {"a request line that never ends", "GET /" + std::string(9000, 't'), "refused 414"},
      {"a head over 8 KiB", many_headers(20, 500), "refused 431"},
      {"too many header lines", many_headers(70, 1), "refused 431"},

      {"two lengths that differ", post_head("Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"),
       "refused 400"},
      {"a length and chunked", post_head("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"),
       "refused 400"},
      {"a transfer coding other than chunked",
       post_head("Transfer-Encoding: gzip, chunked\r\n\r\n"), "refused 400"},
      {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
       "refused 400"},
      {"a length that is not a number", post_head("Content-Length: 1, 1\r\n\r\n"), "refused 400"},
      {"a negative length", post_head("Content-Length: -1\r\n\r\n"), "refused 400"},
      {"a folded header line", post_head("X-A: 1\r\n  continued\r\n\r\n"), "refused 400"},
      {"a header without a colon", post_head("Content-Length 2\r\n\r\n"), "refused 400"},
      {"space before the colon", post_head("Content-Length : 2\r\n\r\n"), "refused 400"},
      {"a control character in a value", post_head("X-A: a\x01z\r\n\r\n"), "refused 400"},
      {"a bare CR inside a line", post_head("X-A: a\rContent-Length: 5\r\n\r\n"), "refused 400"},
      {"a chunk size that is not hex", post_head("Transfer-Encoding: chunked\r\n\r\nzz\r\n"),
       "refused 400"},
      {"chunk data longer than its size",
       post_head("Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"), "refused 400"},
      {"no version", "GET /jira/token\r\n\r\n", "refused 400"},
      {"HTTP/2", "GET /jira/token HTTP/2.0\r\n\r\n", "refused 400"},
      {"a lower-case version", "GET / http/1.1\r\n\r\n", "refused 400"},
      {"two spaces after the method", "GET  / HTTP/1.1\r\n\r\n", "refused 400"},
      {"a TLS hello on the plain port",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "refused 400"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RequestReader whole(kBody);
    EXPECT_EQ(outcome(whole, whole.feed(row.bytes)), row.expected);

    RequestReader bytewise(kBody);
    auto state = RequestReader::State::reading;
    for (const char c : row.bytes) {
      state = bytewise.feed(std::string_view(&c, 1));
      if (state != RequestReader::State::reading) break;
    }
    EXPECT_EQ(outcome(bytewise, state), row.expected);
  }
}

TEST(TokenExchangeHttp, AnswersCloseTheConnectionAndAreNotCached) {
  const struct {
    ResponseHead head;
    std::string expected;
  } rows[] = {
      {{200, false, false},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
       "Cache-Control: no-store\r\nPragma: no-cache\r\nConnection: close\r\n\r\n{}"},
      {{405, true, true},
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
       "Cache-Control: no-store\r\nPragma: no-cache\r\nAllow: POST\r\nConnection: close\r\n\r\n"},
      {{418, false, false},
       "HTTP/1.1 418 Client Error\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
       "Cache-Control: no-store\r\nPragma: no-cache\r\nConnection: close\r\n\r\n{}"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(format_response(row.head, "{}"), row.expected);
  }
}

}  // namespace
}  // namespace pellora::token_exchange

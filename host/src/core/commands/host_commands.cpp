// The host's own command table entries: each command's thread, decoder and handler.
#include "core/commands/host_commands.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/commands/args.hpp"
#include "core/commands/entry.hpp"
#include "core/commands/keychain.hpp"
#include "core/commands/log_line.hpp"
#include "core/http/http_bridge.hpp"
#include "core/oauth/oauth_callback.hpp"

namespace pellora {

namespace {

struct HttpGet {
  std::string url;
  std::optional<std::string> bearer;
};
struct HttpPostJson {
  std::string url;
  std::optional<std::string> bearer;
  Json body;
};
struct HttpPostForm {
  std::string url;
  std::optional<std::string> bearer;
  args::TextMap form;
};

// The keys are read in this order, so the first failing one is the one a rejection names.
Result<HttpGet> decode_http_get(const args::Reader& r) {
  auto url = r.text("url");
  if (!url) return unexpected<Error>(std::move(url.error()));
  auto bearer = r.optional_text("bearerToken");
  if (!bearer) return unexpected<Error>(std::move(bearer.error()));
  return HttpGet{std::move(*url), std::move(*bearer)};
}

Result<HttpPostJson> decode_post_json(const args::Reader& r) {
  auto head = decode_http_get(r);
  if (!head) return unexpected<Error>(std::move(head.error()));
  auto body = r.json("body");
  if (!body) return unexpected<Error>(std::move(body.error()));
  return HttpPostJson{std::move(head->url), std::move(head->bearer), std::move(*body)};
}

Result<HttpPostForm> decode_post_form(const args::Reader& r) {
  auto head = decode_http_get(r);
  if (!head) return unexpected<Error>(std::move(head.error()));
  auto form = r.text_map("form");
  if (!form) return unexpected<Error>(std::move(form.error()));
  return HttpPostForm{std::move(head->url), std::move(head->bearer), std::move(*form)};
}

struct HttpExchange {
  http::Request request;
  http::Limits limits;
};

// method, url, bearerToken, json, form, maxBytes: a body only with POST, and only one kind of it.
Result<HttpExchange> decode_http_request(const args::Reader& r) {
  constexpr std::string_view kCommand = "http_request";
  HttpExchange out;
  auto method = r.text("method");
  if (!method) return unexpected<Error>(std::move(method.error()));
  if (*method == "GET") {
    out.request.method = http::Request::Method::get;
  } else if (*method == "POST") {
    out.request.method = http::Request::Method::post;
  } else {
    return unexpected(args::rejection(kCommand, "method",
                                      "invalid value: " + args::describe_unexpected(Json(*method)) +
                                          ", expected `GET` or `POST`"));
  }
  auto head = decode_http_get(r);
  if (!head) return unexpected<Error>(std::move(head.error()));
  out.request.url = std::move(head->url);
  out.request.bearer = std::move(head->bearer);
  auto json = r.optional_json("json");
  if (!json) return unexpected<Error>(std::move(json.error()));
  auto form = r.optional_text_map("form");
  if (!form) return unexpected<Error>(std::move(form.error()));
  const bool get = out.request.method == http::Request::Method::get;
  if (*json && get) return unexpected(args::rejection(kCommand, "json", "a GET sends no body"));
  if (*form && get) return unexpected(args::rejection(kCommand, "form", "a GET sends no body"));
  if (*json && *form) {
    return unexpected(args::rejection(kCommand, "form", "a request sends json or form, not both"));
  }
  out.request.json = std::move(*json);
  out.request.form = std::move(*form);
  auto max_bytes = r.optional_count("maxBytes", http::kMaxBodyCeiling, "bytes");
  if (!max_bytes) return unexpected<Error>(std::move(max_bytes.error()));
  if (*max_bytes) out.limits.max_body = static_cast<std::size_t>(**max_bytes);
  return out;
}

Result<std::uint16_t> decode_port(const args::Reader& r) { return r.port("port"); }

}  // namespace

std::vector<Command> host_commands(SecretStore& secrets) {
  const auto store_call = [&secrets](keychain::StoreCall call) { return call.run(secrets); };
  std::vector<Command> table;
  // A store call may wait on a locked keyring's unlock prompt: the credential queue takes it, so
  // it never holds the main loop or a pool worker, and calls keep the order the page made them in.
  table.push_back(entry("keychain_get", Runs::credentials, keychain::decode_get, store_call));
  table.push_back(entry("keychain_set", Runs::credentials, keychain::decode_set, store_call));
  table.push_back(entry("keychain_delete", Runs::credentials, keychain::decode_remove, store_call));
  // An exchange holds its worker for its whole length, bounded by the HTTP limits; the network
  // workers are their own, so a service that never answers cannot hold up the store.
  table.push_back(entry("http_get_json", Runs::network, decode_http_get,
                        [](HttpGet a) { return http::get_json(a.url, a.bearer); }));
  table.push_back(entry("http_post_json", Runs::network, decode_post_json,
                        [](HttpPostJson a) { return http::post_json(a.url, a.bearer, a.body); }));
  table.push_back(entry("http_post_form", Runs::network, decode_post_form,
                        [](HttpPostForm a) { return http::post_form(a.url, a.bearer, a.form); }));
  table.push_back(
      entry("http_request", Runs::network, decode_http_request, [](HttpExchange a) -> Result<Json> {
        auto answer = http::request(a.request, a.limits);
        if (!answer) return unexpected<Error>(std::move(answer.error()));
        return answer->to_json();
      }));
  // The wait for the browser can last two minutes, so it never holds a pool worker that HTTP
  // calls need.
  table.push_back(entry("await_oauth_callback", Runs::blocking, decode_port,
                        [](std::uint16_t port) { return oauth::await_callback(port); }));
  // Waits only until the listener has let go of its port, which takes no longer than one poll
  // round; that is still not work for the main loop.
  table.push_back(entry("cancel_oauth_callback", Runs::pool, decode_port, [](std::uint16_t port) {
    return Result<Json>(oauth::cancel_callback(port));
  }));
  // One short write to stderr: instant work, so the main loop takes it.
  table.push_back(entry("log_line", Runs::main_loop, log_line::decode, [](log_line::Line line) {
    const std::string text = log_line::format(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return Result<Json>(nullptr);
  }));
  return table;
}

}  // namespace pellora

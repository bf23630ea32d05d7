// Reply drafting's commands: the key kept from the page, and a chat-completions exchange whose
// answer is passed on piece by piece as it arrives.
#include "core/commands/drafting.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/commands/args.hpp"
#include "core/commands/entry.hpp"
#include "core/commands/keychain.hpp"
#include "core/http/address.hpp"
#include "core/http/http_bridge.hpp"
#include "core/http/proxy_env.hpp"
#include "core/http/response_head.hpp"
#include "core/text/clip.hpp"
#include "core/text/utf8.hpp"
#include "util/curl.hpp"

namespace pellora::drafting {
namespace {

using Clock = std::chrono::steady_clock;
using util::CurlEasy;
using util::CurlSlist;
using util::CurlUrl;

constexpr std::string_view kSetKey = "drafting_key_set";
constexpr std::string_view kDraft = "draft_request";
constexpr std::string_view kModels = "drafting_models";

// What the page sees wherever a server's text held the key.
constexpr std::string_view kKeyMask = "[drafting key]";

std::string key_target() { return keychain::target_name(kKeyService, kKeyAccount); }

// A header value may hold tabs and any byte from space upwards except DEL.
bool usable_in_header(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// ---- The key ----------------------------------------------------------------------------------

// With a value the key is written, with none it is removed.
struct KeyChange {
  std::optional<std::vector<unsigned char>> blob;  // UTF-16LE, as every stored secret
  std::string origin;                              // the server the key may go to
  KeyChange() = default;
  KeyChange(KeyChange&&) = default;
  KeyChange& operator=(KeyChange&&) = delete;
  ~KeyChange() {
    if (blob) keychain::wipe(blob->data(), blob->size());
  }
};

Result<std::string> decode_base_url(const args::Reader& r, std::string_view command,
                                    std::string_view endpoint);

// "http://127.0.0.1:8080", "https://api.example.com": what a key is bound to, as the page's URL
// parser writes an origin, so Settings can compare its address with it.
std::string origin_of(const http::Address& a) {
  const long default_port = a.scheme == "https" ? 443 : 80;
  return a.scheme + "://" + a.host + (a.port == default_port ? "" : ":" + std::to_string(a.port));
}

// The key travels with the address it is saved beside: the server's origin is recorded with it.
Result<KeyChange> decode_key_set(const args::Reader& r) {
  auto value = r.json("key");
  if (!value) return unexpected<Error>(std::move(value.error()));
  KeyChange change;
  if (value->is_null()) return change;
  if (!value->is_string()) {
    return unexpected(args::rejection(
        kSetKey, "key",
        "invalid type: " + args::describe_unexpected(*value) + ", expected a string or null"));
  }
  const auto& key = value->get_ref<const std::string&>();
  // Refused here rather than at the first draft, where the person would not see why.
  if (key.empty()) {
    return unexpected(
        args::rejection(kSetKey, "key", "the key is empty; send null to remove the stored key"));
  }
  if (!usable_in_header(key)) {
    return unexpected(args::rejection(
        kSetKey, "key", "the key holds a line break or control character, so it cannot be sent"));
  }
  auto base = decode_base_url(r, kSetKey, "");
  if (!base) return unexpected<Error>(std::move(base.error()));
  auto address = http::parse_request_url(*base);
  if (!address) return unexpected<Error>(std::move(address.error()));
  change.origin = origin_of(*address);
  change.blob = keychain::encode_utf16le(key);
  if (change.blob->size() > keychain::kMaxSecretBytes) {
    return failure(ErrorCode::keyring_too_long,
                   "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                       std::to_string(keychain::kMaxSecretBytes) + " chars");
  }
  return change;
}

Result<Json> change_key(SecretStore& store, const KeyChange& change) {
  const Result<void> done = change.blob ? store.write_bound(key_target(), std::string(kKeyAccount),
                                                            *change.blob, change.origin)
                                        : store.remove(key_target());
  if (!done) return unexpected<Error>(done.error());
  return Json(nullptr);
}

// The key and the origin it was saved for. An entry saved before keys were bound has no origin
// and goes nowhere: the address in the settings may have changed since, and the host cannot tell
// which server the person meant it for.
struct StoredKey {
  std::string key;
  std::string origin;  // empty: bound to no server
  StoredKey() = default;
  StoredKey(StoredKey&&) = default;
  StoredKey& operator=(StoredKey&&) = delete;
  ~StoredKey() { keychain::wipe(key.data(), key.size()); }
};

// None when no key is stored.
Result<std::optional<StoredKey>> read_key(SecretStore& store) {
  auto read = store.read_bound(key_target());
  if (!read) return unexpected<Error>(std::move(read.error()));
  if (!*read) return std::optional<StoredKey>();
  auto& blob = (*read)->blob;
  auto text = keychain::decode_utf16le(blob);
  keychain::wipe(blob.data(), blob.size());
  if (!text) return failure(ErrorCode::keyring_undecodable, std::string(keychain::kUndecodable));
  std::optional<StoredKey> stored(std::in_place);
  stored->key.assign(*text);
  keychain::wipe(text->data(), text->size());
  stored->origin = std::move((*read)->origin);
  return stored;
}

// The origin is no secret, and Settings needs it to say when the key is not for its server.
Result<Json> key_present(SecretStore& store) {
  auto key = read_key(store);
  if (!key) return unexpected<Error>(std::move(key.error()));
  if (!*key) return Json{{"present", false}, {"savedFor", nullptr}};
  const std::string& origin = (*key)->origin;
  return Json{{"present", true}, {"savedFor", origin.empty() ? Json(nullptr) : Json(origin)}};
}

// ---- The request ------------------------------------------------------------------------------

struct Draft {
  std::string request_id;
  std::string url;  // <baseUrl>/chat/completions
  Json body;
};

Error refuse(std::string_view command, std::string_view key, std::string_view reason) {
  return args::rejection(command, key, reason);
}

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

Result<std::string> decode_request_id(const args::Reader& r) {
  auto id = r.text("requestId");
  if (!id) return unexpected<Error>(std::move(id.error()));
  if (id->empty() || id->size() > kMaxRequestIdChars ||
      !std::all_of(id->begin(), id->end(), id_char)) {
    return unexpected(refuse(kDraft, "requestId",
                             "expected 1 to " + std::to_string(kMaxRequestIdChars) +
                                 " letters, digits, `_` or `-`, got \"" + text::clip_quoted(*id) +
                                 "\""));
  }
  return id;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// The server's base address, as a person types it in the settings ("http://127.0.0.1:8080/v1",
// with or without a final slash), joined with the endpoint's path ("/chat/completions"). A refusal
// names `command`, the one the page called.
Result<std::string> decode_base_url(const args::Reader& r, std::string_view command,
                                    std::string_view endpoint) {
  auto base = r.text("baseUrl");
  if (!base) return unexpected<Error>(std::move(base.error()));
  const std::string typed(trim_spaces(*base));
  const std::string quoted = "\"" + text::clip_quoted(typed) + "\"";
  CurlUrl url(curl_url());
  if (!url) return failure(ErrorCode::internal, "no memory for an address");
  if (curl_url_set(url.get(), CURLUPART_URL, typed.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return unexpected(refuse(command, "baseUrl",
                             quoted + " is not a web address; expected one such as "
                                      "http://127.0.0.1:8080/v1"));
  }
  const auto scheme = util::url_part(url, CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return unexpected(refuse(command, "baseUrl", quoted + " must start with http:// or https://"));
  }
  // The key travels in its own header; a password in the address would reach logs and errors.
  if (util::url_part(url, CURLUPART_USER) || util::url_part(url, CURLUPART_PASSWORD)) {
    return unexpected(refuse(command, "baseUrl",
                             "the address must not hold a user name or password; the key is "
                             "stored apart from it"));
  }
  if (util::url_part(url, CURLUPART_QUERY) || util::url_part(url, CURLUPART_FRAGMENT)) {
    return unexpected(
        refuse(command, "baseUrl", quoted + " must end at its path, without `?` or `#`"));
  }
  std::string path = util::url_part(url, CURLUPART_PATH).value_or("/");
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += endpoint;
  const auto joined = curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK
                          ? util::url_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT)
                          : std::nullopt;
  auto address = joined ? std::optional(http::parse_request_url(*joined)) : std::nullopt;
  if (!address || !*address) {
    return unexpected(refuse(command, "baseUrl", quoted + " is not a usable web address"));
  }
  return std::move((*address)->href);
}

Result<Json> decode_messages(const args::Reader& r) {
  auto list = r.sequence("messages");
  if (!list) return unexpected<Error>(std::move(list.error()));
  if (list->empty()) return unexpected(refuse(kDraft, "messages", "expected at least one message"));
  if (list->size() > kMaxMessages) {
    return unexpected(refuse(kDraft, "messages",
                             "expected at most " + std::to_string(kMaxMessages) +
                                 " messages, got " + std::to_string(list->size())));
  }
  Json out = Json::array();
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& m = (*list)[i];
    const std::string which = "message " + std::to_string(i);
    if (!m.is_object()) {
      return unexpected(
          refuse(kDraft, "messages",
                 which + ": invalid type: " + args::describe_unexpected(m) + ", expected a map"));
    }
    const auto role = m.find("role");
    if (role == m.end() || !role->is_string()) {
      return unexpected(refuse(kDraft, "messages", which + ": expected `role` as a string"));
    }
    const auto& role_text = role->get_ref<const std::string&>();
    if (role_text != "system" && role_text != "user" && role_text != "assistant") {
      return unexpected(refuse(kDraft, "messages",
                               which + ": unknown role \"" + text::clip_quoted(role_text) +
                                   "\", expected `system`, `user` or `assistant`"));
    }
    const auto content = m.find("content");
    if (content == m.end() || !content->is_string()) {
      return unexpected(refuse(kDraft, "messages", which + ": expected `content` as a string"));
    }
    bytes += content->get_ref<const std::string&>().size();
    if (bytes > kMaxMessageBytes) {
      return unexpected(refuse(kDraft, "messages",
                               "the messages hold more than " +
                                   http::size_limit_text(kMaxMessageBytes).substr(5) + " of text"));
    }
    out.push_back(Json{{"role", role_text}, {"content", *content}});
  }
  return out;
}

// requestId, baseUrl, model, messages, maxTokens: the first failing one is the one refused.
Result<Draft> decode_draft(const args::Reader& r) {
  Draft d;
  auto id = decode_request_id(r);
  if (!id) return unexpected<Error>(std::move(id.error()));
  d.request_id = std::move(*id);
  auto url = decode_base_url(r, kDraft, "/chat/completions");
  if (!url) return unexpected<Error>(std::move(url.error()));
  d.url = std::move(*url);
  auto model = r.text("model");
  if (!model) return unexpected<Error>(std::move(model.error()));
  if (model->empty() || model->size() > kMaxModelBytes) {
    return unexpected(
        refuse(kDraft, "model",
               "expected a model name of 1 to " + std::to_string(kMaxModelBytes) + " bytes"));
  }
  auto messages = decode_messages(r);
  if (!messages) return unexpected<Error>(std::move(messages.error()));
  auto max_tokens = r.optional_count("maxTokens", kMaxTokens, "tokens");
  if (!max_tokens) return unexpected<Error>(std::move(max_tokens.error()));
  d.body = Json{{"model", std::move(*model)}, {"messages", std::move(*messages)}, {"stream", true}};
  if (*max_tokens) d.body["max_tokens"] = **max_tokens;
  return d;
}

// baseUrl alone: the server's list of models, to offer in the settings and to show it answers.
Result<std::string> decode_models(const args::Reader& r) {
  return decode_base_url(r, kModels, "/models");
}

// ---- The exchange -----------------------------------------------------------------------------

// How much of `s` ends on a whole UTF-8 character: a piece cut inside one would reach the page as
// two replacement characters. Bytes that cannot start or finish a character are passed on as they
// are; the page's decoder replaces them.
std::size_t whole_characters(std::string_view s) {
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c < 0x80             ? 1
                             : (c & 0xE0) == 0xC0 ? 2
                             : (c & 0xF0) == 0xE0 ? 3
                             : (c & 0xF8) == 0xF0 ? 4
                                                  : 1;
    return back >= need ? s.size() : s.size() - back;
  }
  return s.size();
}

// The forms a server may echo the key in: as sent, JSON-escaped the ways common encoders write a
// string (quotes and backslashes; `/` as `\/`; non-ASCII, and Go's `<`, `>`, `&`, as backslash-u
// escapes), and percent-encoded (either hex case, space as `%20` or `+`). A key the server cut
// short or rewrote otherwise cannot be told from other text.
std::vector<std::string> echoed_forms(std::string_view key) {
  std::vector<std::string> forms{std::string(key)};
  const auto u_escape = [](std::string& out, std::uint32_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
  };
  for (int flags = 0; flags < 8; ++flags) {
    const bool slash = flags & 1, ascii = flags & 2, html = flags & 4;
    std::string out;
    text::for_each_code_point(key, [&](std::uint32_t cp) {
      if (cp == '"' || cp == '\\') {
        out += '\\';
        out += static_cast<char>(cp);
      } else if (cp == '\t') {
        out += "\\t";
      } else if (cp < 0x20 || (html && (cp == '<' || cp == '>' || cp == '&'))) {
        u_escape(out, cp);
      } else if (slash && cp == '/') {
        out += "\\/";
      } else if (ascii && cp >= 0x10000) {
        u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
        u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else if (ascii && cp >= 0x80) {
        u_escape(out, cp);
      } else {
        text::append_utf8(out, cp);
      }
      return true;
    });
    forms.push_back(std::move(out));
  }
  for (const char* hex : {"0123456789ABCDEF", "0123456789abcdef"}) {
    for (const bool plus : {false, true}) {
      std::string out;
      for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
          out += c;
        } else if (plus && c == ' ') {
          out += '+';
        } else {
          out += '%';
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        }
      }
      forms.push_back(std::move(out));
    }
  }
  // Longest first, so a form that starts another is not taken for it.
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// Replaces the stored key in whatever text a server sends before the page sees it: a server that
// quotes a refused key back ("Incorrect API key provided: sk-…") must not put it on screen or in
// the page's console. Without a key it changes nothing.
class Redactor {
 public:
  explicit Redactor(std::string_view key) {
    if (!key.empty()) forms_ = echoed_forms(key);
  }
  Redactor(const Redactor&) = delete;
  Redactor& operator=(const Redactor&) = delete;
  ~Redactor() {
    for (auto& f : forms_) keychain::wipe(f.data(), f.size());
  }

  std::string all(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) step(text, at, out);
    return out;
  }

  // Takes from `pending` the text no later byte can change (redacted, and ending on a whole
  // UTF-8 character) and leaves the rest there: the tail that may be the start of a key or of a
  // character.
  std::string settled(std::string& pending) const {
    const std::size_t hold = forms_.empty() ? 0 : forms_.front().size() - 1;
    const std::size_t cut = pending.size() > hold ? pending.size() - hold : 0;
    std::string out;
    out.reserve(cut);
    std::size_t at = 0;
    while (at < cut) step(pending, at, out);
    // Bytes after the last mask are the server's own, so a cut character goes back whole.
    const std::size_t partial = out.size() - whole_characters(out);
    out.resize(out.size() - partial);
    pending.erase(0, at - partial);
    return out;
  }

 private:
  // Every form fits in `text` from `at` whenever `at` is before the held-back tail.
  void step(std::string_view text, std::size_t& at, std::string& out) const {
    for (const auto& form : forms_) {
      if (text.compare(at, form.size(), form) == 0) {
        out += kKeyMask;
        at += form.size();
        return;
      }
    }
    out += text[at++];
  }

  std::vector<std::string> forms_;
};

// What the final answer has shown so far; interim 1xx heads are forgotten.
struct Stream {
  Stream(const Limits& l, const PieceSink& s, const std::string& id, bool pieces, const Redactor& r)
      : limits(l), sink(s), request_id(id), in_pieces(pieces), redactor(r) {}
  const Limits& limits;
  const PieceSink& sink;
  const std::string& request_id;
  // A streamed draft is handed over as it arrives; any other answer is read whole.
  const bool in_pieces;
  const Redactor& redactor;
  http::ResponseHead head;
  std::size_t received = 0;
  bool too_large = false;
  bool stalled = false;
  bool sink_failed = false;
  Clock::time_point last_byte = Clock::now();
  // Held back until more arrives: the start of a character, or what may be the start of the key.
  std::string carry;
  std::string body;  // read whole: outside 2xx, or not a streamed draft

  bool streaming() const { return in_pieces && head.status >= 200 && head.status < 300; }

  bool hand_over(std::string piece) {
    try {
      sink(request_id, std::move(piece));
      return true;
    } catch (const std::exception&) {
      sink_failed = true;
      return false;
    }
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& in = *static_cast<Stream*>(user);
  const std::size_t length = size * count;
  in.last_byte = Clock::now();
  try {
    if (in.head.read(std::string_view(data, length)) && in.head.content_length &&
        *in.head.content_length > in.limits.max_body) {
      in.too_large = true;
      return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& in = *static_cast<Stream*>(user);
  const std::size_t length = size * count;
  in.last_byte = Clock::now();
  if (length > in.limits.max_body - in.received) {
    in.too_large = true;
    return 0;
  }
  in.received += length;
  try {
    if (!in.streaming()) {
      in.body.append(data, length);
      return length;
    }
    in.carry.append(data, length);
    std::string piece = in.redactor.settled(in.carry);
    if (!piece.empty() && !in.hand_over(std::move(piece))) return 0;
  } catch (const std::exception&) {
    in.sink_failed = true;
    return 0;
  }
  return length;
}

// Called by curl at least once a second while the exchange waits: the stall bound is checked here,
// as curl's own low-speed check averages over seconds and would let a trickle through.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& in = *static_cast<Stream*>(user);
  if (Clock::now() - in.last_byte >= in.limits.stall) {
    in.stalled = true;
    return 1;
  }
  return 0;
}

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "1 second", "30 seconds": a bound as a person reads it.
std::string seconds_text(std::chrono::milliseconds d) {
  const auto n = std::chrono::ceil<std::chrono::seconds>(d).count();
  return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

std::string at(const http::Address& a) {
  return "The drafting server at " + text::clip_quoted(a.href);
}

// Overwrites a header line that held the key once curl has its own copy.
struct WipeText {
  std::string& text;
  ~WipeText() { keychain::wipe(text.data(), text.size()); }
};

// Overwrites the copy of the key an exchange was given, whichever way it ends.
struct WipeKeyCopy {
  std::optional<std::string>& key;
  ~WipeKeyCopy() {
    if (key) keychain::wipe(key->data(), key->size());
  }
};

// A POST of `body` whose 2xx answer is handed to `sink` piece by piece, or, without a body, a GET
// whose answer is read whole.
Result<Json> exchange(const http::Address& address, const std::optional<std::string>& key,
                      const std::optional<std::string>& body, const std::string& request_id,
                      const PieceSink& sink, const Limits& limits, const Redactor& redactor) {
  ensure_curl_ready();
  const auto unreachable = failure(ErrorCode::http_unreachable, at(address) + " did not answer");
  CurlEasy easy(curl_easy_init());
  if (!easy) return unreachable;
  CurlSlist headers;
  bool ok = body ? util::append_header(headers, "Accept: text/event-stream") &&
                       util::append_header(headers, "Content-Type: application/json") &&
                       util::append_header(headers, "Expect:")
                 : util::append_header(headers, "Accept: application/json");
  if (key) {
    std::string line = "Authorization: Bearer " + *key;
    const WipeText wipe_line{line};
    ok = ok && util::append_header(headers, line.c_str());
  }
  if (!ok) return unreachable;

  Stream in{limits, sink, request_id, body.has_value(), redactor};
  const http::ProxyChoice proxy = http::proxy_for_scheme(address.scheme);
  CURL* h = easy.get();
  ok = curl_easy_setopt(h, CURLOPT_URL, address.href.c_str()) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
           CURLE_OK &&
       // A redirect answers as its status: the key stays with the address the person typed.
       curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())) ==
           CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count())) ==
           CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str()) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str()) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_HEADERDATA, &in) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_WRITEDATA, &in) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_XFERINFODATA, &in) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (body) {
    ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())) ==
             CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data()) == CURLE_OK;
  }
  if (!ok) return unreachable;

  in.last_byte = Clock::now();
  const CURLcode code = curl_easy_perform(h);
  if (in.too_large) {
    return failure(ErrorCode::http_too_large,
                   "answer too large (" + http::size_limit_text(limits.max_body) + ") for url (" +
                       text::clip_quoted(address.href) + ")");
  }
  if (in.stalled) {
    return failure(ErrorCode::http_timeout,
                   at(address) + " sent nothing for " + seconds_text(limits.stall));
  }
  if (in.sink_failed) return failure(ErrorCode::internal, "a piece of the draft was lost");
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (!in.head.done) {
      return failure(ErrorCode::http_timeout, at(address) + " did not answer in time");
    }
    return failure(ErrorCode::http_timeout,
                   at(address) + " did not finish within " + seconds_text(limits.total));
  }
  if (code != CURLE_OK) {
    if (in.head.done) {
      return failure(ErrorCode::http_decode, at(address) + " broke off its answer");
    }
    return unreachable;
  }
  // A character left unfinished at the end is not one: the page's decoder replaces it.
  if (!in.carry.empty() && !in.hand_over(redactor.all(in.carry))) {
    return failure(ErrorCode::internal, "a piece of the draft was lost");
  }
  Json answer_headers = Json::object();
  if (in.head.content_type) answer_headers["content-type"] = redactor.all(*in.head.content_type);
  if (in.head.retry_after) answer_headers["retry-after"] = redactor.all(*in.head.retry_after);
  return Json{
      {"status", in.head.status},
      {"headers", std::move(answer_headers)},
      {"body", in.streaming() ? std::string() : text::decode_utf8_lossy(redactor.all(in.body))}};
}

// Why a server that wanted a key did not get the stored one, as Settings and the panel show it.
std::string key_not_sent(const StoredKey& stored, const std::string& origin) {
  if (stored.origin.empty()) {
    return "The drafting key was saved before Pellora kept which server it belongs to, so it was "
           "not sent to " +
           origin + ". Save the key again in Settings to use it with this server.";
  }
  return "The drafting key was saved for " + stored.origin + ", so it was not sent to " + origin +
         ". To use it with this server, save the key again in Settings.";
}

// The stored key goes with the request only to the origin it was saved for, and is wiped from
// memory once the exchange ends. Elsewhere the request goes without it, as a server on this
// computer needs none; one that refuses for want of a key is told apart from a wrong key.
Result<Json> with_key(SecretStore& store, const std::string& url,
                      const std::optional<std::string>& body, const std::string& request_id,
                      const PieceSink& sink, const Limits& limits) {
  auto address = http::parse_request_url(url);
  if (!address) return unexpected<Error>(std::move(address.error()));
  auto stored = read_key(store);
  if (!stored) return unexpected<Error>(std::move(stored.error()));
  const std::string origin = origin_of(*address);
  const bool send = *stored && (*stored)->origin == origin;
  if (send && !usable_in_header((*stored)->key)) {
    return failure(ErrorCode::http_invalid_request,
                   "The stored key for the drafting server holds a control character; enter it "
                   "again in the drafting settings");
  }
  // Redacted wherever it goes: a server may have been given it before, or under another address.
  const Redactor redactor(*stored ? std::string_view((*stored)->key) : std::string_view());
  std::optional<std::string> key;
  if (send) key = (*stored)->key;
  const WipeKeyCopy wipe_copy{key};
  try {
    auto answer = exchange(*address, key, body, request_id, sink, limits, redactor);
    if (answer && *stored && !send) {
      const int status = (*answer)["status"].get<int>();
      if (status == 401 || status == 403) {
        return failure(ErrorCode::http_invalid_request, key_not_sent(**stored, origin));
      }
    }
    return answer;
  } catch (const std::exception&) {
    return failure(ErrorCode::http_unreachable, at(*address) + " did not answer");
  }
}

Result<Json> draft(SecretStore& store, const Draft& d, const PieceSink& sink,
                   const Limits& limits) {
  return with_key(store, d.url, http::serialize_json_body(d.body), d.request_id, sink, limits);
}

// A list of models is short and quick to give: a server that takes longer is not one to draft
// with either.
Result<Json> models(SecretStore& store, const std::string& url, const Limits& limits) {
  Limits list = limits;
  list.total = std::min(limits.total, std::chrono::milliseconds{15'000});
  list.stall = std::min(limits.stall, list.total);
  list.max_body = std::min(limits.max_body, kMaxModelListBytes);
  return with_key(store, url, std::nullopt, {}, {}, list);
}

}  // namespace

std::vector<Command> commands(SecretStore& secrets, PieceSink sink, Limits limits) {
  std::vector<Command> table;
  // Both may wait on a locked keyring's unlock prompt, so the credential queue takes them.
  table.push_back(entry("drafting_key_set", Runs::credentials, decode_key_set,
                        [&secrets](KeyChange change) { return change_key(secrets, change); }));
  table.push_back(entry("drafting_key_present", Runs::credentials,
                        [&secrets] { return key_present(secrets); }));
  // The exchange may last two minutes: a network worker holds it, never a pool worker the store
  // needs. The key is read on that worker too, so it never passes through the main loop.
  table.push_back(entry("draft_request", Runs::network, decode_draft,
                        [&secrets, sink = std::move(sink), limits](Draft d) {
                          return draft(secrets, d, sink, limits);
                        }));
  table.push_back(
      entry("drafting_models", Runs::network, decode_models,
            [&secrets, limits](std::string url) { return models(secrets, url, limits); }));
  return table;
}

}  // namespace pellora::drafting

// Reply drafting: the drafting server's key in the credential store, and the streamed exchange.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pellora/command.hpp"
#include "pellora/secrets.hpp"

namespace pellora::drafting {

// Where the key lives. The page's own credential commands refuse this service, so the key, once
// stored, is read only here and only to go into the Authorization header.
inline constexpr std::string_view kKeyService = "pellora-drafting";
inline constexpr std::string_view kKeyAccount = "api-key";

// The page event each piece reaches the window's page as: detail {requestId, text}.
inline constexpr std::string_view kPieceEvent = "pellora:draft-piece";

// Bounds on the request the page builds: far above what a reply thread and its instructions need,
// low enough that a runaway page cannot send megabytes to a hosted service on the user's account.
inline constexpr std::size_t kMaxMessages = 50;
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxRequestIdChars = 64;
inline constexpr std::size_t kMaxModelBytes = 256;
inline constexpr std::uint64_t kMaxTokens = 32768;
// A server's list of models: a few hundred entries at most, each a short record.
inline constexpr std::size_t kMaxModelListBytes = std::size_t{256} * 1024;

// Bounds on one exchange. A local server that is not running must fail at once, and a model may
// think for a while between pieces but never half a minute.
struct Limits {
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds total{120'000};
  std::chrono::milliseconds stall{30'000};
  std::size_t max_body = std::size_t{1024} * 1024;
};

// Receives the answer's body as it arrives, on the network worker that runs the exchange, for a
// 2xx answer only; each piece ends on a whole UTF-8 character. Every piece of a request is handed
// over before its command settles.
using PieceSink = std::function<void(const std::string& request_id, std::string piece)>;

// drafting_key_set, drafting_key_present (credential queue), draft_request and drafting_models
// (network pool). A key is saved for the origin of the baseUrl given with it and goes to no other:
// a page that names another server gets its answer without the key, and what any server sends
// back reaches the page with the key masked.
// `secrets` must outlive every call in flight.
std::vector<Command> commands(SecretStore& secrets, PieceSink sink, Limits limits = {});

}  // namespace pellora::drafting

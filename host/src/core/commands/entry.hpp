// Building one command table entry from a typed argument decoder and a handler.
#pragma once
#include <string>
#include <utility>

#include "core/commands/args.hpp"
#include "pellora/command.hpp"

namespace pellora {

// Handlers answer in whichever form suits them; the reply carries JSON text.
inline Outcome to_outcome(Outcome outcome) { return outcome; }
inline Outcome to_outcome(Result<Json> result) {
  if (!result) return unexpected<Error>(std::move(result.error()));
  return JsonText::of(*result);
}
inline Outcome to_outcome(Result<void> result) {
  if (!result) return unexpected<Error>(std::move(result.error()));
  return JsonText::of(nullptr);
}

// An entry whose decoder reads the arguments into a value of its own (`Result<Args>
// decode(const args::Reader&)`), and whose handler takes that value on the command's thread. The
// decoder's rejections name the command as written here, so a plug-in's entry says "load", not
// "plugin:sql|load". Decoded arguments own what they hold: they travel to another thread.
template <typename Decode, typename Handle>
Command entry(std::string name, Runs runs, Decode decode, Handle handle) {
  auto bind = [decode = std::move(decode), handle = std::move(handle),
               command = name](const Json& json) -> Result<Call> {
    auto args = decode(args::Reader(command, json));
    if (!args) return unexpected<Error>(std::move(args.error()));
    return Call([handle, args = std::move(*args)]() mutable -> Outcome {
      return to_outcome(handle(std::move(args)));
    });
  };
  return Command{std::move(name), runs, true, std::move(bind)};
}

// An entry that reads no arguments: whatever the page sends is ignored.
template <typename Handle>
Command entry(std::string name, Runs runs, Handle handle) {
  auto bind = [handle = std::move(handle)](const Json&) -> Result<Call> {
    return Call([handle]() mutable -> Outcome { return to_outcome(handle()); });
  };
  return Command{std::move(name), runs, true, std::move(bind)};
}

}  // namespace pellora

// Reading a command's arguments from its JSON object, with the rejection texts the page sees.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pellora/error.hpp"
#include "pellora/json.hpp"

namespace pellora::args {

using TextMap = std::map<std::string, std::string>;

class Fields;

// Reads keys of one call. Keys the command never asks for are ignored; a call whose arguments are
// not an object reads as one with no keys. Every refusal is args.invalid, worded in full:
// "invalid args `key` for command `name`: reason".
class Reader {
 public:
  Reader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;
  // The same check without a copy: the view lives as long as the argument object. For secrets,
  // which should not be copied more often than needed.
  Result<std::string_view> text_view(std::string_view key) const;
  // Absent and null both give nullopt.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Any value, null included; only an absent key is refused.
  Result<Json> json(std::string_view key) const;
  // Absent and null both give nullopt, as for an optional text.
  Result<std::optional<Json>> optional_json(std::string_view key) const;
  Result<TextMap> text_map(std::string_view key) const;
  // Absent and null both give nullopt.
  Result<std::optional<TextMap>> optional_text_map(std::string_view key) const;
  // A whole number from 1 to `max`; absent and null give nullopt. `what` names the unit in the
  // rejection: "expected a whole number of bytes from 1 to 16777216".
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key, std::uint64_t max,
                                                      std::string_view what) const;
  // An array of any values.
  Result<Json> sequence(std::string_view key) const;
  Result<std::uint16_t> port(std::string_view key) const;
  // A map whose fields are read one by one, as a record: the view lives as long as the argument
  // object.
  Result<Fields> fields(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  Error reject(std::string_view key, std::string_view reason) const;
  Error missing(std::string_view key) const;

  std::string_view command_;
  const Json& args_;
};

// The fields of one map argument. A rejection names the argument's key and then the field:
// "invalid args `options` for command `notify`: missing field `title`".
class Fields {
 public:
  Result<std::string> text(std::string_view field) const;
  // Absent and null both give nullopt.
  Result<std::optional<std::string>> optional_text(std::string_view field) const;

 private:
  friend class Reader;
  Fields(std::string_view command, std::string_view key, const Json& map)
      : command_(command), key_(key), map_(map) {}
  Error reject(std::string_view reason) const;

  std::string_view command_;
  std::string_view key_;
  const Json& map_;
};

// "invalid args `key` for command `command`: reason" as args.invalid.
Error rejection(std::string_view command, std::string_view key, std::string_view reason);

// How the decoder names a value it did not expect: "null", "integer `5`", "string \"x\"",
// "floating point `1.5`", "boolean `true`", "sequence", "map".
std::string describe_unexpected(const Json& value);

// A double the way the decoder prints it: shortest round trip, "1.0", "1e20", "1.5e-7".
std::string format_float(double value);

}  // namespace pellora::args

// open_url: the address is checked against the allow-list before any browser starts.
#include "core/plugins/opener_plugin.hpp"

#include <string>

#include "core/bridge/acl.hpp"
#include "core/commands/args.hpp"
#include "core/commands/entry.hpp"

namespace pellora {

namespace {

// The scope check is part of decoding: an address outside it is refused before the opener hears of
// it, like any other argument that cannot be used.
Result<std::string> decode_open_url(const args::Reader& r) {
  const auto url = r.text_view("url");
  if (!url) return unexpected<Error>(url.error());
  if (!url_matches_patterns(*url, open_url_patterns())) {
    return unexpected<Error>(open_url_refusal(*url));
  }
  return std::string(*url);
}

// The launch goes through the desktop's own libraries, which belong to the main loop.
class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Opener& opener) : opener_(opener) {}
  std::string_view name() const override { return "opener"; }

  std::vector<Command> commands() override {
    Opener& opener = opener_;
    std::vector<Command> table;
    table.push_back(entry("open_url", Runs::main_loop, decode_open_url,
                          [&opener](const std::string& url) { return opener.open(url); }));
    return table;
  }

 private:
  Opener& opener_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(Opener& opener) {
  return std::make_unique<OpenerPlugin>(opener);
}

}  // namespace pellora

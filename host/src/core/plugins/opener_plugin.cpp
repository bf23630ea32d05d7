// open_url: the address is checked against the allow-list before any browser starts.
#include "core/plugins/opener_plugin.hpp"

#include "core/bridge/acl.hpp"
#include "core/commands/args.hpp"

namespace pellora {

namespace {

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Opener& opener) : opener_(opener) {}
  std::string_view name() const override { return "opener"; }

  bool handle(std::string_view command, const Json& args, const Reply& reply) override {
    if (command != "open_url") return false;
    const auto url = args::Reader("open_url", args).text_view("url");
    if (!url) {
      reply.fail(url.error());
      return true;
    }
    if (!url_matches_patterns(*url, open_url_patterns())) {
      reply.fail(open_url_refusal(*url));
      return true;
    }
    if (auto error = opener_.open(std::string(*url)); !error.empty()) {
      reply.fail(error);
    } else {
      reply.ok();
    }
    return true;
  }

 private:
  Opener& opener_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(Opener& opener) {
  return std::make_unique<OpenerPlugin>(opener);
}

}  // namespace pellora

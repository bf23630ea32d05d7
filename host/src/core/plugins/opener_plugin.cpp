// open_url: the address is checked against the allow-list before any browser starts.
#include "core/plugins/opener_plugin.hpp"

#include "pellora/acl.hpp"

namespace pellora {

namespace {

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Opener& opener) : opener_(opener) {}
  std::string_view name() const override { return "opener"; }

  bool handle(std::string_view command, const Json& args, const Reply& reply) override {
    if (command != "open_url") return false;
    const auto it = args.find("url");
    if (it == args.end()) {
      reply.fail("invalid args `url` for command `open_url`: command open_url missing required key url");
      return true;
    }
    if (!it->is_string()) {
      reply.fail("invalid args `url` for command `open_url`: invalid type: " +
                 std::string(it->type_name()) + ", expected a string");
      return true;
    }
    const auto& url = it->get_ref<const std::string&>();
    if (!url_matches_patterns(url, open_url_patterns())) {
      reply.fail(open_url_refusal(url));
      return true;
    }
    if (auto error = opener_.open(url); !error.empty()) {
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

std::unique_ptr<Plugin> make_opener_plugin(Opener& opener) { return std::make_unique<OpenerPlugin>(opener); }

}  // namespace pellora

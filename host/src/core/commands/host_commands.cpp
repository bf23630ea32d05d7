// The host's seven own commands: which thread each runs on, and one settled reply per call.
#include "core/commands/host_commands.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/commands/args.hpp"
#include "core/commands/keychain.hpp"
#include "core/http/http_bridge.hpp"
#include "core/oauth/oauth_callback.hpp"

namespace pellora {

namespace {

// Whatever a task throws still settles its call, with the exception's text.
template <typename F>
CommandResult guarded(F&& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  } catch (...) {
    return CommandResult::failure("command task ended abnormally");
  }
}

CommandResult http_get_json(const Json& a) {
  const args::Reader r("http_get_json", a);
  auto url = r.text("url");
  if (!url) return CommandResult::failure(url.error());
  auto bearer = r.optional_text("bearerToken");
  if (!bearer) return CommandResult::failure(bearer.error());
  return http::get_json(*url, *bearer);
}

CommandResult http_post_json(const Json& a) {
  const args::Reader r("http_post_json", a);
  auto url = r.text("url");
  if (!url) return CommandResult::failure(url.error());
  auto bearer = r.optional_text("bearerToken");
  if (!bearer) return CommandResult::failure(bearer.error());
  auto body = r.json("body");
  if (!body) return CommandResult::failure(body.error());
  return http::post_json(*url, *bearer, *body);
}

CommandResult http_post_form(const Json& a) {
  const args::Reader r("http_post_form", a);
  auto url = r.text("url");
  if (!url) return CommandResult::failure(url.error());
  auto bearer = r.optional_text("bearerToken");
  if (!bearer) return CommandResult::failure(bearer.error());
  auto form = r.text_map("form");
  if (!form) return CommandResult::failure(form.error());
  return http::post_form(*url, *bearer, *form);
}

class Commands final : public HostCommands {
 public:
  Commands(Executor& executor, SecretStore& secrets) : executor_(executor), secrets_(secrets) {}

  bool dispatch(std::string_view name, const Json& args, const Reply& reply) override {
    // The credential commands hold the delivering thread for one store call; the store's own
    // calls are synchronous and short, and no lock is needed because nothing is shared.
    if (name == "keychain_get") return settle_now(reply, keychain::get(secrets_, args));
    if (name == "keychain_set") return settle_now(reply, keychain::set(secrets_, args));
    if (name == "keychain_delete") return settle_now(reply, keychain::remove(secrets_, args));
    if (name == "http_get_json") return run_on_pool(&http_get_json, args, reply);
    if (name == "http_post_json") return run_on_pool(&http_post_json, args, reply);
    if (name == "http_post_form") return run_on_pool(&http_post_form, args, reply);
    if (name == "await_oauth_callback") return await_oauth_callback(args, reply);
    return false;
  }

 private:
  static bool settle_now(const Reply& reply, CommandResult result) {
    reply(std::move(result));
    return true;
  }

  // Decoding happens in the task as well, so the dispatcher returns before any work is done.
  bool run_on_pool(CommandResult (*command)(const Json&), const Json& args, const Reply& reply) {
    executor_.spawn(
        [command, args = Json(args), reply] { reply(guarded([&] { return command(args); })); });
    return true;
  }

  // The wait for the browser can last two minutes, so it goes to a blocking worker and never
  // holds a pool worker that HTTP calls need.
  bool await_oauth_callback(const Json& args, const Reply& reply) {
    executor_.spawn([&executor = executor_, args = Json(args), reply] {
      const auto port = args::Reader("await_oauth_callback", args).port("port");
      if (!port) {
        reply.fail(port.error());
        return;
      }
      executor.spawn_blocking([port = *port, reply] {
        reply(guarded([port] { return oauth::await_callback(port); }));
      });
    });
    return true;
  }

  Executor& executor_;
  SecretStore& secrets_;
};

}  // namespace

std::unique_ptr<HostCommands> make_host_commands(Executor& executor, SecretStore& secrets) {
  return std::make_unique<Commands>(executor, secrets);
}

}  // namespace pellora

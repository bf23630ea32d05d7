// The host's own commands: which thread each runs on, and one settled reply per call.
#include "core/commands/host_commands.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/commands/args.hpp"
#include "core/commands/keychain.hpp"
#include "core/commands/serial_queue.hpp"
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

// Waits only until the listener has let go of its port, which takes no longer than one poll round;
// that is still not work for the main loop.
CommandResult cancel_oauth_callback(const Json& a) {
  const auto port = args::Reader("cancel_oauth_callback", a).port("port");
  if (!port) return CommandResult::failure(port.error());
  return CommandResult::success(Json(oauth::cancel_callback(*port)));
}

class Commands final : public HostCommands {
 public:
  Commands(Executor& executor, SecretStore& secrets)
      : executor_(executor), secrets_(secrets), credentials_(executor) {}

  bool dispatch(std::string_view name, const Json& args, const Reply& reply) override {
    if (name == "keychain_get") return queue_credential(keychain::prepare_get(args), reply);
    if (name == "keychain_set") return queue_credential(keychain::prepare_set(args), reply);
    if (name == "keychain_delete") return queue_credential(keychain::prepare_remove(args), reply);
    if (name == "http_get_json") return run_on_pool(&http_get_json, args, reply);
    if (name == "http_post_json") return run_on_pool(&http_post_json, args, reply);
    if (name == "http_post_form") return run_on_pool(&http_post_form, args, reply);
    if (name == "await_oauth_callback") return await_oauth_callback(args, reply);
    if (name == "cancel_oauth_callback") return run_on_pool(&cancel_oauth_callback, args, reply);
    return false;
  }

 private:
  // Arguments are checked here and refused at once; the store call goes to the credential queue:
  // a locked keyring's unlock prompt waits for the user there, never on the main loop.
  bool queue_credential(std::expected<keychain::StoreCall, std::string> call, const Reply& reply) {
    if (!call) {
      reply.fail(std::move(call.error()));
      return true;
    }
    credentials_.push([&store = secrets_,
                       call = std::make_shared<keychain::StoreCall>(std::move(*call)),
                       reply] { reply(guarded([&] { return call->run(store); })); });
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
  SerialQueue credentials_;
};

}  // namespace

std::unique_ptr<HostCommands> make_host_commands(Executor& executor, SecretStore& secrets) {
  return std::make_unique<Commands>(executor, secrets);
}

}  // namespace pellora

// WebKitGTK glue: serves pellora:// from memory, carries bridge calls, keeps the view on our
// origin.
#include "platform/linux/wkg.webview.hpp"

#include <webkit2/webkit2.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "core/bridge/envelope.hpp"
#include "core/bridge/message.hpp"
#include "core/bridge/origin.hpp"
#include "core/bridge/page_shim.hpp"
#include "core/config/app_config.hpp"
#include "core/config/page_config.hpp"
#include "pellora/build_flavour.hpp"
#include "platform/linux/glib.main_loop.hpp"
#include "util/gobject_ptr.hpp"

namespace pellora::linux_app {

namespace {

// Where the web context keeps the view's state.
constexpr const char* kStateKey = "pellora-view-state";

struct ViewState {
  const AppContext* ctx;
  CommandRouter* router;
  WebViewHooks hooks;
  WebKitWebView* view = nullptr;
};

// WebKit hands addresses over as C strings that may be null.
bool own_origin(const AppContext& ctx, const char* uri) { return uri && is_own_origin(ctx, uri); }

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<ViewState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(state->ctx->assets, path ? path : "");
  if (!asset) {
    glib::Error error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The bytes own the body from here on and free it when WebKit lets go of them.
  auto body = std::make_unique<std::string>(std::move(asset->body));
  const glib::Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      body.get()));
  body.release();
  const auto stream =
      glib::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = glib::Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A call's way back to the page. JavaScriptCore and WebKit objects may be made, used and let go on
// the main thread only, so this lives there alone: the worker that settles the call hands over the
// finished text, never a reference to these.
struct PendingReply {
  glib::Ref<JSCContext> js;
  using HeldReply = glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
  HeldReply reply;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  // Owned by the one main-loop task that answers the page; the sink below only carries the
  // address there. `Reply` calls its sink exactly once (a dropped call is failed), so the task runs
  // exactly once and the objects are released on the main thread.
  auto* pending = new PendingReply{glib::Ref<JSCContext>::ref(jsc_value_get_context(value)),
                                   PendingReply::HeldReply(webkit_script_message_reply_ref(reply))};
  Reply call([pending](Outcome r) {
    // The envelope is built where the result was made, so a large answer costs the worker, not
    // the main loop.
    post_to_main([pending, text = bridge::reply_envelope(r)] {
      const std::unique_ptr<PendingReply> owned(pending);
      const auto v =
          glib::Ref<JSCValue>::adopt(jsc_value_new_string(owned->js.get(), text.c_str()));
      webkit_script_message_reply_return_value(owned->reply.get(), v.get());
    });
  });

  const glib::Owned<char, g_free> raw(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                                 : nullptr);
  auto decoded = bridge::decode_message(raw ? std::string_view(raw.get()) : std::string_view());
  if (!decoded) {
    call.fail(std::move(decoded.error()));
    return TRUE;
  }
  const bool trusted = own_origin(*state->ctx, webkit_web_view_get_uri(state->view));
  state->router->dispatch(decoded->cmd, decoded->args, trusted, call);
  return TRUE;
}

// Only our own document may be shown: everything else is cancelled. Links the page wants opened
// in a browser go through open_url from the shim, under the permission check.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto* state = static_cast<ViewState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (own_origin(*state->ctx, uri) || (uri && std::strcmp(uri, "about:blank") == 0)) {
    webkit_policy_decision_use(decision);
  } else {
    std::cerr << "pellora: navigation away from the application was blocked\n";
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const glib::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(
      webkit_application_info_new());
  webkit_application_info_set_name(info.get(), std::string(config::kProductName).c_str());
  webkit_application_info_set_version(info.get(), flavour::kVersionMajor, flavour::kVersionMinor,
                                      flavour::kVersionPatch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<ViewState*>(d)->view;
                   }),
                   data);
}

}  // namespace

GtkWidget* create_web_view(const AppContext& ctx, CommandRouter& router, WebViewHooks hooks) {
  const auto web = glib::Ref<WebKitWebContext>::adopt(webkit_web_context_new());
  // The web context owns the state: every handler below belongs to it or to the view and the
  // content manager, which both hold the context until they go.
  auto owned = std::make_unique<ViewState>(ViewState{&ctx, &router, std::move(hooks)});
  ViewState* state = owned.get();
  g_object_set_data_full(G_OBJECT(web.get()), kStateKey, owned.release(),
                         [](gpointer p) { delete static_cast<ViewState*>(p); });
  webkit_web_context_register_uri_scheme(web.get(), std::string(config::kAppScheme).c_str(),
                                         serve_scheme, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "pellora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pellora");
  if (flavour::kAutomation) {
    webkit_web_context_set_automation_allowed(web.get(), TRUE);
    g_signal_connect(web.get(), "automation-started", G_CALLBACK(on_automation_started), state);
  }

  const auto content =
      glib::Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const glib::Owned<WebKitUserScript, webkit_user_script_unref> shim(
      webkit_user_script_new(std::string(kBridgeShim).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), shim.get());
  const glib::Owned<WebKitUserScript, webkit_user_script_unref> service_config(
      webkit_user_script_new(page_config_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), service_config.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "pellora",
                                                                         nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::pellora",
                   G_CALLBACK(on_script_message), state);

  // Floating: the window the caller adds it to takes it over.
  GtkWidget* widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "user-content-manager", content.get(),
      "is-controlled-by-automation", flavour::kAutomation ? TRUE : FALSE, nullptr));
  state->view = WEBKIT_WEB_VIEW(widget);

  WebKitSettings* settings = webkit_web_view_get_settings(state->view);
  // One small document with a list: accelerated compositing buys it nothing that shows, and costs
  // the web process its GL set-up. Measured under Xvfb, runs alternating (bench/startup.bench.mjs,
  // medians of 5): idle PSS of the three processes 347 -> 237 MiB (web process 231 -> 120), start
  // to Triage painted 1.82 -> 1.38 s.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, ctx.dev_server || flavour::kAutomation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(widget, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                     auto* s = static_cast<ViewState*>(d);
                     if (flavour::kAutomation && s->hooks.on_automation_close)
                       s->hooks.on_automation_close();
                   }),
                   state);
  webkit_web_view_load_uri(state->view, ctx.start_url.c_str());
  return widget;
}

void send_page_event(GtkWidget* widget, std::string_view name, const Json& detail) {
  if (!WEBKIT_IS_WEB_VIEW(widget)) return;
  auto* view = WEBKIT_WEB_VIEW(widget);
  const auto* state = static_cast<ViewState*>(
      g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kStateKey));
  if (!state || !own_origin(*state->ctx, webkit_web_view_get_uri(view))) return;
  // Both values go in as JSON, ASCII only, so no text can end the literal it sits in.
  const auto literal = [](const Json& j) {
    return j.dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  const std::string script = "window.dispatchEvent(new CustomEvent(" +
                             literal(Json(std::string(name))) + ", {detail: " + literal(detail) +
                             "}));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void call_page_function(GtkWidget* widget, std::string_view name) {
  if (!WEBKIT_IS_WEB_VIEW(widget)) return;
  auto* view = WEBKIT_WEB_VIEW(widget);
  const auto* state = static_cast<ViewState*>(
      g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kStateKey));
  if (!state || !own_origin(*state->ctx, webkit_web_view_get_uri(view))) return;
  const std::string key = Json(std::string(name)).dump(-1, ' ', true);
  std::string script = "typeof globalThis[";
  script.append(key).append("] === 'function' && void globalThis[").append(key).append("]();");
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace pellora::linux_app

// The background JavaScript context on JavaScriptCore's GLib API: its globals, timers, bridge and
// teardown.
#include "platform/linux/jsc.background.hpp"

#include <jsc/jsc.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <span>

#include "core/bridge/envelope.hpp"
#include "core/bridge/message.hpp"
#include "util/gobject_ptr.hpp"

namespace pellora::linux_app {

namespace {

using Value = glib::Ref<JSCValue>;

constexpr std::string_view kLogPrefix = "pellora: background: ";

// One write per line, so lines from other threads never interleave inside it; a line break inside
// the text is written as \n, keeping one call one line in the log.
void log_line(std::string_view text) {
  std::string line(kLogPrefix);
  line.reserve(line.size() + text.size() + 1);
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string text_of(JSCValue* value) {
  const glib::Owned<char, g_free> text(value ? jsc_value_to_string(value) : nullptr);
  return text ? std::string(text.get()) : std::string();
}

// Where and what, then the frames that led there, on one line.
std::string describe(JSCException* exception) {
  const char* message = jsc_exception_get_message(exception);
  if (!message) {
    // A thrown value that is no Error (a string, a number) carries no name, place or stack.
    const glib::Owned<char, g_free> value(jsc_exception_to_string(exception));
    return std::string("uncaught ") + (value ? value.get() : "value");
  }
  std::string out;
  const char* uri = jsc_exception_get_source_uri(exception);
  out.append(uri && *uri ? uri : "(script)")
      .append(":")
      .append(std::to_string(jsc_exception_get_line_number(exception)))
      .append(": ");
  const char* name = jsc_exception_get_name(exception);
  if (name && *name) out.append(name).append(": ");
  out.append(message);
  const char* trace = jsc_exception_get_backtrace_string(exception);
  if (trace && *trace) {
    std::string frames(trace);
    while (!frames.empty() && frames.back() == '\n') frames.pop_back();
    for (std::size_t at = 0; (at = frames.find('\n', at)) != std::string::npos;) {
      frames.replace(at, 1, " < ");
    }
    out.append(" (at ").append(frames).append(")");
  }
  return out;
}

// Runs `fn` on the main loop at its next turn, never at once: a reply settled on the main thread
// inside a call from JavaScript still reaches JavaScript from a fresh turn, as a worker's does.
void later(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The globals the UI's code expects of a browser window, made from the few native functions in
// `native`. Kept in JavaScript where the shape is JavaScript's own (formatting a console line,
// queueMicrotask on the engine's promise jobs); timers, time and the bridge are native.
constexpr std::string_view kGlobals = R"JS((function (native) {
  'use strict';
  const g = globalThis;
  const define = (name, value) =>
    Object.defineProperty(g, name, { value, writable: true, configurable: true, enumerable: false });
  define('window', g);
  define('self', g);
  const show = (value) => {
    if (typeof value === 'string') return value;
    try {
      if (value instanceof Error) {
        const frames = typeof value.stack === 'string' ? value.stack.split('\n').filter(Boolean) : [];
        return frames.length ? `${value} (at ${frames.join(' < ')})` : String(value);
      }
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
      return String(value);
    } catch {
      return Object.prototype.toString.call(value);
    }
  };
  const write = (args) => native.log(Array.prototype.map.call(args, show).join(' '));
  const console = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) console[level] = (...args) => write(args);
  define('console', console);
  // Code given as text is never evaluated here: only a function is a timer's work.
  const timer = (set, name) => (fn, ...rest) => {
    if (typeof fn !== 'function') throw new TypeError(`${name} needs a function`);
    return set(fn, ...rest);
  };
  define('setTimeout', timer(native.setTimeout, 'setTimeout'));
  define('setInterval', timer(native.setInterval, 'setInterval'));
  define('clearTimeout', native.clearTimer);
  define('clearInterval', native.clearTimer);
  // The engine has promise jobs but no queueMicrotask of its own. A task that throws is logged, as
  // a browser reports it, and never rejects anything else.
  define('queueMicrotask', (task) => {
    if (typeof task !== 'function') throw new TypeError('queueMicrotask needs a function');
    Promise.resolve().then(() => {
      try {
        task();
      } catch (e) {
        console.error('A queued microtask failed:', e);
      }
    });
  });
  define('performance', Object.freeze({ now: native.now }));
  define('addEventListener', () => {});
  define('removeEventListener', () => {});
  define('dispatchEvent', () => true);
  const pellora = Object.freeze({ postMessage: (text) => native.post(text) });
  define('webkit', Object.freeze({ messageHandlers: Object.freeze({ pellora }) }));
}))JS";

}  // namespace

struct BackgroundContext::State {
  struct Timer {
    guint source = 0;
    Value fn;
    std::vector<Value> args;
    bool repeat = false;
  };
  // What a timer source carries: the state outlives every source, as it removes them all first.
  struct TimerTag {
    State* state;
    int id;
  };

  explicit State(CommandRouter& r) : router(r) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    close();
    // Values first, then the context, then the machine: each holds the next.
    js = {};
    vm = {};
    // What the engine freed through malloc (parser and compiler buffers, the wrappers) goes back
    // to the system; without a trim glibc keeps the freed arenas. The engine's own heap allocator
    // keeps its pages for the next context and returns part of them on its own, seconds later.
    malloc_trim(0);
  }

  // Nothing runs any more: no timer fires, no reply is delivered, no new call or timer is taken.
  void close() {
    closed = true;
    for (auto& [id, timer] : timers) g_source_remove(timer.source);
    timers.clear();
    waiting.clear();
  }

  // Logs and clears the exception the last call left, if any; true when there was one.
  bool report(std::string_view what) {
    JSCException* exception = jsc_context_get_exception(js.get());
    if (!exception) return false;
    log_line(std::string(what) + " failed: " + describe(exception));
    jsc_context_clear_exception(js.get());
    return true;
  }

  // Every entry from the host into JavaScript goes through here. Leaving the outermost one releases
  // the engine's lock, which runs the promise jobs that call queued, so continuations never wait
  // for the next event.
  bool invoke(JSCValue* fn, std::span<JSCValue* const> args, std::string_view what) {
    ++depth;
    const auto result = Value::adopt(jsc_value_function_callv(fn, static_cast<guint>(args.size()),
                                                              const_cast<JSCValue**>(args.data())));
    --depth;
    return !report(what);
  }

  int add_timer(JSCValue* fn, double delay, std::vector<Value> args, bool repeat) {
    // A browser's bounds: not before now, not beyond 2^31-1 ms; an interval of 0 would spin.
    if (!std::isfinite(delay) || delay < 0) delay = 0;
    delay = std::min(delay, double(std::numeric_limits<std::int32_t>::max()));
    auto ms = static_cast<guint>(delay);
    if (repeat && ms == 0) ms = 1;
    const int id = next_timer++;
    auto& timer = timers[id];
    timer.fn = Value::ref(fn);
    timer.args = std::move(args);
    timer.repeat = repeat;
    timer.source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fire, new TimerTag{this, id},
                                      [](gpointer tag) { delete static_cast<TimerTag*>(tag); });
    return id;
  }

  void clear_timer(int id) {
    const auto it = timers.find(id);
    if (it == timers.end()) return;
    g_source_remove(it->second.source);
    timers.erase(it);
  }

  static gboolean fire(gpointer data) {
    const auto* tag = static_cast<TimerTag*>(data);
    State& s = *tag->state;
    const auto it = s.timers.find(tag->id);
    if (it == s.timers.end()) return G_SOURCE_REMOVE;
    // Held here: the callback may clear its own timer, or close the context.
    const Value fn = it->second.fn;
    const std::vector<Value> held = it->second.args;
    const bool repeat = it->second.repeat;
    // A timeout is over once it fires; its source ends by returning below.
    if (!repeat) s.timers.erase(it);
    std::vector<JSCValue*> args;
    for (const auto& a : held) args.push_back(a.get());
    s.invoke(fn.get(), args, "A timer");
    return repeat && s.timers.contains(tag->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // A reply's envelope, from whichever thread settled it. The state may be gone by the time the
  // main loop gets there; then the answer has no one left to hear it.
  static void deliver(const std::weak_ptr<State>& weak, std::uint64_t call, std::string text) {
    later([weak, call, text = std::move(text)] {
      const auto s = weak.lock();
      if (!s || s->closed) return;
      const auto it = s->waiting.find(call);
      if (it == s->waiting.end()) return;
      const Value resolve = std::move(it->second);
      s->waiting.erase(it);
      const auto value = Value::adopt(jsc_value_new_string(s->js.get(), text.c_str()));
      JSCValue* args[] = {value.get()};
      s->invoke(resolve.get(), args, "A reply's continuation");
    });
  }

  // window.webkit.messageHandlers.pellora.postMessage(text): a promise of the envelope text,
  // dispatched as the page's calls are.
  JSCValue* post(JSCValue* message) {
    if (closed) {
      return jsc_value_new_promise(
          js.get(),
          [](JSCValue*, JSCValue* reject, gpointer) {
            const auto r = Value::adopt(jsc_value_function_call(
                reject, G_TYPE_STRING, "the background context has closed", G_TYPE_NONE));
          },
          nullptr);
    }
    const std::uint64_t call = next_call++;
    struct Waiting {
      State* state;
      std::uint64_t call;
    } waiting_for{this, call};
    JSCValue* promise = jsc_value_new_promise(
        js.get(),
        [](JSCValue* resolve, JSCValue*, gpointer data) {
          const auto* w = static_cast<Waiting*>(data);
          w->state->waiting[w->call] = Value::ref(resolve);
        },
        &waiting_for);

    Reply reply([weak = self, call](Outcome r) {
      // Built where the result was made, so a large answer costs the worker, not the main loop.
      deliver(weak, call, bridge::reply_envelope(r));
    });
    const std::string raw = message && jsc_value_is_string(message) ? text_of(message) : "";
    auto decoded = bridge::decode_message(raw);
    if (!decoded) {
      reply.fail(std::move(decoded.error()));
    } else {
      router.dispatch(decoded->cmd, decoded->args, /*trusted=*/true, reply);
    }
    return promise;
  }

  CommandRouter& router;
  glib::Ref<JSCVirtualMachine> vm;
  glib::Ref<JSCContext> js;
  std::weak_ptr<State> self;
  const gint64 started_us = g_get_monotonic_time();
  std::map<int, Timer> timers;
  int next_timer = 1;
  // The resolve functions of calls whose replies are still on their way.
  std::map<std::uint64_t, Value> waiting;
  std::uint64_t next_call = 1;
  // Entries from the host into JavaScript now on the stack.
  int depth = 0;
  bool closed = false;
};

namespace {

using State = BackgroundContext::State;

State& state_of(gpointer data) { return *static_cast<State*>(data); }

JSCValue* arg(GPtrArray* args, guint i) {
  return i < args->len ? static_cast<JSCValue*>(g_ptr_array_index(args, i)) : nullptr;
}

JSCValue* native_timer(GPtrArray* args, State& s, bool repeat) {
  JSCValue* fn = arg(args, 0);
  // The script-side wrapper has refused anything but a function; a closed context takes no timer.
  if (!fn || !jsc_value_is_function(fn) || s.closed) return jsc_value_new_number(s.js.get(), 0);
  JSCValue* delay = arg(args, 1);
  std::vector<Value> extra;
  for (guint i = 2; i < args->len; ++i) extra.push_back(Value::ref(arg(args, i)));
  const double ms = delay && (jsc_value_is_number(delay) || jsc_value_is_string(delay))
                        ? jsc_value_to_double(delay)
                        : 0;
  return jsc_value_new_number(s.js.get(), s.add_timer(fn, ms, std::move(extra), repeat));
}

JSCValue* native_set_timeout(GPtrArray* args, gpointer data) {
  return native_timer(args, state_of(data), false);
}

JSCValue* native_set_interval(GPtrArray* args, gpointer data) {
  return native_timer(args, state_of(data), true);
}

void native_clear_timer(GPtrArray* args, gpointer data) {
  JSCValue* id = arg(args, 0);
  if (id && jsc_value_is_number(id)) state_of(data).clear_timer(jsc_value_to_int32(id));
}

JSCValue* native_now(GPtrArray*, gpointer data) {
  const State& s = state_of(data);
  return jsc_value_new_number(s.js.get(), double(g_get_monotonic_time() - s.started_us) / 1000.0);
}

void native_log(GPtrArray* args, gpointer) { log_line(text_of(arg(args, 0))); }

JSCValue* native_post(GPtrArray* args, gpointer data) { return state_of(data).post(arg(args, 0)); }

// What a failed start says: the script, then the exception.
std::string failed(std::string_view script, JSCException* exception) {
  return std::string(script) + " failed: " + describe(exception);
}

}  // namespace

BackgroundContext::BackgroundContext(std::shared_ptr<State> state) : state_(std::move(state)) {}

BackgroundContext::~BackgroundContext() {
  state_->close();
  if (state_->depth == 0) return;
  // Called from inside JavaScript (a command the context called ended it): the engine is on the
  // stack below us, so the machine goes at the main loop's next turn instead.
  auto* held = new std::shared_ptr<State>(std::move(state_));
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, held,
      [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
}

std::unique_ptr<BackgroundContext> BackgroundContext::start(CommandRouter& router,
                                                            const std::vector<Script>& scripts,
                                                            std::string& error) {
  auto state = std::make_shared<State>(router);
  state->self = state;
  state->vm = glib::Ref<JSCVirtualMachine>::adopt(jsc_virtual_machine_new());
  state->js = glib::Ref<JSCContext>::adopt(jsc_context_new_with_virtual_machine(state->vm.get()));
  JSCContext* js = state->js.get();

  // The natives hold the state without a reference: the state outlives the machine they live in.
  const auto natives = Value::adopt(jsc_value_new_object(js, nullptr, nullptr));
  const auto add = [&](const char* name, auto* fn, GType returns) {
    const auto f = Value::adopt(
        jsc_value_new_function_variadic(js, name, G_CALLBACK(fn), state.get(), nullptr, returns));
    jsc_value_object_set_property(natives.get(), name, f.get());
  };
  add("setTimeout", native_set_timeout, JSC_TYPE_VALUE);
  add("setInterval", native_set_interval, JSC_TYPE_VALUE);
  add("clearTimer", native_clear_timer, G_TYPE_NONE);
  add("now", native_now, JSC_TYPE_VALUE);
  add("log", native_log, G_TYPE_NONE);
  add("post", native_post, JSC_TYPE_VALUE);

  ++state->depth;
  const auto install = Value::adopt(jsc_context_evaluate_with_source_uri(
      js, kGlobals.data(), static_cast<gssize>(kGlobals.size()), "pellora:globals", 1));
  --state->depth;
  if (auto* exception = jsc_context_get_exception(js)) {
    error = failed("the background globals", exception);
    return nullptr;
  }
  JSCValue* with[] = {natives.get()};
  if (!state->invoke(install.get(), with, "The background globals")) {
    error = "the background globals could not be installed";
    return nullptr;
  }

  for (const auto& [name, source] : scripts) {
    ++state->depth;
    const auto result = Value::adopt(jsc_context_evaluate_with_source_uri(
        js, source.data(), static_cast<gssize>(source.size()), name.c_str(), 1));
    --state->depth;
    if (auto* exception = jsc_context_get_exception(js)) {
      error = failed(name, exception);
      return nullptr;
    }
  }
  return std::unique_ptr<BackgroundContext>(new BackgroundContext(std::move(state)));
}

bool BackgroundContext::call_global(std::string_view name) {
  State& s = *state_;
  if (s.closed) return false;
  const std::string key(name);
  const auto fn = Value::adopt(jsc_context_get_value(s.js.get(), key.c_str()));
  if (s.report(key)) return false;
  if (!fn || !jsc_value_is_function(fn.get())) return false;
  return s.invoke(fn.get(), {}, key);
}

}  // namespace pellora::linux_app

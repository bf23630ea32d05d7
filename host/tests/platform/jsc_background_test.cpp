// The background JavaScript context on a real GLib main loop and a real worker pool: awaited
// commands, timers, start failures, call_global, teardown with work in flight, and its memory.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/bridge/page_shim.hpp"
#include "core/bridge/router.hpp"
#include "core/workers/thread_pool.hpp"
#include "platform/linux/jsc.background.hpp"

namespace pellora {
namespace {

using linux_app::BackgroundContext;
using ::testing::HasSubstr;

// A GLib warning or critical here is a bug of ours: a timer source removed twice, or the engine
// called with a context that is already gone. Either ends the test run on the spot.
class GlibWarningsAreFatal : public ::testing::Environment {
 public:
  void SetUp() override {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  }
};
const auto* const kFatalWarnings = ::testing::AddGlobalTestEnvironment(new GlibWarningsAreFatal);

// Every test script records through a command, so what it saw comes back the way its other calls
// do.
constexpr std::string_view kHelpers =
    "const record = (text) => window.__PELLORA__.invoke('record', { text: String(text) });";

// Runs the main loop until `done`. The bound only keeps a broken build from hanging the suite; it
// is no speed check.
bool run_until(const std::function<bool()>& done) {
  const guint wake = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const gint64 until = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return done();
}

// Whatever the main loop has ready now, and nothing more.
void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A gate a pool command waits behind until the test opens it.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> wait = opened.get_future().share();
  std::once_flag once;
  void open() {
    std::call_once(once, [this] { opened.set_value(); });
  }
};

// The commands the scripts call: `record` on the main loop, `add_one` on a worker, `held` on a
// worker behind the gate, and `stop`, which runs `on_stop` on the main loop.
void add_test_commands(CommandRouter& router, std::vector<std::string>& records, Gate& gate,
                       std::function<void()>* on_stop = nullptr) {
  router.add(Command{"record", Runs::main_loop, true, [&records](const Json& args) -> Result<Call> {
                       const std::string text = args.value("text", "");
                       return Call([&records, text]() -> Outcome {
                         records.push_back(text);
                         return JsonText::of(nullptr);
                       });
                     }});
  router.add(Command{"add_one", Runs::pool, true, [](const Json& args) -> Result<Call> {
                       const int n = args.value("n", 0);
                       return Call([n]() -> Outcome { return JsonText::of(Json{{"n", n + 1}}); });
                     }});
  router.add(Command{"held", Runs::pool, true, [&gate](const Json&) -> Result<Call> {
                       return Call([wait = gate.wait]() -> Outcome {
                         wait.wait();
                         return JsonText::of("released");
                       });
                     }});
  router.add(Command{"stop", Runs::main_loop, true, [on_stop](const Json&) -> Result<Call> {
                       return Call([on_stop]() -> Outcome {
                         if (on_stop && *on_stop) (*on_stop)();
                         return JsonText::of(nullptr);
                       });
                     }});
}

std::vector<BackgroundContext::Script> with_helpers(std::string name, std::string source) {
  return {{"bridge", std::string(kBridgeShim)},
          {"helpers", std::string(kHelpers)},
          {std::move(name), std::move(source)}};
}

class Background : public ::testing::Test {
 protected:
  Background() { add_test_commands(router_, records_, gate_); }
  ~Background() override { gate_.open(); }

  std::unique_ptr<BackgroundContext> start(std::string source) {
    std::string error;
    auto context =
        BackgroundContext::start(router_, with_helpers("test.js", std::move(source)), error);
    EXPECT_TRUE(context) << error;
    return context;
  }

  // Waits for `n` records, then lets the loop finish what is ready so that a record that should
  // not be there has its chance to show.
  std::vector<std::string> records_after(std::size_t n) {
    EXPECT_TRUE(run_until([&] { return records_.size() >= n; }))
        << "records so far: " << ::testing::PrintToString(records_);
    drain_main_loop();
    return records_;
  }

  Gate gate_;
  std::vector<std::string> records_;
  ThreadPool pool_{2};
  CommandRouter router_{pool_};
};

TEST_F(Background, AwaitChainsAcrossCommandsOnWorkersAndTheMainLoop) {
  const auto context = start(R"JS(
    (async () => {
      const a = await window.__PELLORA__.invoke('add_one', { n: 1 });
      const b = await window.__PELLORA__.invoke('add_one', { n: a.n });
      await record(`chain ${b.n}`);
      const missing = await window.__PELLORA__.call('no_such_command', {});
      await record(`${missing.ok} ${missing.code}`);
      try {
        await window.__PELLORA__.invoke('no_such_command');
      } catch (e) {
        await record(`${typeof e}: ${e}`);
      }
    })().catch((e) => record(`failed ${e}`));
  )JS");
  EXPECT_THAT(records_after(3),
              ::testing::ElementsAre("chain 3", "false command.not_found",
                                     "string: Command no_such_command not found"));
}

// Each script ends in what it records; a record that should not happen would come before the last
// one or in place of it.
struct ScriptCase {
  const char* name;
  const char* script;
  std::vector<std::string> records;
};

class BackgroundScripts : public Background, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(BackgroundScripts, RecordWhatTheScriptSaw) {
  const auto context = start(GetParam().script);
  EXPECT_EQ(records_after(GetParam().records.size()), GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(
    Globals, BackgroundScripts,
    ::testing::Values(ScriptCase{"TimeoutPassesItsExtraArguments",
                                 "setTimeout((a, b) => record(`timeout ${a} ${b}`), 5, 'x', 2);",
                                 {"timeout x 2"}},
                      ScriptCase{"IntervalClearedAfterThreeTicksTicksNoMore",
                                 R"JS(
          let ticks = 0;
          const id = setInterval(() => {
            ticks += 1;
            if (ticks === 3) {
              clearInterval(id);
              setTimeout(() => record(`ticks ${ticks}`), 30);
            }
          }, 1);)JS",
                                 {"ticks 3"}},
                      ScriptCase{"TimeoutClearedBeforeItFiresNeverRuns",
                                 R"JS(
          const id = setTimeout(() => record('fired'), 1);
          clearTimeout(id);
          setTimeout(() => record('after'), 20);)JS",
                                 {"after"}},
                      ScriptCase{"TimerThatThrowsLeavesLaterTimersRunning",
                                 R"JS(
          setTimeout(() => { throw new Error('boom'); }, 1);
          setInterval(() => { throw 'not even an Error'; }, 1);
          setTimeout(() => record('later'), 10);)JS",
                                 {"later"}},
                      ScriptCase{
                          "PromiseJobsRunAfterATimerCallback",
                          "setTimeout(() => { Promise.resolve().then(() => record('job')); }, 1);",
                          {"job"}},
                      ScriptCase{"QueuedMicrotasksRunAndOneThatThrowsIsContained",
                                 R"JS(
          queueMicrotask(() => { throw new Error('queued boom'); });
          queueMicrotask(() => record('queued'));)JS",
                                 {"queued"}},
                      ScriptCase{"TimerIdsArePositiveAndDistinct",
                                 R"JS(
          const a = setTimeout(() => {}, 1);
          const b = setInterval(() => {}, 1000);
          clearInterval(b);
          record(`${Number.isInteger(a) && a > 0} ${b > a}`);)JS",
                                 {"true true"}},
                      ScriptCase{"TimerWithoutAFunctionIsATypeError",
                                 R"JS(
          try { setTimeout('code', 1); } catch (e) { record(e instanceof TypeError); })JS",
                                 {"true"}},
                      ScriptCase{"WindowGlobalsAreThere",
                                 R"JS(
          record([window === globalThis, self === globalThis, typeof performance.now(),
                  performance.now() >= 0, dispatchEvent({}), addEventListener('x', () => {}),
                  typeof window.__PELLORA__.call].join(' '));)JS",
                                 {"true true number true true  function"}}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

TEST_F(Background, ConsoleWritesOneLinePerCallToStderr) {
  ::testing::internal::CaptureStderr();
  {
    const auto context = start(R"JS(
      console.log('as is', 1, { a: [1, 'b'] }, undefined);
      console.error(new TypeError('bad\nthing'));
      record('logged');)JS");
    records_after(1);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("pellora: background: as is 1 {\"a\":[1,\"b\"]} undefined\n"));
  EXPECT_THAT(err,
              HasSubstr("pellora: background: TypeError: bad\\nthing (at global code@test.js:3:"));
}

TEST_F(Background, ExceptionsInTimersAreLoggedWithTheirScriptAndLine) {
  ::testing::internal::CaptureStderr();
  {
    const auto context = start(
        "setTimeout(() => {\n  throw new RangeError('out');\n}, 1);\n"
        "setTimeout(() => { throw 'plain text'; }, 2);\n"
        "setTimeout(() => record('done'), 5);");
    records_after(1);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(
      err,
      HasSubstr("pellora: background: A timer failed: test.js:2: RangeError: out (at @test.js:2:"));
  // A thrown value that is no Error has no place to tell.
  EXPECT_THAT(err, HasSubstr("pellora: background: A timer failed: uncaught plain text\n"));
}

struct StartFailure {
  const char* name;
  const char* source;
  const char* says;
};

class BackgroundStart : public Background, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(BackgroundStart, FailsNamingTheScriptItsLineAndTheException) {
  std::string error;
  const auto context =
      BackgroundContext::start(router_, with_helpers("broken.js", GetParam().source), error);
  EXPECT_FALSE(context);
  EXPECT_THAT(error, HasSubstr(GetParam().says));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, BackgroundStart,
    ::testing::Values(
        StartFailure{"SyntaxError", "const ok = 1;\nconst broken = );",
                     "broken.js failed: broken.js:2: SyntaxError: Unexpected token ')'"},
        StartFailure{"ThrowAtTopLevel", "\n\nthrow new Error('no start');",
                     "broken.js failed: broken.js:3: Error: no start"}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

TEST_F(Background, CallGlobalCallsFunctionsOnly) {
  const auto context = start(R"JS(
    globalThis.__RELEASE__ = () => record('released');
    globalThis.__THROWS__ = () => { throw new Error('no'); };
    globalThis.__NOT_A_FUNCTION__ = 1;)JS");
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->call_global("__RELEASE__"));
  EXPECT_FALSE(context->call_global("__THROWS__"));
  EXPECT_FALSE(context->call_global("__NOT_A_FUNCTION__"));
  EXPECT_FALSE(context->call_global("__MISSING__"));
  EXPECT_THAT(records_after(1), ::testing::ElementsAre("released"));
}

// Run under AddressSanitizer too: a reply or timer that reached the released context would be a
// use after free.
TEST(BackgroundTeardown, AReplyAndTimersPendingAtTheEndArriveToNothing) {
  std::vector<std::string> records;
  Gate gate;
  auto pool = std::make_unique<ThreadPool>(1);
  CommandRouter router(*pool);
  add_test_commands(router, records, gate);
  std::string error;
  auto context = BackgroundContext::start(router, with_helpers("test.js", R"JS(
    window.__PELLORA__.invoke('held').then((v) => record(`reply ${v}`));
    setTimeout(() => record('timeout'), 0);
    setInterval(() => record('interval'), 1);)JS"),
                                          error);
  ASSERT_TRUE(context) << error;
  context.reset();
  gate.open();
  // The worker settles the held call and is joined, so its reply is on the main loop's queue.
  pool.reset();
  drain_main_loop();
  EXPECT_THAT(records, ::testing::IsEmpty());
}

TEST(BackgroundTeardown, EndingTheContextFromACommandItCalledWaitsForTheEngineToReturn) {
  std::vector<std::string> records;
  Gate gate;
  ThreadPool pool(1);
  CommandRouter router(pool);
  std::unique_ptr<BackgroundContext> context;
  bool stopped = false;
  std::function<void()> on_stop = [&] {
    context.reset();
    stopped = true;
  };
  add_test_commands(router, records, gate, &on_stop);
  std::string error;
  context = BackgroundContext::start(router, with_helpers("test.js", R"JS(
    setTimeout(() => {
      window.__PELLORA__.invoke('stop');
      // The engine carries on to the end of this callback with the context closed around it.
      setTimeout(() => record('set after the end'), 1);
      record('after the end');
    }, 1);
    setTimeout(() => record('pending timeout'), 20);)JS"),
                                     error);
  ASSERT_TRUE(context) << error;
  EXPECT_TRUE(run_until([&] { return stopped; }));
  EXPECT_FALSE(context);
  drain_main_loop();
  EXPECT_THAT(records, ::testing::IsEmpty());
  gate.open();
}

// Resident and proportional set sizes of this process, and its anonymous pages (the engine's heap
// among them), in KiB.
struct Memory {
  long rss = 0;
  long pss = 0;
  long anonymous = 0;
};

Memory memory_now() {
  Memory m;
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    long kib = 0;
    fields >> key >> kib;
    if (key == "Rss:") m.rss = kib;
    if (key == "Pss:") m.pss = kib;
    if (key == "Anonymous:") m.anonymous = kib;
  }
  return m;
}

void print(const char* when, Memory m) {
  std::cout << "  " << when << ": RSS " << m.rss / 1024.0 << " MiB, PSS " << m.pss / 1024.0
            << " MiB, anonymous " << m.anonymous / 1024.0 << " MiB\n";
}

// Several thousand functions and their objects, about 300 KB of source.
std::string large_script() {
  std::ostringstream out;
  out << "const kept = [];\n";
  for (int i = 0; i < 1600; ++i) {
    out << "function item" << i << "(full) { const o = { id: " << i << ", title: 'Item number " << i
        << " waiting in the list', tags: ['a" << i << "', 'b" << i
        << "'], seen: false }; return full ? o : JSON.stringify(o); }\n"
        << "kept.push(item" << i << "(" << (i % 2) << "));\n";
  }
  out << "record(`items ${kept.length}`);\n";
  return out.str();
}

// Figures for the log, not assertions: what a context costs while it lives, and what is left once
// it is gone and the heap trimmed. Run it alone (--gtest_filter='*Memory*') for a fresh process's
// figures. The second round shows what a later context reuses of what the first left: the engine's
// own allocator keeps freed pages (malloc_trim reaches only glibc's) and returns part of them to
// the system a few seconds later, on its own.
TEST_F(Background, MemoryOfAnEmptyContextAndOfOneThatRanALargeScript) {
  const std::string script = large_script();
  std::cout << "background context memory (script of " << script.size() / 1024 << " KiB):\n";
  for (int round = 0; round < 2; ++round) {
    malloc_trim(0);
    print("before", memory_now());
    {
      const auto empty = start("");
      print("empty context", memory_now());
    }
    print("empty context released", memory_now());
    {
      records_.clear();
      const auto large = start(script);
      EXPECT_THAT(records_after(1), ::testing::ElementsAre("items 1600"));
      print("after the large script", memory_now());
    }
    print("large context released", memory_now());
  }
}

}  // namespace
}  // namespace pellora

// The command table without a window: names, argument checks before any
// body runs, optional arguments, one answer per call, and asynchronous
// commands beside synchronous ones.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "desktop/commands/commands.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

using namespace std::chrono_literals;
using test::StubEnv;

// Collects the answers of one call; any thread may answer.
struct Answers {
  // Guards outcomes, which pool threads may fill while the test thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CallOutcome> outcomes;

  // The callback keeps a pointer to this struct, so the struct must outlive the Reply made here.
  // Notifying with the lock held keeps a waiter from returning, and destroying the struct, while
  // notify_all is still running.
  Reply reply() {
    return Reply([this](CallOutcome o) {
      std::lock_guard lock(mutex);
      outcomes.push_back(std::move(o));
      changed.notify_all();
    });
  }
  // Waits (bounded) for the first answer.
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    // The predicate makes this return at once if the answer came before the wait began, and
    // ignores spurious wake-ups. False means that the limit passed without an answer.
    return changed.wait_for(lock, limit, [this] { return !outcomes.empty(); });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return outcomes.size();
  }
  // Call this only after wait() has returned true; front() on an empty vector is undefined.
  CallOutcome first() {
    std::lock_guard lock(mutex);
    return outcomes.front();
  }
};

json::Value args_of(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok) << text;
  return parsed.value;
}

// The number of web views is the property the devtools command is tested on, so it is chosen by
// the test.
class FakeWindow final : public WindowRef {
 public:
  explicit FakeWindow(size_t views) : views_(views) {}
  std::string label() const override { return "main"; }
  size_t webview_count() const override { return views_; }

 private:
  size_t views_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Both identity sources answer "nothing", so results do not depend on the adapters of the
  // machine running the tests. That is why qx_local_ip is expected to answer null below.
  DispatcherTest() : pool(4), dispatcher(pool) {
    register_commands(dispatcher, std::make_shared<CommandContext>(CommandContext{stub.env, IdentitySources{
        [] { return std::optional<std::vector<platform::NetAdapter>>(); },
        [](const std::filesystem::path&) { return std::optional<uint32_t>(); }}}));
  }

  // Calls and waits for the answer; `handled` tells whether the name matched.
  CallOutcome call(const std::string& name, const std::string& args, bool* handled = nullptr,
                   std::shared_ptr<WindowRef> window = nullptr) {
    // Declared before the invocation so that it is destroyed after it. A Reply dropped without an
    // answer calls its callback from its destructor, and that callback writes into this object.
    Answers answers;
    Invocation inv{name, args_of(args), std::move(window), nullptr, answers.reply()};
    bool h = dispatcher.invoke(inv);
    if (handled) *handled = h;
    // An unmatched name must leave the reply untouched. The Error returned here is made up by this
    // helper and does not come from the dispatcher.
    if (!h) {
      EXPECT_FALSE(inv.reply.answered()) << name << ": a name outside the table must be left to the framework";
      return Error{"not handled"};
    }
    EXPECT_TRUE(answers.wait()) << name << " was never answered";
    // A wrong second answer could come from another thread shortly after the first, so the count
    // is taken after a short pause.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(answers.count(), 1u) << name << " answered more than once";
    return answers.first();
  }

  StubEnv stub;
  // The pool is declared before the dispatcher because the dispatcher is built on it; members are
  // destroyed in reverse, so the pool also outlives the dispatcher.
  TaskPool pool;
  Dispatcher dispatcher;
};

TEST_F(DispatcherTest, TableHoldsExactlyTheTwentyFiveNames) {
  const std::vector<std::string> expected = {
      "qx_app_dir", "qx_read_config", "qx_write_config", "qx_append_log", "qx_write_text",
      "qx_client_identity", "qx_local_ip", "qx_open_url", "qx_open_logs_dir", "qx_open_cli_terminal",
      "qx_open_devtools", "qx_prepare_video", "qx_tools_status", "qx_tools_install", "qx_list_tracks",
      "qx_read_track", "qx_write_track", "qx_delete_track", "qx_default_record_dir", "qx_record_start",
      "qx_record_append", "qx_record_finish", "qx_discover_hosts", "check_update", "install_update"};
  // The comparison includes the order, so names() must list the commands in the sequence above. A
  // new command has to be added to this list at its place.
  EXPECT_EQ(dispatcher.names(), expected);
  // These four must run on the pool: moving one to the synchronous side would block the calling
  // thread for as long as its body runs.
  for (const char* async : {"qx_prepare_video", "qx_tools_install", "check_update", "install_update"}) {
    EXPECT_EQ(dispatcher.find(async)->runs, Runs::asynchronous) << async;
  }
}

TEST_F(DispatcherTest, NamesOutsideTheTableAreNotHandled) {
  // Lookup is exact: another case, a trailing space, a mere prefix and the empty name all miss, as
  // does a name that belongs to the framework.
  for (const char* name : {"QX_APP_DIR", "Qx_app_dir", "qx_app_dir ", "qx_app", "", "window.minimize"}) {
    // Starts as true so that the check below fails if call() does not write the result.
    bool handled = true;
    (void)call(name, "{}", &handled);
    EXPECT_FALSE(handled) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(stub.data_dir())) << "no body may run for an unknown name";
}

TEST_F(DispatcherTest, BadArgumentsAreRejectedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;  // part of the rejection
  };
  // A required argument given as null counts as missing, not as a wrong type. An optional one may
  // be absent, but if present it must have the right type: timeoutMs refuses text, a negative
  // number and a fraction. Arguments given as an array are refused as a whole.
  const Case cases[] = {
      {"qx_write_text", R"({"name":"a.txt"})", "`content` for command `qx_write_text`: missing required key"},
      {"qx_write_text", R"({"name":"a.txt","content":5})", "`content` for command `qx_write_text`: expected a string"},
      {"qx_write_text", R"({"name":"a.txt","content":null})", "missing required key"},
      {"qx_write_text", R"({"content":"x"})", "`name`"},
      {"qx_write_config", R"({"json":{"a":1}})", "`json` for command `qx_write_config`: expected a string, found an object"},
      {"qx_append_log", R"({"file":"a.jsonl","lines":["x"]})", "`lines`"},
      {"qx_write_text", R"(["a.txt","x"])", "expected an object"},
      {"qx_discover_hosts", R"({"timeoutMs":"500"})", "`timeoutMs`"},
      {"qx_discover_hosts", R"({"timeoutMs":-1})", "unsigned"},
      {"qx_discover_hosts", R"({"timeoutMs":1.5})", "unsigned"},
      {"qx_record_start", R"({"name":"r.webm","dir":3})", "`dir`"},
  };
  for (const auto& c : cases) {
    auto outcome = call(c.command, c.args);
    ASSERT_FALSE(outcome.ok()) << c.command << " " << c.args;
    EXPECT_NE(outcome.error().find(c.expected), std::string::npos) << c.args << " → " << outcome.error();
  }
  EXPECT_FALSE(std::filesystem::exists(stub.data_dir())) << "a rejected call must not reach its body";
}

// "/etc/passwd\0.mkv" would pass a body's extension check and reach the tool
// as "/etc/passwd".
TEST_F(DispatcherTest, PathArgumentsWithNulOrControlCharactersAreRefusedForEveryCommand) {
  // These are raw strings, so the backslash sequences reach the JSON parser and are decoded there
  // into real characters: NUL, newline, escape (0x1B) and delete (0x7F). Checking the undecoded
  // text would not find them.
  const char* const bad[] = {R"(/etc/passwd\u0000.mkv)", R"(/tmp/a\nb.webm)", R"(\u001b[0m.mp4)", R"(/tmp/x\u007f.ts)"};
  const std::pair<const char*, const char*> commands[] = {
      {"qx_prepare_video", "path"}, {"qx_record_start", "dir"}, {"qx_record_append", "path"},
      {"qx_record_finish", "path"}};
  for (const auto& [command, key] : commands) {
    for (const char* value : bad) {
      // One argument object serves all four commands: name and chunk are present for those that
      // require them, so the path is the only thing left to refuse. The exact message compared
      // below confirms that no other check answered first.
      std::string args = std::string(R"({"name":"r.webm","chunk":"",")") + key + R"(":")" + value + R"("})";
      auto outcome = call(command, args);
      ASSERT_FALSE(outcome.ok()) << command << " " << args;
      EXPECT_EQ(outcome.error(), std::string("invalid args `") + key + "` for command `" + command +
                                     "`: a path must not hold NUL or control characters")
          << args;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(stub.data_dir())) << "a refused path must not reach its body";
  // Other text, and paths of any other characters, pass as before.
  EXPECT_NE(call("qx_prepare_video", R"({"path":"/nowhere/选的 视频 (1).mkv"})").error().find("文件不存在"),
            std::string::npos);
}

TEST_F(DispatcherTest, OptionalArgumentsAbsentOrNullAreNotGiven) {
  std::vector<std::optional<uint64_t>> timeouts;
  // Needed because check_update runs its body on a pool thread, while the vectors belong to the
  // test thread.
  std::mutex mutex;
  ASSERT_TRUE(dispatcher.replace_body("qx_discover_hosts", [&](const Args& a, const Invocation&) -> CallOutcome {
    std::lock_guard lock(mutex);
    timeouts.push_back(a.optional_number("timeoutMs"));
    return json::Value::array();
  }));
  std::vector<std::optional<std::string>> endpoints;
  ASSERT_TRUE(dispatcher.replace_body("check_update", [&](const Args& a, const Invocation&) -> CallOutcome {
    std::lock_guard lock(mutex);
    endpoints.push_back(a.optional_text("endpoint"));
    return json::Value::null_value();
  }));
  // The last entry passes null in place of the whole argument object, which counts as no arguments
  // given.
  for (const char* args : {"{}", R"({"timeoutMs":null})", R"({"timeoutMs":1500})", "null"}) {
    EXPECT_TRUE(call("qx_discover_hosts", args).ok()) << args;
  }
  for (const char* args : {"{}", R"({"endpoint":null})", R"({"endpoint":"https://u.example/m.json"})"}) {
    EXPECT_TRUE(call("check_update", args).ok()) << args;
  }
  // Read without the lock: each body appends before it returns its outcome, and call() waits for
  // that outcome, so no body is still running here.
  EXPECT_EQ(timeouts, (std::vector<std::optional<uint64_t>>{std::nullopt, std::nullopt, 1500, std::nullopt}));
  EXPECT_EQ(endpoints, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt,
                                                                 std::string("https://u.example/m.json")}));
}

TEST_F(DispatcherTest, SlowAsynchronousCommandDoesNotHoldSynchronousOnes) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(dispatcher.replace_body("check_update", [released](const Args&, const Invocation&) -> CallOutcome {
    // The body normally ends when the test releases it; the 20 second limit ends it otherwise.
    released.wait_for(20s);
    return json::Value::from_string("checked");
  }));
  Answers slow;
  Invocation inv{"check_update", args_of("{}"), nullptr, nullptr, slow.reply()};
  ASSERT_TRUE(dispatcher.invoke(inv));
  // While it waits, the main thread's commands keep being answered.
  for (int i = 0; i < 3; ++i) {
    // call() gives up after 10 seconds, less than the 20 the slow body may take. A synchronous
    // command held up behind it would therefore fail here and not just come late.
    auto dir = call("qx_app_dir", "{}");
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value().text, stub.data_dir().string());
  }
  // Proves that the three answers above came while the slow command was still running.
  EXPECT_EQ(slow.count(), 0u);
  release.set_value();
  ASSERT_TRUE(slow.wait());
  EXPECT_EQ(slow.first().value().text, "checked");
  // Leaves time for a wrong second answer before counting again.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slow.count(), 1u);
}

TEST_F(DispatcherTest, AsynchronousArgumentErrorsAndFailuresRejectFromTheTask) {
  // sha256 is left out, so the call is rejected on its arguments and nothing is downloaded.
  auto missing = call("install_update", R"({"version":"1.0","url":"https://x/y.exe"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("`sha256`"), std::string::npos) << missing.error();

  // An exception leaving a body must still end in one rejection: the command's own prefix followed
  // by the text of what(). Without that the caller would wait forever or the pool thread would end
  // the program.
  ASSERT_TRUE(dispatcher.replace_body("qx_prepare_video", [](const Args&, const Invocation&) -> CallOutcome {
    throw std::runtime_error("worker lost");
  }));
  auto thrown = call("qx_prepare_video", R"({"path":"/v/a.ts"})");
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "视频处理任务异常：worker lost");
}

TEST_F(DispatcherTest, ResultShapesOfThisSubsystem) {
  auto dir = call("qx_app_dir", "{}");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir.value().is_string());

  auto config = call("qx_read_config", "{}");
  ASSERT_TRUE(config.ok());
  EXPECT_TRUE(config.value().is_null()) << "no configuration yet answers null";
  // The argument is text that itself holds JSON. After one decoding it is {"lanes":4}, and reading
  // must give back exactly that text, not a parsed object.
  ASSERT_TRUE(call("qx_write_config", R"({"json":"{\"lanes\":4}"})").ok());
  EXPECT_EQ(call("qx_read_config", "{}").value().text, R"({"lanes":4})");

  auto identity = call("qx_client_identity", "{}");
  ASSERT_TRUE(identity.ok());
  ASSERT_TRUE(identity.value().is_object());
  // Both the number of members and their order are fixed here, so adding or moving a field changes
  // the answer's shape and fails the test.
  ASSERT_EQ(identity.value().members.size(), 3u);
  EXPECT_EQ(identity.value().members[0].first, "clientId");
  EXPECT_EQ(identity.value().members[1].first, "deviceName");
  EXPECT_EQ(identity.value().find("deviceType")->text, "Quorvex");

  auto ip = call("qx_local_ip", "{}");
  ASSERT_TRUE(ip.ok());
  EXPECT_TRUE(ip.value().is_null());

  // The scheme decides before anything is opened, so this case starts no program on the test
  // machine.
  auto refused = call("qx_open_url", R"({"url":"file:///etc/passwd"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "只能打开以 http:// 或 https:// 开头的链接");
}

TEST_F(DispatcherTest, DevtoolsNeedsAWindowWithOneWebView) {
  // Without a window there is nothing to open the tools on, and with two web views the choice
  // would be ambiguous; only a count of one succeeds.
  EXPECT_FALSE(call("qx_open_devtools", "{}").ok());
  EXPECT_FALSE(call("qx_open_devtools", "{}", nullptr, std::make_shared<FakeWindow>(2)).ok());
  auto ok = call("qx_open_devtools", "{}", nullptr, std::make_shared<FakeWindow>(1));
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok.value().is_null());
}

TEST(ReplyTest, AnswersExactlyOnceAndRejectsWhenDropped) {
  std::vector<CallOutcome> got;
  {
    // The first answer wins: after resolve() the later reject() has no effect and does not reach
    // the callback.
    Reply r([&](CallOutcome o) { got.push_back(std::move(o)); });
    r.resolve(json::Value::from_int(1));
    r.reject("second");  // dropped
  }
  {
    // Destroying an unanswered Reply rejects it with "no answer", so a forgotten reply cannot
    // leave its caller waiting.
    Reply r([&](CallOutcome o) { got.push_back(std::move(o)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].ok());
  EXPECT_FALSE(got[1].ok());
  EXPECT_EQ(got[1].error(), "no answer");
}

TEST(TaskPoolTest, BlockedTasksDoNotHoldUpLaterOnesWhileThreadsRemain) {
  // The two blocked tasks occupy two of the three threads, which leaves one for the quick task.
  // With a pool of two the quick task would have to wait.
  TaskPool pool(3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  pool.spawn([released, &done] { released.wait_for(20s); ++done; });
  pool.spawn([released, &done] { released.wait_for(20s); ++done; });
  std::promise<void> quick;
  pool.spawn([&quick, &done] { ++done; quick.set_value(); });
  // This limit is shorter than the 20 seconds the blocked tasks may wait, so the check cannot pass
  // merely because they gave up.
  EXPECT_EQ(quick.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
}

}  // namespace
}  // namespace qx::desktop

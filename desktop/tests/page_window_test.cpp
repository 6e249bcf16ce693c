// The real window under a window manager: quorvex's page closes safely,
// minimises and maximises; the whole page with unsaved track changes holds
// the close until the user discards them.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/tests/page_reports.h"
#include "desktop/tests/test_support.h"
#include "desktop/tests/xdisplay.h"
#include "desktop/tests/xwm.h"
#include "json/json.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::Clock;
using test::Process;
using test::WindowManager;
using namespace std::chrono_literals;

const std::string kTitle = "Kelmora - Lapforge · Quorvex Quorvex";

class ManagedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.start()) GTEST_FAIL() << "no X server: " << x.error();
    wm = std::make_unique<WindowManager>(x);
    if (!wm->start()) GTEST_SKIP() << "no window manager on the test display: " << wm->error();
  }

  // Waits (bounded) until the condition holds.
  template <typename F>
  bool eventually(F done, std::chrono::seconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  json::Value next_report(Process& p) {
    if (auto r = test::report(p, 60s)) return *r;
    ADD_FAILURE() << "no report from the page; output:\n" << p.out() << "\nerrors:\n" << p.err();
    return json::Value::null_value();
  }

  test::XServer x;
  std::unique_ptr<WindowManager> wm;
  test::TempFolder local;
};

TEST_F(ManagedWindowTest, QuorvexMinimisesMaximisesAndClosesCleanly) {
  Process app;
  ASSERT_TRUE(app.start({QX_QUORVEX_BIN}, x.env({{"LOCALAPPDATA", local.path.string()}})));
  auto win = wm->find_client(kTitle, Clock::now() + 60s);
  ASSERT_TRUE(win) << "no window; errors:\n" << app.err();
  ASSERT_TRUE(eventually([&] { return x.colour_count(*win) >= 24; }, 60s)) << "the page never painted";
  fs::create_directories(QX_SCREENSHOT_DIR);
  EXPECT_TRUE(x.screenshot(*win, std::string(QX_SCREENSHOT_DIR) + "/quorvex-managed.png"));

  wm->request_maximize(*win);
  EXPECT_TRUE(eventually([&] {
    auto p = wm->placement(*win);
    return wm->maximized(*win) && p && p->width == 1600 && p->height == 1000;
  })) << "not maximised to the screen";

  wm->request_minimize(*win);
  EXPECT_TRUE(eventually([&] { return wm->iconic(*win); })) << "not minimised";

  // Nothing unsaved: the close goes through and the program ends with 0.
  x.request_close(*win);
  auto status = app.wait(Clock::now() + 30s);
  ASSERT_TRUE(status) << "still running after the close request";
  EXPECT_EQ(*status, 0) << app.err();
  EXPECT_FALSE(wm->exists(*win));
}

#ifdef QX_PAGE_TEST_DIR
TEST_F(ManagedWindowTest, UnsavedTrackChangesHoldTheCloseUntilDiscarded) {
  Process p;
  ASSERT_TRUE(p.start({QX_HARNESS_BIN, "/__pagetest/closing.html"},
                      x.env({{"LOCALAPPDATA", local.path.string()}, {"QX_PAGE_TEST_DIR", QX_PAGE_TEST_DIR}})));
  json::Value ready = next_report(p);
  ASSERT_EQ(at(ready, "event").text, "ready") << p.err();
  auto win = wm->find_client(kTitle, Clock::now() + 30s);
  ASSERT_TRUE(win);

  auto expect_asked = [&] {
    json::Value asked = next_report(p);
    EXPECT_EQ(at(asked, "event").text, "asked");
    EXPECT_EQ(at(asked, "title").text, "赛道设置还没保存");
    EXPECT_EQ(at(asked, "text").text, "窗口关闭后，这些未保存的赛道改动会丢失。");
    EXPECT_FALSE(p.wait(Clock::now() + 500ms)) << "the window closed with unsaved changes";
    EXPECT_TRUE(wm->exists(*win));
    return asked;
  };
  auto click = [&](const json::Value& point) {
    wm->click(*win, static_cast<int>(at(point, "x").number), static_cast<int>(at(point, "y").number));
  };

  // The page's own close button is refused and asks; a click beside the
  // dialog (on its backdrop) dismisses it and the window stays.
  const json::Value close_button = at(ready, "close");
  click(close_button);
  expect_asked();
  click(close_button);
  EXPECT_EQ(at(next_report(p), "event").text, "dismissed");
  EXPECT_FALSE(p.wait(Clock::now() + 500ms));

  // The window manager's close asks the same; "放弃改动" closes for good.
  x.request_close(*win);
  json::Value asked = expect_asked();
  fs::create_directories(QX_SCREENSHOT_DIR);
  EXPECT_TRUE(x.screenshot(*win, std::string(QX_SCREENSHOT_DIR) + "/quorvex-unsaved.png"));
  click(at(asked, "discard"));
  EXPECT_EQ(p.wait(Clock::now() + 30s), std::optional<int>(0)) << p.err();
  EXPECT_FALSE(wm->exists(*win));
}
#endif

}  // namespace
}  // namespace qx::desktop

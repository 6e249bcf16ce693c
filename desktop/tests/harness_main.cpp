// The program as built by build_desktop_app, with a few commands for the
// window tests and their pages served under "/__test/" beside the embedded
// page. It opens the page given as its first argument and prints what the
// page reports ("REPORT {json}") on standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "desktop/app.h"
#include "desktop/webview/assets.h"

namespace qx::desktop {
extern const EmbeddedAsset kTestPages[];
extern const size_t kTestPagesCount;
}  // namespace qx::desktop

using namespace qx::desktop;

int main(int argc, char** argv) {
  const std::string page = argc > 1 ? argv[1] : "/__test/bridge.html";
  auto app = build_desktop_app(process_env());
  using A = const Args&;
  using C = const Invocation&;
  app->dispatcher->add({"test_report", {ArgKey{"text"}}, Runs::main_thread,
                        [](A a, C) -> CallOutcome {
                          std::cout << "REPORT " << a.text("text") << std::endl;
                          return qx::json::Value::null_value();
                        },
                        {}});
  app->dispatcher->add({"test_asset_keys", {}, Runs::main_thread,
                        [](A, C) -> CallOutcome {
                          auto list = qx::json::Value::array();
                          for (const auto& k : page_asset_keys()) list.push(qx::json::Value::from_string(k));
                          return list;
                        },
                        {}});
  // Emits from a worker thread, as the update download does.
  app->dispatcher->add({"test_emit_async", {ArgKey{"event"}, ArgKey{"payload"}}, Runs::asynchronous,
                        [](A a, C call) -> CallOutcome {
                          call.app->emit(a.text("event"), qx::json::parse(a.text("payload")).value);
                          return qx::json::Value::null_value();
                        },
                        "test task failed: "});
  // Ends the program from a worker thread, as install_update does.
  app->dispatcher->add({"test_exit_async", {ArgKey{"status", ArgKind::unsigned_number}}, Runs::asynchronous,
                        [](A a, C call) -> CallOutcome {
                          call.app->exit(static_cast<int>(a.number("status")));
                          return qx::json::Value::null_value();
                        },
                        "test task failed: "});
  app->setup.config.windows.at(0).content = page;
  // Simulated cameras for the tests that need a capture picture on machines
  // without one.
  app->setup.config.windows.at(0).mock_capture_devices = std::getenv("QX_TEST_MOCK_CAPTURE") != nullptr;
  auto real = app->setup.assets;
  // Pages the page build makes for the window tests, from the folder named by
  // QX_PAGE_TEST_DIR, under "/__pagetest/" (plain names only).
  const char* page_tests = std::getenv("QX_PAGE_TEST_DIR");
  const std::string page_test_dir = page_tests ? page_tests : "";
  app->setup.assets = [real, page_test_dir](std::string_view key) -> std::optional<Asset> {
    if (key.starts_with("/__test/")) {
      // The policy pages run as the page itself does; the others keep
      // inline documents of their own.
      auto asset = find_asset(kTestPages, kTestPagesCount, key);
      if (asset && key.starts_with("/__test/policy")) asset->content_security_policy = kPageContentSecurityPolicy;
      return asset;
    }
    constexpr std::string_view kPageTests = "/__pagetest/";
    if (key.starts_with(kPageTests) && !page_test_dir.empty()) {
      const std::string name(key.substr(kPageTests.size()));
      if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) return std::nullopt;
      std::ifstream in(std::filesystem::path(page_test_dir) / name, std::ios::binary);
      if (!in) return std::nullopt;
      std::ostringstream bytes;
      bytes << in.rdbuf();
      return Asset{mime_for_path(key), bytes.str()};
    }
    return real(key);
  };
  auto status = run_webview_app(std::move(app->setup));
  if (!status) {
    std::cerr << "启动Quorvex失败：" << status.error() << std::endl;
    return 1;
  }
  std::cout << "EXIT " << status.value() << std::endl;
  std::fflush(nullptr);
  ::_exit(status.value());
}

#include "desktop/app.h"

#include <cstdio>

#include "desktop/app_config.h"
#include "desktop/bodies/data_store.h"
#include "desktop/webview/assets.h"
#include "desktop/webview/local_files.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/system.h"

namespace qx::desktop {

namespace {

// Enough for the four asynchronous commands overlapping many times over.
constexpr size_t kWorkerThreads = 8;
constexpr size_t kContextStack = 8u << 20;

[[noreturn]] void fatal_stop(std::string_view text) {
  platform::error_line("启动Quorvex失败：" + std::string(text));
  std::fflush(nullptr);
  platform::exit_now(1);
}

}  // namespace

std::unique_ptr<DesktopApp> build_desktop_app(const DesktopEnv& env) {
  auto app = std::make_unique<DesktopApp>();
  app->pool = std::make_unique<TaskPool>(kWorkerThreads);
  app->dispatcher = std::make_unique<Dispatcher>(*app->pool);
  // Video preparation reads only what the local-video route would serve.
  auto context = std::make_shared<CommandContext>(CommandContext{
      env, IdentitySources::system(),
      [](const std::filesystem::path& file) { return LocalFiles::process().allowed(file).has_value(); }});
  register_commands(*app->dispatcher, context);

  app->setup.config = app_config();
  app->setup.invoke = app->dispatcher->handler();
  app->setup.assets = [](std::string_view key) { return page_asset(key); };
  app->setup.rendering = render_setting(env);
  // Local storage persists below DataDir. Without a data folder nothing is
  // kept between runs.
  if (auto base = platform::local_app_data_dir(env.vars); base && base->is_absolute()) {
    app->setup.website_data_dir = platform::data_dir(env.vars) / "webview";
    keep_data_private(env, *app->setup.website_data_dir);
  }
  return app;
}

void run_app() {
  std::unique_ptr<DesktopApp> app;
  bool built = platform::run_on_thread(kContextStack, [&] { app = build_desktop_app(process_env()); });
  if (!built) fatal_stop("无法创建启动线程");
  if (!app) fatal_stop("无法建立应用上下文");
  auto status = run_webview_app(std::move(app->setup));
  if (!status) fatal_stop(status.error());
  // Tasks still running (a download) do not hold the program open.
  std::fflush(nullptr);
  platform::exit_now(status.value());
}

}  // namespace qx::desktop

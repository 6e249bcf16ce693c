// Application start-up: the program's command dispatcher, its embedded page
// and its configuration handed to the web-view framework, which creates the
// window and runs the event loop on the main thread for the rest of the
// program's life.
#pragma once

#include <memory>

#include "desktop/commands/commands.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/commands/task_pool.h"
#include "desktop/webview/webview.h"

namespace qx::desktop {

// Everything the framework is given, ready to run. The dispatcher answers
// the setup's invoke calls; it and the pool must live while the app runs.
struct DesktopApp {
  std::unique_ptr<TaskPool> pool;
  std::unique_ptr<Dispatcher> dispatcher;
  AppSetup setup;
};

// The program's own: every command, the embedded page, the configuration,
// local storage under DataDir.
std::unique_ptr<DesktopApp> build_desktop_app(const DesktopEnv& env);

// Builds the application (on a thread with an 8 MiB stack), runs it and ends
// the process with its status. A failure to start ends the program with
// "启动Quorvex失败：" and the framework's text on the error stream, status 1.
[[noreturn]] void run_app();

}  // namespace qx::desktop

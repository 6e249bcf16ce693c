/*
 * Delivers a call's outcome to its sink at most once; an empty sink_ marks a reply with nothing
 * left to answer.
 */
#include "desktop/webview/webview.h"

#include "platform/system.h"

namespace qx::desktop {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // Overwriting the sink would leave the call held here waiting, so it is rejected first.
    if (sink_) send(CallOutcome(Error{"no answer"}));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) send(CallOutcome(Error{"no answer"}));
}

void Reply::send(CallOutcome outcome) {
  if (!sink_) {
    platform::error_line("desktop: a call was answered twice; the second answer is dropped");
    return;
  }
  // Emptied before the call, so a sink that reaches this reply again finds it answered.
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(outcome));
}

}  // namespace qx::desktop

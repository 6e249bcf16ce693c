// The desktop command dispatcher: the page's calls by name, matched exactly
// against a table of commands, each with its argument keys and JSON types and
// whether it runs on the main thread or on the asynchronous runtime. Arguments
// are checked before any body runs: a missing required key or a value of the
// wrong JSON type, or a path holding NUL or a control character, rejects the
// call with a developer text naming the command and the key; an optional key
// that is absent or null counts as not given.
//
// Registration is open (add), so every subsystem plugs its bodies into the
// one table; the table itself is desktop/commands.cpp. The dispatcher keeps
// no state between calls and every call it takes is answered exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/bodies/data_store.h"
#include "desktop/commands/task_pool.h"
#include "desktop/webview/webview.h"
#include "json/json.h"

namespace qx::desktop {

// A path is text that names a file or folder: NUL and control characters in
// it are refused here, for every command, before any body sees it (a NUL
// would cut the name short where the system reads it).
enum class ArgKind { text, path, unsigned_number };

struct ArgKey {
  std::string key;  // the page's camelCase key
  ArgKind kind = ArgKind::text;
  bool optional = false;
};

enum class Runs { main_thread, asynchronous };

// The checked arguments of one call. Reading a key the command did not
// declare with that kind is a broken invariant.
class Args {
 public:
  // Text and path arguments alike.
  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  uint64_t number(std::string_view key) const;
  std::optional<uint64_t> optional_number(std::string_view key) const;

 private:
  friend Result<Args> read_args(const struct CommandEntry& entry, const json::Value& args);
  struct Entry {
    std::string key;
    ArgKind kind;
    bool given = false;
    std::string text;
    uint64_t number = 0;
  };
  const Entry& entry(std::string_view key, ArgKind kind) const;
  std::vector<Entry> entries_;
};

using CommandBody = std::function<CallOutcome(const Args& args, const Invocation& call)>;

struct CommandEntry {
  std::string name;
  std::vector<ArgKey> args;
  Runs runs = Runs::main_thread;
  CommandBody body;
  // Asynchronous commands: when the body ends abnormally (throws), the call
  // rejects with this text followed by the description.
  std::string failure_prefix;
};

class Dispatcher {
 public:
  // Asynchronous commands run on `pool`, which must outlive the dispatcher's
  // tasks.
  explicit Dispatcher(TaskPool& pool) : pool_(pool) {}

  // A name registered twice is a broken invariant.
  void add(CommandEntry entry);
  // Replaces the body of a registered command (tests, or a subsystem that
  // plugs in its own); only while no call runs. False for an unknown name.
  bool replace_body(std::string_view name, CommandBody body);

  // The invoke handler: false for a name outside the table.
  bool invoke(Invocation& call) const;
  InvokeHandler handler() const {
    return [this](Invocation& call) { return invoke(call); };
  }

  std::vector<std::string> names() const;
  const CommandEntry* find(std::string_view name) const;

 private:
  TaskPool& pool_;
  std::vector<std::shared_ptr<CommandEntry>> commands_;
};

// Reads the call's arguments against the entry; the error is the rejection.
Result<Args> read_args(const CommandEntry& entry, const json::Value& args);

// Outcomes of the usual body shapes.
// text → string, nothing → null, error → rejection.
CallOutcome reply_optional_text(Result<std::optional<std::string>> outcome);
CallOutcome text_outcome(Result<std::string> outcome);
CallOutcome null_outcome(Result<Done> outcome);

}  // namespace qx::desktop

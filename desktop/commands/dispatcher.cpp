/*
 * Checks a page's call against the command table, runs its body and answers it. Dispatcher::invoke
 * finds the entry by name and either runs it on the spot or moves the call into a task on the
 * pool. Both ways go through run_body, which has read_args turn the JSON arguments into an Args,
 * rejects the call if that fails, and otherwise sends what the body returns. Commands must be
 * added before they can be invoked, and bodies may read only the keys their entry declares.
 */
#include "desktop/commands/dispatcher.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "base/fatal.h"

namespace qx::desktop {

namespace {

std::string type_word(const json::Value& v) {
  switch (v.type) {
    case json::Type::null: return "null";
    case json::Type::boolean: return "a boolean";
    case json::Type::number: return "a number";
    case json::Type::string: return "a string";
    case json::Type::array: return "an array";
    case json::Type::object: return "an object";
  }
  return "a value";
}

// Accepts whole numbers from 0 up to, but not including, 2^64. A float of 3.0 gives 3, while 3.5,
// -1 and NaN give nothing. The upper bound is checked before the cast because converting a float
// that does not fit is undefined behaviour.
std::optional<uint64_t> as_unsigned(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  if (v.integer) {
    if (v.whole < 0) return std::nullopt;
    return static_cast<uint64_t>(v.whole);
  }
  // Larger whole numbers arrive as floats; fractions and negatives do not fit.
  if (!std::isfinite(v.number) || v.number < 0 || v.number != std::floor(v.number) ||
      v.number >= 18446744073709551616.0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(v.number);
}

std::string invalid(const CommandEntry& entry, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + entry.name + "`: " + std::string(why);
}

// An exception_ptr can't be inspected directly, so it is rethrown here to reach its text.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void run_body(const CommandEntry& entry, Invocation& call) {
  auto args = read_args(entry, call.args);
  if (!args) {
    call.reply.reject(args.error());
    return;
  }
  call.reply.send(entry.body(args.value(), call));
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xE5 would be -27, count as
    // below 0x20, and get every non-ASCII path refused.
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace

// The returned reference points into entries_, so it is valid only as long as this Args. A path
// may be read as text, but a number may not.
const Args::Entry& Args::entry(std::string_view key, ArgKind kind) const {
  for (const auto& e : entries_) {
    const bool as_text = kind == ArgKind::text && e.kind == ArgKind::path;
    if (e.key == key && (e.kind == kind || as_text)) return e;
  }
  QX_FATAL("command body reads an argument it did not declare: " + std::string(key));
}

const std::string& Args::text(std::string_view key) const {
  const Entry& e = entry(key, ArgKind::text);
  if (!e.given) QX_FATAL("optional argument read as required: " + std::string(key));
  return e.text;
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const Entry& e = entry(key, ArgKind::text);
  return e.given ? std::optional<std::string>(e.text) : std::nullopt;
}

uint64_t Args::number(std::string_view key) const {
  const Entry& e = entry(key, ArgKind::unsigned_number);
  if (!e.given) QX_FATAL("optional argument read as required: " + std::string(key));
  return e.number;
}

std::optional<uint64_t> Args::optional_number(std::string_view key) const {
  const Entry& e = entry(key, ArgKind::unsigned_number);
  return e.given ? std::optional<uint64_t>(e.number) : std::nullopt;
}

// Walks the declared keys rather than the page's, so extra keys are ignored. The first bad key in
// declaration order decides the error.
Result<Args> read_args(const CommandEntry& entry, const json::Value& args) {
  // A page that passes no argument object sends null or nothing.
  if (!args.is_null() && !args.is_object()) {
    return Error{"invalid args for command `" + entry.name + "`: expected an object, found " +
                 type_word(args)};
  }
  Args out;
  for (const ArgKey& a : entry.args) {
    Args::Entry e;
    e.key = a.key;
    e.kind = a.kind;
    const json::Value* v = args.is_object() ? args.find(a.key) : nullptr;
    if (!v || v->is_null()) {
      if (!a.optional) return Error{invalid(entry, a.key, "missing required key")};
    } else if (a.kind == ArgKind::text || a.kind == ArgKind::path) {
      if (!v->is_string()) return Error{invalid(entry, a.key, "expected a string, found " + type_word(*v))};
      if (a.kind == ArgKind::path && has_control_character(v->text)) {
        return Error{invalid(entry, a.key, "a path must not hold NUL or control characters")};
      }
      e.given = true;
      e.text = v->text;
    } else {
      auto n = as_unsigned(*v);
      if (!n) return Error{invalid(entry, a.key, "expected an unsigned whole number, found " + type_word(*v))};
      e.given = true;
      e.number = *n;
    }
    // Pushed even when an optional key was absent, with given still false. Without the entry,
    // optional_text and optional_number would end in the fatal error of entry().
    out.entries_.push_back(std::move(e));
  }
  return out;
}

void Dispatcher::add(CommandEntry entry) {
  if (find(entry.name)) QX_FATAL("desktop command registered twice: " + entry.name);
  if (!entry.body) QX_FATAL("desktop command without a body: " + entry.name);
  // Held by shared_ptr, so pointers handed out by find stay valid when the vector grows.
  commands_.push_back(std::make_shared<CommandEntry>(std::move(entry)));
}

bool Dispatcher::replace_body(std::string_view name, CommandBody body) {
  for (auto& c : commands_) {
    if (c->name == name) {
      c->body = std::move(body);
      return true;
    }
  }
  return false;
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c->name == name) return c.get();
  }
  return nullptr;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c->name);
  return out;
}

bool Dispatcher::invoke(Invocation& call) const {
  std::shared_ptr<CommandEntry> entry;
  for (const auto& c : commands_) {
    if (c->name == call.command) entry = c;  // byte for byte, case-sensitive
  }
  // The call is neither moved nor answered here, so the caller still has it to deal with.
  if (!entry) return false;
  if (entry->runs == Runs::main_thread) {
    run_body(*entry, call);
    return true;
  }
  // The task owns the whole call; the dispatcher keeps nothing of it. The
  // entry is shared so a task outlives a later replace_body safely.
  auto owned = std::make_shared<Invocation>(std::move(call));
  // std::function needs a copyable callable, so the lambda holds the call through a shared_ptr.
  pool_.spawn([entry, owned] {
    try {
      run_body(*entry, *owned);
    } catch (...) {
      // The exception may come after a reply went out, and a second answer must not follow.
      if (!owned->reply.answered()) owned->reply.reject(entry->failure_prefix + describe(std::current_exception()));
    }
  });
  return true;
}

// Keeps missing text apart from empty text: the page gets null for the first and "" for the
// second.
CallOutcome reply_optional_text(Result<std::optional<std::string>> outcome) {
  if (!outcome) return Error{outcome.error()};
  if (!outcome.value()) return json::Value::null_value();
  return json::Value::from_string(std::move(*outcome.value()));
}

CallOutcome text_outcome(Result<std::string> outcome) {
  if (!outcome) return Error{outcome.error()};
  return json::Value::from_string(std::move(outcome).value());
}

CallOutcome null_outcome(Result<Done> outcome) {
  if (!outcome) return Error{outcome.error()};
  return json::Value::null_value();
}

}  // namespace qx::desktop

// The project's one JSON value tree, reader and writer.
//
// The reader keeps what the track files and the update manifest rely on and
// common libraries drop: a number too large for a double (1e400) reads as a
// non-finite value instead of failing, and object members stay in document
// order with repeated keys kept, so a caller can both take the last one (as the
// page's reader does) and detect duplicates.
//
// The writer produces every document qx-cli writes: object keys in ascending
// byte order, two-space indentation, integers in plain decimal and every other
// number in the shortest round-trip float form (2.0, 1e+16, 1.5e-6, null when
// not finite), non-ASCII text unescaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::json {

enum class Type { null, boolean, number, string, array, object };

struct Value {
  Type type = Type::null;
  bool boolean = false;
  double number = 0;        // the value of a number (possibly inf or nan)
  bool integer = false;     // writer: print `whole` in plain decimal instead of `number`
  int64_t whole = 0;        // the integer written when `integer` is set
  std::string text;         // string value
  std::vector<Value> items; // array elements
  // Array elements when they are all numbers and the document was read with
  // ParseOptions::number_arrays (items is then empty); never set otherwise.
  std::vector<double> numbers;
  std::vector<std::pair<std::string, Value>> members;  // object members, document order

  // Declared here and defaulted after the class: clang with libstdc++ cannot
  // build an implicit constructor while the member pair's type is incomplete.
  Value();

  static Value null_value();
  static Value from_bool(bool b);
  static Value from_float(double d);   // written in the float form
  static Value from_int(int64_t i);    // written as an integer
  static Value from_string(std::string s);
  static Value array();
  static Value object();

  bool is_null() const { return type == Type::null; }
  bool is_bool() const { return type == Type::boolean; }
  bool is_number() const { return type == Type::number; }
  bool is_string() const { return type == Type::string; }
  bool is_array() const { return type == Type::array; }
  bool is_object() const { return type == Type::object; }

  // Object member lookup: the last member with that key, or nullptr.
  const Value* find(std::string_view key) const;
  // Object: sets key (replacing every earlier member of that key) and returns it.
  Value& set(std::string key, Value v);
  // Array append.
  Value& push(Value v);
  // Whether this object, or any object below it, repeats a key.
  bool has_duplicate_keys() const;
};

inline Value::Value() = default;
inline Value Value::null_value() { return Value(); }

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr size_t kMaxDepth = 512;

struct ParseError {
  std::string message;  // English description for developers
  size_t offset = 0;    // byte offset of the fault
};

struct ParseResult {
  bool ok = false;
  Value value;
  ParseError error;
};

// Parses one JSON document (RFC 8259; a UTF-8 byte order mark is skipped,
// trailing white space allowed, nothing else after the value). Nesting is
// bounded (kMaxDepth), so hostile input cannot exhaust the stack. Strings come
// out as valid UTF-8: raw bytes that are not UTF-8 and lone \u surrogates
// become U+FFFD. A number literal without fraction or exponent that fits int64
// also sets `integer` and `whole` ("-0" does not, to keep its sign); a number
// beyond the double range reads as +-inf, one below it as a signed zero.
ParseResult parse(std::string_view text);

struct ParseOptions {
  // A non-empty array of numbers alone keeps their values in `numbers` rather
  // than one Value each (whether each was written as an integer is not kept).
  // The track files' sample grids are most of their bytes; read this way they
  // take a fraction of the memory and, in a large document, several threads.
  bool number_arrays = false;
  unsigned threads = 1;  // at most, for the number arrays of a large document
};
// As parse, with the options. Whatever the options, the same text gives the
// same values and the same error.
ParseResult parse(std::string_view text, const ParseOptions& options);

// Pretty form described above, no line break after the last brace. Of a
// repeated key the last member is written; text bytes that are not UTF-8 are
// written as U+FFFD; an array's `numbers` follow its items in the float form.
std::string write_pretty(const Value& v);
// A text as one JSON string, quotes included, escaped as write_pretty does.
std::string quoted(std::string_view text);
// The float form alone (shared by writers of other text forms).
std::string format_float(double d);

}  // namespace qx::json

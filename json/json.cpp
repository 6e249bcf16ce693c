// Value constructors and the object helpers. Objects are plain member lists in
// document order; lookups scan from the back so a repeated key lets the last
// one win, as the browser's JSON.parse does.
#include "json/json.h"

#include <algorithm>

namespace qx::json {

Value Value::from_bool(bool b) {
  Value v;
  v.type = Type::boolean;
  v.boolean = b;
  return v;
}

Value Value::from_float(double d) {
  Value v;
  v.type = Type::number;
  v.number = d;
  return v;
}

Value Value::from_int(int64_t i) {
  Value v;
  v.type = Type::number;
  v.number = static_cast<double>(i);
  v.integer = true;
  v.whole = i;
  return v;
}

Value Value::from_string(std::string s) {
  Value v;
  v.type = Type::string;
  v.text = std::move(s);
  return v;
}

Value Value::array() {
  Value v;
  v.type = Type::array;
  return v;
}

Value Value::object() {
  Value v;
  v.type = Type::object;
  return v;
}

const Value* Value::find(std::string_view key) const {
  if (type != Type::object) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value& Value::set(std::string key, Value v) {
  type = Type::object;
  // The first member of that key takes the new value in its place (so the
  // member order stays as built); later repeats are dropped.
  auto first = std::find_if(members.begin(), members.end(),
                            [&](const auto& m) { return m.first == key; });
  if (first == members.end()) {
    members.emplace_back(std::move(key), std::move(v));
    return members.back().second;
  }
  size_t index = static_cast<size_t>(first - members.begin());
  members.erase(std::remove_if(first + 1, members.end(),
                               [&](const auto& m) { return m.first == key; }),
                members.end());
  members[index].second = std::move(v);
  return members[index].second;
}

Value& Value::push(Value v) {
  type = Type::array;
  items.push_back(std::move(v));
  return items.back();
}

bool Value::has_duplicate_keys() const {
  if (type == Type::array) {
    return std::any_of(items.begin(), items.end(),
                       [](const Value& item) { return item.has_duplicate_keys(); });
  }
  if (type != Type::object) return false;
  std::vector<std::string_view> keys;
  keys.reserve(members.size());
  for (const auto& m : members) {
    if (m.second.has_duplicate_keys()) return true;
    keys.push_back(m.first);
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

}  // namespace qx::json

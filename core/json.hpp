#pragma once
// JSON values, the strict reader and the standard writer (the output of
// JSON.stringify(value, null, 2)). Objects are OrderedMaps, so members follow the JavaScript
// own-property order; numbers are doubles, as in JavaScript.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ordered_map.hpp"

namespace quillet {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = OrderedMap<JsonValue>;

// Holds an object out of line, so that a JsonValue stays small (most values are strings) while
// keeping value semantics.
template <class T>
class JsonBox {
 public:
  JsonBox() : p_(std::make_unique<T>()) {}
  explicit JsonBox(T v) : p_(std::make_unique<T>(std::move(v))) {}
  JsonBox(const JsonBox& o) : p_(std::make_unique<T>(*o.p_)) {}
  JsonBox(JsonBox&&) noexcept = default;
  JsonBox& operator=(const JsonBox& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  JsonBox& operator=(JsonBox&&) noexcept = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  bool operator==(const JsonBox& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

class JsonValue {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  JsonValue() : v_(nullptr) {}
  JsonValue(std::nullptr_t) : v_(nullptr) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(int i) : v_(static_cast<double>(i)) {}
  JsonValue(long i) : v_(static_cast<double>(i)) {}
  JsonValue(long long i) : v_(static_cast<double>(i)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(JsonBox<JsonObject>(std::move(o))) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  bool asBool() const { return std::get<bool>(v_); }
  double asNumber() const { return std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  std::string& asString() { return std::get<std::string>(v_); }
  const JsonArray& asArray() const { return std::get<JsonArray>(v_); }
  JsonArray& asArray() { return std::get<JsonArray>(v_); }
  const JsonObject& asObject() const { return *std::get<JsonBox<JsonObject>>(v_); }
  JsonObject& asObject() { return *std::get<JsonBox<JsonObject>>(v_); }

  // True only for the boolean true (a string "true" is not true).
  bool isTrue() const { return isBool() && asBool(); }

  bool operator==(const JsonValue& o) const { return v_ == o.v_; }
  bool operator!=(const JsonValue& o) const { return !(v_ == o.v_); }

 private:
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonBox<JsonObject>> v_;
};

// A rejected JSON text. `message()` is worded as Node's JSON.parse words it, with the position in
// UTF-16 code units and the 1-based line and column, e.g.
// "Expected ',' or '}' after property value in JSON at position 12 (line 2 column 5)".
class JsonError : public std::runtime_error {
 public:
  JsonError(const std::string& message, size_t position, size_t line, size_t column)
      : std::runtime_error(message), position(position), line(line), column(column) {}
  size_t position;  // UTF-16 code units from the start of the text
  size_t line;      // 1-based
  size_t column;    // 1-based, UTF-16 code units
};

// Strict RFC 8259 reader. Duplicate member names: the last value wins at the first position.
// Throws JsonError.
JsonValue readJson(std::string_view text);

// The text of a JSON string literal (quotes included) taken from a text the reader accepted;
// nothing when it is not one.
std::optional<std::string> decodeJsonStringLiteral(std::string_view literal);

// The standard writer: JSON.stringify(value, null, 2), without a final line feed.
std::string writeJson(const JsonValue& value);
// Appends the JSON string literal of `s` (minimal escapes, lone surrogates as \udxxx).
void appendJsonString(std::string& out, std::string_view s);
std::string jsonString(std::string_view s);
// Appends a null, boolean, number or string as the standard writer writes it (nothing for arrays
// and objects).
void appendJsonScalar(std::string& out, const JsonValue& value);
// ECMAScript Number::toString of a double ("1e+21", "1e-7", "0" for -0; NaN and infinities
// print as "null", as JSON.stringify writes them).
std::string formatJsonNumber(double d);
// String(value) in JavaScript terms: arrays joined with ",", objects "[object Object]".
std::string jsString(const JsonValue& value);

}  // namespace quillet

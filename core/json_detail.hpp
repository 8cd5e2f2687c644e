#pragma once
// Internals of the JSON reader, visible to its tests, its fuzz target and core/json_dom.hpp.
#include <cstddef>
#include <string_view>

#include "core/json.hpp"

namespace quillet::json_detail {

// Arrays and objects may nest at most this deep; an opening bracket one level deeper is rejected
// with "Nesting deeper than 1000 levels in JSON at position P". JsonValue destruction, comparison
// and copying recurse once per level, so the limit keeps every thread's stack safe.
inline constexpr size_t kMaxDepth = 1000;

// The reader without its simdjson fast path: our own scanner, which readJson falls back on when
// simdjson rejects a text or cannot represent it (integers beyond 64 bits, lone surrogate
// escapes, out-of-range numbers, deep nesting). It alone words the errors.
JsonValue readJsonScanner(std::string_view text);

// While one lives on a thread, JsonDocument holds no document for any text, so every reader takes
// its tree path: tests and fuzz targets compare the two paths with it.
class TreePathOnly {
 public:
  TreePathOnly();
  ~TreePathOnly();
  TreePathOnly(const TreePathOnly&) = delete;
  TreePathOnly& operator=(const TreePathOnly&) = delete;

 private:
  bool was_;
};

}  // namespace quillet::json_detail

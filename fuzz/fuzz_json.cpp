// The JSON reader either rejects a text with a JsonError or returns a value that the writer
// writes and the reader reads back unchanged. The simdjson path and our own scanner must agree
// on every text, errors included.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_detail.hpp"
#include "core/text.hpp"

using namespace quillet;

namespace {

// What reading the written text must give: non-finite numbers are written as null.
bool sameAfterWriting(const JsonValue& original, const JsonValue& reread) {
  if (original.isNumber() && !std::isfinite(original.asNumber())) return reread.isNull();
  if (original.type() != reread.type()) return false;
  if (original.isArray()) {
    const JsonArray &a = original.asArray(), &b = reread.asArray();
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!sameAfterWriting(a[i], b[i])) return false;
    return true;
  }
  if (original.isObject()) {
    const JsonObject &a = original.asObject(), &b = reread.asObject();
    if (a.keys() != b.keys()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!sameAfterWriting(a.valueAt(i), b.valueAt(i))) return false;
    return true;
  }
  return original == reread;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<JsonValue> fast, scanned;
  std::optional<JsonError> fastError, scanError;
  try {
    fast = readJson(text);
  } catch (const JsonError& e) {
    fastError = e;
  }
  try {
    scanned = json_detail::readJsonScanner(text);
  } catch (const JsonError& e) {
    scanError = e;
  }
  check(fast.has_value() == scanned.has_value());
  if (!fast) {
    std::string message = fastError->what();
    check(message == scanError->what());
    check(fastError->position <= utf16Length(text));
    check(endsWith(message, " (line " + std::to_string(fastError->line) + " column " + std::to_string(fastError->column) + ")"));
    return 0;
  }
  check(*fast == *scanned);
  std::string written = writeJson(*fast);
  check(!firstInvalidUtf8(written));
  JsonValue again = readJson(written);
  check(sameAfterWriting(*fast, again));
  check(writeJson(again) == written);
  (void)jsString(*fast);
  return 0;
}

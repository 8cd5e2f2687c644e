// The YAML reader either refuses a text with a YamlError or returns a value that the writer writes
// and the reader reads back unchanged (inside a mapping: a string alone at the top level is
// written as JavaScript writers write it, and some such texts read back differently there).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/text.hpp"
#include "project/yaml.hpp"

using namespace quillet;

namespace {

bool same(const JsonValue& a, const JsonValue& b) {
  if (a.type() != b.type()) return false;
  if (a.isNumber()) {
    double x = a.asNumber(), y = b.asNumber();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
  }
  if (a.isArray()) {
    const JsonArray &p = a.asArray(), &q = b.asArray();
    if (p.size() != q.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (!same(p[i], q[i])) return false;
    return true;
  }
  if (a.isObject()) {
    const JsonObject &p = a.asObject(), &q = b.asObject();
    if (p.keys() != q.keys()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (!same(p.valueAt(i), q.valueAt(i))) return false;
    return true;
  }
  return a == b;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  YamlLimits limits;
  limits.maxNodes = 100000;
  limits.maxDepth = 200;
  JsonValue value;
  try {
    value = parseYaml(text, limits);
  } catch (const YamlError& e) {
    std::string_view message = e.what();
    check(!message.empty());
    return 0;
  }
  JsonObject wrapped;
  wrapped.set("v", value);
  for (int width : {120, 40}) {
    std::string written = dumpYaml(wrapped, width);
    check(!written.empty() && written.back() == '\n');
    check(fromUtf16(toUtf16(written)) == written);  // well-formed (lone surrogates allowed)
    YamlLimits wide;
    wide.maxNodes = SIZE_MAX;
    wide.maxDepth = 1000;
    JsonValue again = parseYaml(written, wide);
    check(same(JsonValue(wrapped), again));
    if (!value.isString()) check(same(value, parseYaml(dumpYaml(value, width), wide)));
  }
  return 0;
}

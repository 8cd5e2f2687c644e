// The YAML writer matches js-yaml 4's dump byte for byte, and the reader gives the values
// js-yaml's load gives (or fails where it fails), on the shared corpus in tests/fixtures/yaml.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "project/yaml.hpp"
#include "tests/support/files.hpp"

using namespace quillet;

namespace {

// A text that tells apart what JSON does not: NaN, infinities and -0 (same shape as the
// generator's).
std::string canon(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::Null:
      return "null";
    case JsonValue::Type::Bool:
      return v.asBool() ? "true" : "false";
    case JsonValue::Type::Number:
      if (v.asNumber() == 0 && std::signbit(v.asNumber())) return "-0";
      return jsString(v);
    case JsonValue::Type::String:
      return jsonString(v.asString());
    case JsonValue::Type::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.asArray().size(); ++i) out += (i ? "," : "") + canon(v.asArray()[i]);
      return out + "]";
    }
    case JsonValue::Type::Object: {
      std::string out = "{";
      const JsonObject& o = v.asObject();
      for (size_t i = 0; i < o.size(); ++i) out += (i ? "," : "") + jsonString(o.keyAt(i)) + ":" + canon(o.valueAt(i));
      return out + "}";
    }
  }
  return "?";
}

JsonValue oracle(const std::string& name) {
  const std::string path = std::string(QUILLET_ORACLE_OUT) + "/" + name;
  EXPECT_TRUE(std::filesystem::exists(path)) << "run the oracles first (ctest runs oracles.generate)";
  return test::readJsonFile(path);
}

// The value a dump case stands for: numbers travel as their JavaScript text.
JsonValue caseValue(const JsonObject& c) {
  if (const JsonValue* n = c.find("number")) {
    JsonValue x(std::strtod(n->asString().c_str(), nullptr));
    if (c.at("value").isNull()) return x;
    JsonObject wrapped;
    wrapped.set("n", x);
    wrapped.set("list", JsonArray{x});
    return wrapped;
  }
  return c.at("value");
}

}  // namespace

TEST(YamlOracle, DumpMatchesJsYamlByteForByte) {
  JsonValue cases = oracle("yaml-dump.json");
  ASSERT_TRUE(cases.isArray());
  size_t failures = 0;
  for (const JsonValue& item : cases.asArray()) {
    const JsonObject& c = item.asObject();
    JsonValue value = caseValue(c);
    int width = static_cast<int>(c.at("width").asNumber());
    std::string got = dumpYaml(value, width);
    const std::string& want = c.at("dump").asString();
    if (got != want && ++failures <= 20)
      ADD_FAILURE() << "value " << canon(value) << " width " << width << "\nwant:\n" << want << "got:\n" << got;
  }
  EXPECT_EQ(failures, 0u) << "of " << cases.asArray().size() << " cases";
  EXPECT_GT(cases.asArray().size(), 1000u);
}

// Every written value reads back unchanged, except where js-yaml's own reading of its text differs
// (only ever for a string written alone at the top level; the load test covers those texts).
TEST(YamlOracle, DumpReadsBackAsTheSameValue) {
  JsonValue cases = oracle("yaml-dump.json");
  size_t failures = 0;
  for (const JsonValue& item : cases.asArray()) {
    const JsonObject& c = item.asObject();
    JsonValue value = caseValue(c);
    if (!c.at("roundTrips").isTrue()) {
      EXPECT_TRUE(value.isString()) << canon(value);
      continue;
    }
    int width = static_cast<int>(c.at("width").asNumber());
    std::string text = dumpYaml(value, width);
    std::string got;
    try {
      got = canon(parseYaml(text));
    } catch (const YamlError& e) {
      got = std::string("error: ") + e.what();
    }
    if (got != canon(value) && ++failures <= 20)
      ADD_FAILURE() << "text:\n" << text << "want " << canon(value) << "\ngot  " << got;
  }
  EXPECT_EQ(failures, 0u);
}

// Where we read as YAML says and js-yaml does not: valid texts it refuses, and quoted scalars
// folded over lines, where it keeps the white space before a line break. And one text we refuse:
// a top-level block scalar indented by one column followed by lines at column 0 (libfyaml ends
// the scalar there). "error" stands for a refusal.
const std::pair<const char*, const char*> kKnownDivergences[] = {
    {": a\n", R"({"null":"a"})"},                  // an empty key
    {"&k key: value\n", R"({"key":"value"})"},     // an anchor on the first implicit key
    {"%bad\n", "null"},                             // an unknown directive without "---"
    {"'a   \n  b'", R"("a b")"},
    {"'  \n  x'", R"(" x")"},
    {"--- |1-\n `l.eat\nde# Pr\n ", "error"},
};

TEST(YamlOracle, LoadMatchesJsYaml) {
  JsonValue cases = oracle("yaml-parse.json");
  size_t failures = 0, compared = 0;
  for (const JsonValue& item : cases.asArray()) {
    const JsonObject& c = item.asObject();
    if (c.contains("skip")) continue;  // a Date or a cyclic value in JavaScript: not modelled
    const std::string& text = c.at("text").asString();
    bool divergence = false;
    for (const auto& [known, value] : kKnownDivergences) {
      if (text != known) continue;
      divergence = true;
      std::string ours = "error";
      try {
        ours = canon(parseYaml(text));
      } catch (const YamlError&) {
      }
      EXPECT_EQ(ours, value) << text;
      EXPECT_TRUE(!c.at("ok").isTrue() || c.at("value").asString() != ours) << text << ": js-yaml now agrees";
    }
    if (divergence) continue;
    std::string got;
    bool ok = true;
    try {
      got = canon(parseYaml(text));
    } catch (const YamlError& e) {
      ok = false;
      got = e.what();
    }
    ++compared;
    bool wantOk = c.at("ok").isTrue();
    if (wantOk != ok || (ok && got != c.at("value").asString())) {
      if (++failures <= 400)
        ADD_FAILURE() << "text: " << jsonString(text) << "\nwant "
                      << (wantOk ? c.at("value").asString() : "error: " + c.at("error").asString()) << "\ngot  "
                      << (ok ? got : "error: " + got);
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << compared;
  EXPECT_GT(compared, 1000u);
}

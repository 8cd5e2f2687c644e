// The JSON formats build their model straight from simdjson's document and fall back on a JSON
// value tree for what the document path does not take (repeated names, texts simdjson rejects,
// deep nesting). Both paths must give the same model, or the same error, for every text.
#include <gtest/gtest.h>

#include <string>

#include "core/json_detail.hpp"
#include "formats/registry.hpp"

using namespace quillet;

namespace {

struct Outcome {
  LocaleFile file;
  std::string error;
};

Outcome parse(const FormatAdapter& adapter, const std::string& text, const char* fileName) {
  Outcome out;
  try {
    out.file = adapter.parse(text, fileName);
  } catch (const FormatError& e) {
    out.error = e.what();
  }
  return out;
}

void expectSameOnBothPaths(const FormatAdapter& adapter, const std::string& text, const char* fileName) {
  SCOPED_TRACE(text.size() < 200 ? text : text.substr(0, 200));
  Outcome fast = parse(adapter, text, fileName);
  Outcome tree;
  {
    json_detail::TreePathOnly treePath;
    tree = parse(adapter, text, fileName);
  }
  EXPECT_EQ(fast.error, tree.error);
  EXPECT_TRUE(fast.file == tree.file);
  EXPECT_EQ(fast.file.keyOrder, tree.file.keyOrder);
  EXPECT_EQ(fast.file.entries.keys(), tree.file.entries.keys());
}

std::string nested(size_t depth, const std::string& inner) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += "}";
  return s;
}

TEST(JsonPaths, ArbModelIsTheSameOnBothPaths) {
  const std::string cases[] = {
      R"j({"@@locale": "de", "hello": "Hallo", "@hello": {"description": "greeting", "x-max-length": 0}})j",
      // Repeated names: the last value at the first place.
      R"j({"a": "1", "b": "2", "a": 3})j",
      R"j({"@a": {"description": "x"}, "a": "1", "@a": {"x-guarded": true}})j",
      // Canonical array indices come first, in numeric order; "01" is not one.
      R"j({"b": "x", "10": "ten", "2": "two", "@2": {"description": "d"}, "01": "z", "@@x": "y"})j",
      // Values held verbatim, and blank lines.
      "{\n  \"n\": -0,\n\n  \"big\": 123456789012345678901234567890,\n  \"arr\": [1, {\"x\": null}],\n\n\n  \"@n\": 5,\n  \"@@g\": {\"k\": 1}\n}",
      // A plural message beside metadata naming its own variable.
      R"j({"p": "{n, plural, one{# item} other{# items}}", "@p": {"x-icu-variable": "m", "description": "d"}})j",
      R"j({"@p": {"x-icu-variable": "m"}, "p": "{n, plural, one{# item} other{# items}}"})j",
      // Escapes, a lone surrogate (simdjson rejects it), non-ASCII names.
      R"j({"k\u00e9y": "caf\u00e9 \"q\"", "s": "\ud800", "é": "\n"})j",
      R"j({"@@locale": 5, "@@last_modified": "2026"})j",
      // Not an object, and not JSON.
      R"j(["a"])j",
      R"j({"a": "1",})j",
      "{\"a\": \"\xff\"}",
      nested(999, "\"deep\""),
      nested(1000, "\"too deep\""),
      "{\"@m\": " + nested(998, "1") + ", \"m\": \"x\"}",
      "{\"@m\": " + nested(999, "1") + ", \"m\": \"x\"}",
  };
  for (bool escaping : {false, true})
    for (const auto& text : cases) expectSameOnBothPaths(formatRegistry().adapterFor("arb", std::nullopt, escaping), text, "app_en.arb");
}

TEST(JsonPaths, I18nextModelIsTheSameOnBothPaths) {
  const std::string cases[] = {
      R"j({"a": {"b": "1", "c": {"d": "2"}}, "e": "3"})j",
      // Repeated names at the top and inside: the last value wins whole.
      R"j({"a": {"x": "1"}, "b": "2", "a": {"y": "3"}})j",
      R"j({"a": {"x": "1", "y": "2", "x": "3"}})j",
      // A flat key met twice, nested and dotted.
      R"j({"a.b": "dotted", "a": {"b": "nested"}, "a": {"c": "x"}})j",
      R"j({"a": {"b": ""}, "a.b": "dotted"})j",
      // Array indices first inside every object.
      R"j({"errors": {"500": "server", "404": "missing", "x": "y", "0": "zero"}, "7": "seven"})j",
      // Plurals, verbatim values, empty objects.
      R"j({"item_one": "one", "item_other": "many", "Item_Few": "few", "n": 1.5e300, "t": true, "z": null, "o": {}, "l": [1, "2"]})j",
      R"j({"k": {"one": "a", "other": "b"}, "k.few": "c", "m(ordinal)": {"one": "x"}})j",
      R"j({"s": "\ud83d\ude00 \udc00", "e": "\u0000"})j",
      R"j("not an object")j",
      R"j({"a": })j",
      nested(999, "\"deep\""),
      nested(1000, "\"too deep\""),
      nested(998, "[1]"),
      nested(999, "[1]"),
  };
  for (const char* dialect : {"", "slang"})
    for (const auto& text : cases) {
      const auto& adapter = formatRegistry().adapterFor(
          "i18next-json", *dialect ? std::optional<std::string>(dialect) : std::nullopt);
      expectSameOnBothPaths(adapter, text, "locales/en/translation.json");
    }
}

}  // namespace

// Large, deep and damaged inputs: the reader and writer must answer without crashing, hanging or
// exhausting the stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_detail.hpp"

using namespace quillet;

namespace {

using Reader = JsonValue (*)(std::string_view);
JsonValue scannerOnly(std::string_view text) { return json_detail::readJsonScanner(text); }
const std::pair<const char*, Reader> kReaders[] = {{"readJson", readJson}, {"scanner", scannerOnly}};

std::string errorOf(Reader read, std::string_view text) {
  try {
    read(text);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "accepted";
}

std::string nestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// Runs `body` on a thread with a small stack.
void onSmallStack(size_t bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

TEST(JsonLimits, FiftyMegabyteString) {
  const size_t n = 50u << 20;
  std::string text = "\"" + std::string(n, 'a') + "\"";
  JsonValue v = readJson(text);
  ASSERT_EQ(v.asString().size(), n);
  EXPECT_EQ(writeJson(v).size(), n + 2);

  // A lone surrogate escape sends the same text through the scanner.
  text.insert(text.size() - 1, "\\ud800");
  for (auto [name, read] : kReaders) {
    JsonValue s = read(text);
    EXPECT_EQ(s.asString().size(), n + 3) << name;
    EXPECT_EQ(s.asString().substr(n), "\xED\xA0\x80") << name;
  }

  // Errors in a rejected text are worded by the scanner whichever reader is called.
  // Non-ASCII text is validated as it is scanned; positions count UTF-16 units.
  std::string wide = "\xF0\x9F\x98\x80";
  while (wide.size() < n) wide += wide;
  EXPECT_EQ(errorOf(readJson, "[\"" + wide + "\xC3\"]"),
            "Invalid UTF-8 byte sequence in JSON at position " + std::to_string(2 + wide.size() / 2) + " (line 1 column " +
                std::to_string(3 + wide.size() / 2) + ")");
  EXPECT_EQ(errorOf(readJson, "\"" + std::string(n, 'b')),
            "Unterminated string in JSON at position " + std::to_string(n + 1) + " (line 1 column " + std::to_string(n + 2) + ")");
}

TEST(JsonLimits, HugeNumbersRoundAsJavaScript) {
  const size_t n = 1u << 20;
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"1" + std::string(n, '0'), HUGE_VAL},
      {"-1" + std::string(n, '0'), -HUGE_VAL},
      {"0." + std::string(n, '0') + "1", 0.0},
      {"1" + std::string(n, '0') + "e-" + std::to_string(n), 1.0},
      {"0." + std::string(n, '0') + "15e" + std::to_string(n + 1), 1.5},
      {"1e99999999999999999999999", HUGE_VAL},
      {"-1e-99999999999999999999999", -0.0},
  };
  for (auto [name, read] : kReaders) {
    for (const auto& c : cases) {
      double d = read(c.text).asNumber();
      EXPECT_EQ(d, c.value) << name << " " << c.text.substr(0, 40);
      EXPECT_EQ(std::signbit(d), std::signbit(c.value)) << name << " " << c.text.substr(0, 40);
    }
  }
}

TEST(JsonLimits, NestingBeyondTheLimitIsAPositionedError) {
  const size_t limit = json_detail::kMaxDepth;
  ASSERT_EQ(limit, 1000u);
  for (auto [name, read] : kReaders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf(read, nestedArrays(10000)), "Nesting deeper than 1000 levels in JSON at position 1000 (line 1 column 1001)");
    EXPECT_EQ(errorOf(read, nestedObjects(10000)), "Nesting deeper than 1000 levels in JSON at position 5000 (line 1 column 5001)");
    // simdjson itself allows 1024 levels: the limit must hold on that path too.
    for (size_t depth : {limit + 1, size_t(1024), size_t(1025)})
      EXPECT_EQ(errorOf(read, nestedArrays(depth)), "Nesting deeper than 1000 levels in JSON at position 1000 (line 1 column 1001)");
    // An empty container one level too deep counts too.
    EXPECT_NE(errorOf(read, std::string(limit, '[') + "{}" + std::string(limit, ']')).find("Nesting deeper"), std::string::npos);
    // Truncated deep input, and an error met before the limit is reached.
    EXPECT_EQ(errorOf(read, std::string(10000, '[')), "Nesting deeper than 1000 levels in JSON at position 1000 (line 1 column 1001)");
    EXPECT_EQ(errorOf(read, std::string(limit, '[')), "Unexpected end of JSON input (line 1 column 1001)");
    EXPECT_EQ(errorOf(read, std::string(500, '[') + "x" + std::string(10000, '[')).substr(0, 31), "Unexpected token 'x', ...\"[[[[[");
  }
}

TEST(JsonLimits, DeepestAllowedValuesAreReadAndWrittenWithoutRecursion) {
  const size_t limit = json_detail::kMaxDepth;
  struct Result {
    JsonValue value;
    std::string written, asString;
  };
  std::vector<Result> results;
  // The readers, the writer and String() walk with explicit stacks: 256 KiB, below every
  // platform's default thread stack, is plenty even in a sanitized debug build.
  onSmallStack(256 << 10, [&] {
    for (auto [name, read] : kReaders) {
      for (const std::string& text : {nestedArrays(limit), nestedObjects(limit)}) {
        JsonValue v = read(text);
        std::string written = writeJson(v);
        std::string asString = jsString(v);
        results.push_back(Result{std::move(v), std::move(written), std::move(asString)});
      }
    }
  });
  // JsonValue's own destructor, copy and comparison recurse once per level; the limit bounds
  // them (about 100 KiB in an optimized build, 2 MiB with sanitizers), so they run here.
  ASSERT_EQ(results.size(), 4u);
  for (size_t i = 0; i < results.size(); ++i) {
    bool arrays = i % 2 == 0;
    EXPECT_EQ(results[i].written.size(), arrays ? limit * limit * 2 : (limit + 1) * (limit + 1) * 2 + limit * 5 - 1);
    EXPECT_TRUE(readJson(results[i].written) == results[i].value);
    EXPECT_EQ(results[i].asString, arrays ? "" : "[object Object]");
  }
}

TEST(JsonLimits, EveryPrefixOfADocumentIsRejectedCleanly) {
  std::string doc = R"({"a": [1, -2.5e-3, {"b": "x\u00e9\ud83d\ude00\n"}], "c": null, "d": true, "e": false, "f": {}})";
  ASSERT_TRUE(readJson(doc).isObject());
  for (size_t i = 0; i < doc.size(); ++i) {
    for (auto [name, read] : kReaders) {
      std::string error = errorOf(read, std::string_view(doc).substr(0, i));
      EXPECT_NE(error, "accepted") << name << " " << i;
      EXPECT_NE(error.find(" (line 1 column "), std::string::npos) << error;
    }
  }
}

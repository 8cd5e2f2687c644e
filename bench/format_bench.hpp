#pragma once
// Plumbing shared by the format benchmarks. Each measure runs one body over the bytes of one
// generated text and is named "<label>/<measure>", so bench/report.mjs can set it beside the floor
// of its format (the underlying parser alone reading the same bytes).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <simdjson.h>

#include <functional>
#include <memory>
#include <string>

#include "core/model.hpp"

namespace quillet::bench {

using Text = const std::string& (*)();

// Registers "<label>/<measure>". `setup(text)` runs once and returns the body timed per iteration.
template <class Setup>
void add(const std::string& label, const std::string& measure, Text text, Setup setup) {
  benchmark::RegisterBenchmark((label + "/" + measure).c_str(), [text, setup](benchmark::State& state) {
    const std::string& t = text();
    auto body = setup(t);
    for (auto _ : state) body();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  })->Unit(benchmark::kMillisecond);
}

inline void addSimdjsonFloor(const std::string& label, Text text) {
  add(label, "floor", text, [](const std::string& t) {
    auto parser = std::make_shared<simdjson::dom::parser>();
    auto padded = std::make_shared<simdjson::padded_string>(t);
    return [parser, padded] { benchmark::DoNotOptimize(parser->parse(*padded).error()); };
  });
}

inline void addLibxmlFloor(const std::string& label, Text text) {
  add(label, "floor", text, [](const std::string& t) {
    return [&t] {
      xmlDocPtr doc = xmlReadMemory(t.data(), static_cast<int>(t.size()), nullptr, nullptr, XML_PARSE_NONET);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    };
  });
}

// "parse", "serialize" (of the file as read, after `edit`) and "parse+serialize" of a one-locale
// adapter.
inline void addAdapter(const std::string& label, Text text, const FormatAdapter& adapter, std::string fileName,
                       std::function<void(LocaleFile&)> edit = {}) {
  add(label, "parse", text, [&adapter, fileName](const std::string& t) {
    return [&adapter, &t, fileName] { benchmark::DoNotOptimize(adapter.parse(t, fileName).entries.size()); };
  });
  add(label, "serialize", text, [&adapter, fileName, edit](const std::string& t) {
    auto file = std::make_shared<LocaleFile>(adapter.parse(t, fileName));
    if (edit) edit(*file);
    return [&adapter, file] { benchmark::DoNotOptimize(adapter.serialize(*file).size()); };
  });
  add(label, "parse+serialize", text, [&adapter, fileName](const std::string& t) {
    return [&adapter, &t, fileName] { benchmark::DoNotOptimize(adapter.serialize(adapter.parse(t, fileName)).size()); };
  });
}

}  // namespace quillet::bench

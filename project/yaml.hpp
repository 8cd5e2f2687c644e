#pragma once
// YAML 1.2 reading (libfyaml) into the same values JSON uses, and writing in the style of a
// JavaScript YAML 1.2 dumper (block style, line width 120, quoting of strings that would read back
// as another type). Keys of mappings are strings, as in a JavaScript object.
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quillet {

class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct YamlLimits {
  // Alias expansion is bounded: a document whose aliases would expand past this many nodes is
  // refused (a "billion laughs" file must not exhaust memory).
  size_t maxNodes = 1'000'000;
  int maxDepth = 1000;
};

// Parses one YAML document (YAML 1.2 core schema: `on`/`yes` are strings; null, true/false,
// integers, floats as in the core schema). An empty document gives null. Throws YamlError with
// a message ending " (line L, column C)" for invalid text.
JsonValue parseYaml(std::string_view text, const YamlLimits& limits = {});

// The YAML text of a value, ending with a line feed ("{}\n" for an empty mapping).
std::string dumpYaml(const JsonValue& value, int lineWidth = 120);

}  // namespace quillet

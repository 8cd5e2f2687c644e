#pragma once
// Records the loader and its helpers report to the editor and to `quillet check`.
#include <optional>
#include <string>

namespace quillet {

struct LoadError {
  std::string fileName;  // relative to the locales folder or the project root, as each case states
  std::string message;
  std::optional<std::string> kind;  // "locale_clash", "unreadable"
  bool operator==(const LoadError&) const = default;
};

struct LoadWarning {
  std::string code;
  std::string fileName;
  std::string message;
  bool operator==(const LoadWarning&) const = default;
};

// An issue raised while merging origins ("ambiguous_origin_prefix", "duplicate_module_key").
struct LoadIssue {
  std::string code;
  std::string key;
  std::string locale;
  std::string severity = "warning";
  std::string message;
  bool operator==(const LoadIssue&) const = default;
};

}  // namespace quillet

#pragma once
// The metadata sidecar ".quillet/metadata.yaml": per-key metadata fields the format cannot hold.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/model.hpp"
#include "project/paths.hpp"

namespace quillet {

inline constexpr const char* kSidecarRelPath = ".quillet/metadata.yaml";

struct SidecarWarning {
  std::string code;
  std::string message;
  std::string path = kSidecarRelPath;
  bool operator==(const SidecarWarning&) const = default;
};

struct SidecarState {
  std::string folderPath;  // project root
  JsonObject store;        // the parsed sidecar: preserved top-level members, then "keys"
  bool writable = true;
  bool existed = false;
  std::vector<std::string> nativeFields;
  std::vector<std::string> pluralFields;
  std::optional<std::string> text;  // the text read
};

struct SidecarRead {
  Project project;  // with the sidecar merged into the base metadata
  SidecarState state;
  std::vector<SidecarWarning> warnings;
};

// `format` and `dialect` choose the profile whose native fields stay in the files.
SidecarRead readSidecar(const ListingCache& listing, Project project, const std::optional<std::string>& format,
                        const std::optional<std::string>& dialect = std::nullopt);
// Merges a store into the base locale's metadata again (after a reload replaced the base file).
void mergeSidecar(Project& project, const SidecarState& state);
// Parses sidecar text into a store (known fields with bad values dropped). Throws YamlError for
// malformed text (not YAML, or a top level that is not a mapping).
JsonObject parseSidecarText(std::string_view text);
// The new store from the base metadata and the old store (nothing to write: empty object and
// `existed` false).
JsonObject buildSidecarStore(const SidecarState& state, const Project& project);
std::string sidecarText(const JsonObject& store);
// Writes the store (creating ".quillet"); false with a message on failure or when not writable.
bool writeSidecar(const ListingCache& listing, SidecarState& state, const JsonObject& store, std::string* error);

}  // namespace quillet

#pragma once
// The project configuration file "quillet.yaml": settings, reading with its warnings, writing a new
// file, and merging the editor's settings into an existing one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/ordered_map.hpp"
#include "project/paths.hpp"
#include "project/types.hpp"

namespace quillet {

inline constexpr const char* kConfigFileName = "quillet.yaml";

struct ProjectSettings {
  std::optional<std::string> name;
  std::optional<std::string> format;
  std::optional<std::string> path;  // NFC
  std::optional<std::string> layout;
  std::optional<std::string> baseLocale;
  std::optional<std::string> defaultFileLocale;
  std::optional<std::string> defaultNamespace;
  std::optional<std::vector<std::string>> guardedWords;
  std::optional<std::vector<std::string>> ignoreKeyPatterns;
  std::optional<std::vector<std::string>> ignoreFilePatterns;
  std::optional<OrderedMap<double>> keyConstraints;  // key → maxLength (legacy)
  std::optional<std::string> productContext;
  std::optional<std::string> brandingGuidelines;
  std::optional<bool> sourceStamps;
  std::optional<OrderedMap<std::string>> localeContext;
  std::optional<JsonObject> columnVisibility;  // column → boolean
  bool operator==(const ProjectSettings&) const = default;
};

// Settings from a parsed YAML value; invalid values are dropped silently.
ProjectSettings settingsFromYaml(const JsonValue& value);
// Settings from file text: BOM dropped; blank, invalid or non-mapping text gives empty settings.
ProjectSettings parseSettingsText(std::string_view text);
// The mapping written for a new file, keys in serialization order (keyConstraints never written).
JsonValue settingsToYaml(const ProjectSettings& settings);
// Whether a key is one of the settings keys (valid or not).
bool isSettingsKey(std::string_view key);

struct ConfigRead {
  ProjectSettings settings;
  std::vector<LoadWarning> warnings;
  bool configExists = false;       // read and used
  bool configFilePresent = false;  // present: read or refused
  bool configRefused = false;      // not confined
  std::optional<std::string> text; // the text read, for the snapshot of texts read
};
ConfigRead readConfigFile(const ListingCache& listing, const std::string& root);

struct ConfigRaw {
  bool ok = false;
  std::optional<JsonValue> raw;    // absent when the file does not exist
  std::optional<std::string> text;
  std::string reason;              // "refused" or "unreadable" when not ok
};
ConfigRaw readConfigRaw(const ListingCache& listing, const std::string& root);

// The three-way merge of a settings save: what to write into the raw mapping. `lastSaved` is the
// settings as last loaded or written (nothing when there were none).
ProjectSettings mergeSettingsForSave(const ProjectSettings& fileNow, const std::optional<ProjectSettings>& lastSaved,
                                     const ProjectSettings& editor, bool fileHasText);
// The raw mapping with the settings merged in (member order kept, cleared and legacy keys dropped,
// new keys appended in serialization order).
JsonValue mergeIntoRaw(const JsonValue& raw, const ProjectSettings& toWrite);

struct ConfigWriteResult {
  bool ok = false;
  std::string message;  // the failure, for the log
};
// Creates or overwrites quillet.yaml from the settings (open: detected settings of a new project).
ConfigWriteResult writeConfigForProject(const ListingCache& listing, const std::string& root,
                                        const ProjectSettings& settings);
// The open flow's "select the folder with the localization files": writes a new quillet.yaml.
ConfigWriteResult initConfig(const ListingCache& listing, const std::string& root,
                             const std::optional<std::string>& relLocalesFolder,
                             const std::optional<std::string>& format);
// One settings save (steps 2–5): read raw, merge, write with the old BOM and line ends.
struct SettingsSaveResult {
  bool ok = false;
  bool written = false;
  std::string log;  // what to log on failure ("Not saving …", "Failed to save …")
  ProjectSettings written_settings;
};
SettingsSaveResult saveProjectSettings(const ListingCache& listing, const std::string& root,
                                       const std::optional<ProjectSettings>& lastSaved,
                                       const ProjectSettings& editor);

// Writes `sourceStamps: value` into an existing quillet.yaml mapping (the rest of the mapping kept,
// line ends preserved). Not ok with `reason` "refused", "unreadable", "absent" or "write-failed"
// and the line to log.
struct FlagWriteResult {
  bool ok = false;
  std::string reason;
  std::string log;
};
FlagWriteResult setSourceStampsFlag(const ListingCache& listing, const std::string& root, bool value);

// The legacy AI keys found in the file. They are reported, never applied to the application's
// settings without the user (a project file must not redirect AI traffic).
struct LegacyAiSettings {
  std::optional<std::string> aiProvider;
  std::optional<std::string> aiModel;
  std::optional<std::string> localLlmBaseUrl;
};
LegacyAiSettings legacyAiSettings(const JsonValue& raw);

}  // namespace quillet

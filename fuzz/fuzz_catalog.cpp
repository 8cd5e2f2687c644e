// The catalog check on random projects: no crash under any format, the same list twice, and a
// recheck after one random edit equal to a full pass.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "checks/catalog.hpp"
#include "checks/repair.hpp"

using namespace quillet;

namespace {

const char* const kFormats[] = {"arb", "android-xml", "ios-strings", "i18next-json", "xcstrings"};
const char* const kLocales[] = {"en", "de", "pl", "fr", "ja", "xx", "pt-rBR", "pt", "fr-CA", "ar"};
const char* const kCategories[] = {"zero", "one", "two", "few", "many", "other", "=0", "=5"};
const char* const kAttributes[] = {"x-icu-variable", "x-max-length", "x-guarded", "x-ios-plural-spec-type",
                                   "x-disabled-budget", "x-i18next-ordinal", "placeholders"};

// Input: a header byte (format), then records separated by '\n'. Each record's first byte picks
// the locale, the second the key, the third what the rest is (entry, plural form, metadata).
Project projectOf(std::string_view data, std::string& format) {
  Project p;
  format = kFormats[data.empty() ? 0 : static_cast<unsigned char>(data[0]) % 5];
  if (!data.empty()) data.remove_prefix(1);
  p.baseLocale = "en";
  while (!data.empty()) {
    size_t end = data.find('\n');
    std::string_view rec = data.substr(0, end);
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
    if (rec.size() < 3) continue;
    std::string locale = kLocales[static_cast<unsigned char>(rec[0]) % 10];
    std::string key = "k" + std::to_string(static_cast<unsigned char>(rec[1]) % 8);
    unsigned kind = static_cast<unsigned char>(rec[2]) % 16;
    std::string text(rec.substr(3));
    LocaleFile& f = p.files[locale];
    f.locale = locale;
    if (kind < 9) {
      f.entries.set(key, text);
    } else if (kind < 14) {
      if (!f.plurals) f.plurals.emplace();
      (*f.plurals)[key].set(kCategories[kind % 8], text);
    } else {
      const char* attribute = kAttributes[text.size() % 7];
      if (text.size() % 3 == 0) f.metadata[key].set(attribute, JsonValue(static_cast<double>(text.size())));
      else if (text.size() % 3 == 1) f.metadata[key].set(attribute, JsonValue(true));
      else f.metadata[key].set(attribute, JsonValue(text));
    }
  }
  p.allKeys = computeAllKeys(p.files);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string format;
  Project project = projectOf(std::string_view(reinterpret_cast<const char*>(data), size), format);
  ProjectSettings settings;
  settings.format = format;
  settings.guardedWords = std::vector<std::string>{"Acme", " "};
  IssueIndex index;
  index.full(project, settings);
  if (catalogCheck(project, settings) != index.issues()) abort();
  for (const auto& issue : index.issues()) repairEdits(issue, project, settings);
  if (project.allKeys.empty() || project.files.empty()) return 0;
  // One edit: the last byte's text written into the first locale's first key.
  std::string key = project.allKeys[size % project.allKeys.size()];
  LocaleFile& file = project.files.valueAt(size % project.files.size());
  file.entries.set(key, std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 24)));
  project.allKeys = computeAllKeys(project.files);
  index.recheckKeys(project, settings, {key});
  if (index.issues() != catalogCheck(project, settings)) abort();
  return 0;
}

// The i18next namespace a call without one is looked up in. A project whose runtime default is not
// "translation" would otherwise show nearly every key unused and every call undefined.
#include "core/profile.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "usage/scan.hpp"

namespace quillet::usage {

namespace {

// Files where projects set i18next's defaultNS, relative to the root, in the order they are asked.
const std::vector<std::string>& configCandidates() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (const char* folder : {"", "src/", "src/i18n/", "app/", "lib/"})
      for (const char* name : {"next-i18next.config.js", "next-i18next.config.mjs", "next-i18next.config.cjs",
                               "next-i18next.config.ts", "i18n.js", "i18n.mjs", "i18n.ts", "i18next.config.js",
                               "i18next.config.mjs", "i18next.config.ts", "index.js", "index.ts"}) {
        std::string n(name);
        if (n.rfind("index.", 0) == 0 && std::string(folder) != "src/i18n/") continue;
        out.push_back(std::string(folder) + n);
      }
    return out;
  }();
  return list;
}

// defaultNS written as one plain string literal (not a variable, an array or a template with
// interpolation).
std::optional<std::string> literalDefaultNs(std::string_view text) {
  static const Regex re(R"re(\bdefaultNS\s*:\s*(?:'([^'\\\n]+)'|"([^"\\\n]+)"|`([^`\\$\n]+)`)\s*[,}\n])re");
  auto m = re.search(text);
  if (!m) return std::nullopt;
  for (size_t g = 1; g <= 3; ++g)
    if (m->matched(g)) return std::string(m->group(g));
  return std::nullopt;
}

bool usableNamespace(std::string_view ns) {
  return !trimJs(ns).empty() && ns.find(':') == std::string_view::npos && ns.find('/') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> onlyNamespaceOf(const Project& project, const std::string& format) {
  const FormatProfile& profile = profileFor(format);
  std::optional<std::string_view> only;
  for (const auto& key : project.allKeys) {
    std::string_view runtime = runtimeKeyOf(project, key, profile.mergedKeyHasRuntimePrefix);
    size_t colon = runtime.find(':');
    if (colon == std::string_view::npos || (only && *only != runtime.substr(0, colon))) return std::nullopt;
    only = runtime.substr(0, colon);
  }
  return only ? std::optional<std::string>(*only) : std::nullopt;
}

std::optional<AssumedNamespace> defaultNamespaceFor(const std::string& root, const FileSystem& fs,
                                                    const std::string& format, const ProjectSettings& settings,
                                                    const std::optional<std::string>& onlyNamespace) {
  const FormatProfile& profile = profileFor(format);
  if (!profile.defaultRuntimeNamespace) return std::nullopt;
  if (settings.defaultNamespace) return AssumedNamespace{*settings.defaultNamespace, std::nullopt};
  const std::string& fallback = *profile.defaultRuntimeNamespace;
  auto assumed = [&](const std::string& ns, const std::string& why, std::optional<std::string> path) {
    AssumedNamespace out{ns, std::nullopt};
    if (ns != fallback)
      out.warning = ScanWarning{"USAGE_DEFAULT_NAMESPACE_ASSUMED",
                                "Calls without a namespace were looked up in the namespace " + quoteValue(ns) + ", " + why +
                                    ". Set defaultNamespace in quillet.yaml to choose another.",
                                std::move(path)};
    return out;
  };
  for (const auto& rel : configCandidates()) {
    std::string path = joinPath(root, rel);
    auto st = fs.stat(path);
    // Every folder on the way must be real, so that nothing outside the project is read.
    if (!st || st->kind != FileKind::File || st->size > kMaxSourceBytes) continue;
    bool linked = false;
    for (std::string dir = parentPath(path); dir.size() > root.size(); dir = parentPath(dir))
      if (fs.kind(dir) != FileKind::Directory) linked = true;
    if (linked) continue;
    auto text = fs.readBytes(path, nullptr, kMaxSourceBytes);
    if (!text) continue;
    if (auto ns = literalDefaultNs(*text); ns && usableNamespace(*ns))
      return assumed(*ns, "the defaultNS set in " + rel, rel);
  }
  if (onlyNamespace) return assumed(*onlyNamespace, "the only namespace of the project", std::nullopt);
  return AssumedNamespace{fallback, std::nullopt};
}

}  // namespace quillet::usage

/*
 * Returns a shared read-only copy of the editor's project. The copy returned last is updated in
 * place only when this object is its sole holder, `fresh` is false, the project generation matches
 * and the locale keys match in order. In that case only the project fields and the locale files
 * whose version differs from the versions recorded at the last take are recopied.
 */
#include "app/project_snapshot.hpp"

namespace quillet::app {

namespace {

uint64_t versionOf(const std::map<std::string, uint64_t>& versions, const std::string& locale) {
  auto it = versions.find(locale);
  return it == versions.end() ? 0 : it->second;
}

bool sameLocales(const Project& a, const Project& b) {
  if (a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i)
    if (a.files.keyAt(i) != b.files.keyAt(i)) return false;
  return true;
}

}  // namespace

std::shared_ptr<const Project> ProjectSnapshot::take(const EditorState& state, bool fresh) {
  if (!state.project) {
    reset();
    return nullptr;
  }
  const Project& p = *state.project;
  // A use_count of 1 means no earlier caller still holds the copy, so changing it in place cannot
  // alter a project someone else is reading.
  const bool reusable = !fresh && copy_ && copy_.use_count() == 1 && generation_ == state.projectGeneration &&
                        sameLocales(*copy_, p);
  // With the catalog version also unchanged, nothing has moved since the last take, and the same
  // pointer is returned.
  if (reusable && catalogVersion_ == state.catalogVersion) return copy_;
  if (reusable) {
    copyProjectFields(*copy_, p);
    for (size_t i = 0; i < p.files.size(); ++i) {
      const std::string& locale = p.files.keyAt(i);
      if (versionOf(versions_, locale) != versionOf(state.localeVersions, locale))
        copy_->files.at(locale) = p.files.at(locale);
    }
  } else {
    copy_ = std::make_shared<Project>(p);
  }
  generation_ = state.projectGeneration;
  catalogVersion_ = state.catalogVersion;
  versions_ = state.localeVersions;
  return copy_;
}

void ProjectSnapshot::reset() {
  copy_.reset();
  versions_.clear();
}

}  // namespace quillet::app

// The copy of the open project that checks run on: after any mix of catalog operations, reloads
// and out-of-band changes it equals the project, while copying only what moved.
#include "app/project_snapshot.hpp"

#include <gtest/gtest.h>

#include <random>

#include "project/loader.hpp"

namespace quillet::app {
namespace {

void expectSame(const Project& a, const Project& b) {
  ASSERT_EQ(a.files.size(), b.files.size());
  for (size_t i = 0; i < a.files.size(); ++i) {
    ASSERT_EQ(a.files.keyAt(i), b.files.keyAt(i));
    ASSERT_EQ(a.files.at(a.files.keyAt(i)), b.files.at(b.files.keyAt(i))) << a.files.keyAt(i);
  }
  EXPECT_EQ(a.allKeys, b.allKeys);
  EXPECT_EQ(a.baseLocale, b.baseLocale);
  EXPECT_EQ(a.filePaths, b.filePaths);
  EXPECT_EQ(a.filesByOrigin, b.filesByOrigin);
  EXPECT_EQ(a.keyOriginPath, b.keyOriginPath);
  EXPECT_EQ(a.unloadedOrigins, b.unloadedOrigins);
}

TEST(ProjectSnapshot, StaysEqualToTheProjectThroughEditsAndCopiesOnlyWhatMoved) {
  for (const char* fixture : {"flutter-arb", "web-i18next"}) {
    SCOPED_TRACE(fixture);
    LoadResult r = loadProject(std::string(QUILLET_FIXTURES) + "/projects/" + fixture, realFileSystem());
    ASSERT_TRUE(r.project);
    EditorState s;
    setProject(s, *r.project, r.detectedProjectType, r.effectiveFormat.value_or("arb"));
    ProjectSnapshot snapshot;
    std::shared_ptr<const Project> first = snapshot.take(s);
    expectSame(*first, *s.project);
    const Project* object = first.get();
    first.reset();
    std::mt19937 rng(3);
    for (int step = 0; step < 60; ++step) {
      const Project& p = *s.project;
      const std::string locale = p.files.keyAt(rng() % p.files.size());
      const std::string key = p.allKeys[rng() % p.allKeys.size()];
      switch (rng() % 6) {
        case 0: addKey(s, "added" + std::to_string(step), p.multiOrigin() ? std::optional(p.originPrefixes.keyAt(0)) : std::nullopt); break;
        case 1: renameKey(s, key, key + "_r" + std::to_string(step)); break;
        case 2: removeKey(s, key); break;
        case 3: convertKeyToPlural(s, key); break;
        default: updateTranslation(s, locale, key, "text " + std::to_string(step));
      }
      std::shared_ptr<const Project> now = snapshot.take(s);
      expectSame(*now, *s.project);
      // Nobody else held it: brought up to date in place, not copied whole.
      EXPECT_EQ(now.get(), object);
    }
    // Held by a running job, it is left alone and a new copy is made.
    std::shared_ptr<const Project> held = snapshot.take(s);
    const Project before = *held;
    updateTranslation(s, s.project->baseLocale, s.project->allKeys.front(), "while held");
    std::shared_ptr<const Project> next = snapshot.take(s);
    EXPECT_NE(next.get(), held.get());
    expectSame(*held, before);
    expectSame(*next, *s.project);
    held.reset();
    next.reset();
    // A change outside the operations (taken over from a written file) moves the generation.
    s.project->files.at(s.project->baseLocale).globalAttributes.set("@@x-adopted", "yes");
    ++s.projectGeneration;
    expectSame(*snapshot.take(s), *s.project);
    // A new project of the same shape (a reload) is copied whole.
    setProject(s, *r.project, r.detectedProjectType, r.effectiveFormat.value_or("arb"));
    expectSame(*snapshot.take(s), *s.project);
  }
}

}  // namespace
}  // namespace quillet::app

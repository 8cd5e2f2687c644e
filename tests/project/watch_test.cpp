// Outside edits reaching the open catalog: own writes ignored, unsaved locales left alone,
// deferred while editing, and the sidecar's fields kept when the base file is reloaded.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

#include "project/watch.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

// The base English resource file with one title string; tests write changed copies of it.
constexpr const char* kStrings =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <string name=\"title\">Title</string>\n</resources>\n";

// Builds an Android layout (build.gradle, an en base, a de translation) plus a sidecar giving
// title a limit of 40. It then loads the project, merges the sidecar on the real file system and
// records the texts just read as last-known.
struct AndroidFixture {
  TempTree tree;
  LoadResult load;
  SidecarState sidecar;
  Project project;
  LastKnownTexts texts;

  AndroidFixture() {
    tree.write("build.gradle", "");
    tree.write("app/src/main/res/values/strings.xml", kStrings);
    tree.write("app/src/main/res/values-de/strings.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <string name=\"title\">Titel</string>\n</resources>\n");
    tree.write(".quillet/metadata.yaml", "keys:\n  title:\n    maxLength: 40\n");
    load = loadProject(tree.root(), realFileSystem());
    EXPECT_TRUE(load.project);
    ListingCache listing(realFileSystem());
    // Uses the format the load settled on.
    SidecarRead read = readSidecar(listing, *load.project, load.effectiveFormat);
    project = read.project;
    sidecar = read.state;
    // Recording the loaded texts lets the watcher recognise an event for unchanged text as its own
    // write.
    texts.adopt(tree.root(), load.textsRead);
  }
  std::string basePath() const { return tree.path("app/src/main/res/values/strings.xml"); }
  // Returns null when the key has no base metadata or no x-max-length.
  const JsonValue* limit(const std::string& key) const {
    const KeyMetadata* meta = project.files.at(project.baseLocale).metadata.find(key);
    return meta ? meta->find("x-max-length") : nullptr;
  }
};

TEST(ProjectWatcher, OutsideAppendKeepsTheSidecarLimit) {
  AndroidFixture f;
  ASSERT_EQ(f.project.baseLocale, "en");
  ASSERT_TRUE(f.limit("title"));
  EXPECT_EQ(f.limit("title")->asNumber(), 40);
  // The store a write would build now, compared after the reload.
  JsonObject storeBefore = buildSidecarStore(f.sidecar, f.project);

  // A git pull appends a string to the base file.
  f.tree.write("app/src/main/res/values/strings.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <string name=\"title\">Title</string>\n"
               "    <string name=\"subtitle\">Sub</string>\n</resources>\n");
  std::vector<std::string> reloaded;
  ProjectWatcher watcher(realFileSystem());
  // The four callbacks are, in order, the editing check, the unsaved check, the reload report and
  // the log; only the reload report is set here.
  watcher.start(&f.project, &f.texts, &f.sidecar, "android-xml",
                {nullptr, nullptr, [&](const std::vector<std::string>& l) { reloaded = l; }, nullptr});
  // Events are passed in directly as path and kind pairs, without a folder monitor.
  watcher.handle({{f.basePath(), "modify"}});
  // Only the changed base locale is reloaded.
  EXPECT_EQ(reloaded, std::vector<std::string>{"en"});
  EXPECT_TRUE(f.project.files.at("en").entries.contains("subtitle"));
  EXPECT_NE(std::find(f.project.allKeys.begin(), f.project.allKeys.end(), "subtitle"), f.project.allKeys.end());
  ASSERT_TRUE(f.limit("title"));
  // The reloaded base file has no limits of its own, so the 40 must come from merging the sidecar
  // again.
  EXPECT_EQ(f.limit("title")->asNumber(), 40);
  // The sidecar a later write would produce is the one on disk.
  EXPECT_EQ(buildSidecarStore(f.sidecar, f.project), storeBefore);
  EXPECT_EQ(f.tree.read(".quillet/metadata.yaml"), "keys:\n  title:\n    maxLength: 40\n");
}

TEST(ProjectWatcher, OwnWritesUnsavedEditsAndEditingCells) {
  AndroidFixture f;
  int reloads = 0;
  bool editing = false, unsaved = false;
  ProjectWatcher watcher(realFileSystem());
  // The callbacks read editing and unsaved by reference, so changing the flags between handle
  // calls changes the outcome.
  watcher.start(&f.project, &f.texts, &f.sidecar, "android-xml",
                {[&](const std::string&) { return editing; }, [&](const std::string&) { return unsaved; },
                 [&](const std::vector<std::string>&) { ++reloads; }, nullptr});

  // The event for a file whose text is the last-known text is our own write.
  watcher.handle({{f.basePath(), "modify"}});
  // The file still holds its last-known text, so no reload happens.
  EXPECT_EQ(reloads, 0);

  // Replaces the five characters of "Title" with "Heading".
  std::string changed = std::string(kStrings).replace(std::string(kStrings).find("Title"), 5, "Heading");
  f.tree.write("app/src/main/res/values/strings.xml", changed);
  unsaved = true;
  watcher.handle({{f.basePath(), "modify"}});
  // An outside change to a locale with unsaved edits is not reloaded, and the in-memory text
  // stays.
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(f.project.files.at("en").entries.at("title"), "Title");

  unsaved = false;
  editing = true;
  // While a cell is being edited the base file's event is held back; colors.xml is not a loaded
  // file.
  watcher.handle({{f.basePath(), "modify"}, {f.tree.path("app/src/main/res/values/colors.xml"), "modify"}});
  EXPECT_EQ(reloads, 0);
  editing = false;
  watcher.editingEnded();
  // editingEnded runs the held-back reload once.
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(f.project.files.at("en").entries.at("title"), "Heading");
  // The new text is now the last-known one: the same event again changes nothing.
  watcher.handle({{f.basePath(), "modify"}});
  EXPECT_EQ(reloads, 1);
  // A broken outside edit is logged and changes nothing.
  std::string logged;
  // Restarting replaces the callbacks, leaving only the log set.
  watcher.start(&f.project, &f.texts, &f.sidecar, "android-xml", {nullptr, nullptr, nullptr, [&](const std::string& l) { logged = l; }});
  // Cut-off XML that cannot be parsed.
  f.tree.write("app/src/main/res/values/strings.xml", "<resources><string name=");
  watcher.handle({{f.basePath(), "modify"}});
  EXPECT_TRUE(logged.starts_with("[Quillet] Failed to reload externally changed file " + f.basePath() + ":")) << logged;
  EXPECT_EQ(f.project.files.at("en").entries.at("title"), "Heading");
}

TEST(ProjectWatcher, RealFolderMonitorDeliversOutsideEdits) {
  AndroidFixture f;
  // A real folder monitor drives the watcher this time.
  auto gio = makeGioWatcher();
  ProjectWatcher watcher(realFileSystem(), gio.get());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::string> reloaded;
  watcher.start(&f.project, &f.texts, &f.sidecar, "android-xml",
                {nullptr, nullptr,
                 [&](const std::vector<std::string>& l) {
                   reloaded = l;
                   g_main_loop_quit(loop);
                 },
                 nullptr});
  // The base values folder and the de folder are the two watched folders.
  EXPECT_EQ(ProjectWatcher::watchedFolders(f.project, realFileSystem()).size(), 2u);
  // After 50 ms, once the loop runs, the de file is rewritten from outside.
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* fx = static_cast<AndroidFixture*>(data);
        fx->tree.write("app/src/main/res/values-de/strings.xml",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <string name=\"title\">Überschrift</string>\n</resources>\n");
        return G_SOURCE_REMOVE;
      },
      &f);
  // A guard so that a missing event fails the test instead of hanging it.
  GSource* guard = g_timeout_source_new(5000);
  // Quits the loop after five seconds if no reload arrives.
  g_source_set_callback(guard, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_CONTINUE; }, loop, nullptr);
  g_source_attach(guard, nullptr);
  g_main_loop_run(loop);
  // The guard is removed before the loop is freed, since its callback holds the loop.
  g_source_destroy(guard);
  g_source_unref(guard);
  watcher.stop();
  g_main_loop_unref(loop);
  // Only the German locale is reloaded.
  EXPECT_EQ(reloaded, std::vector<std::string>{"de"});
  EXPECT_EQ(f.project.files.at("de").entries.at("title"), "Überschrift");
}

}  // namespace
}  // namespace quillet

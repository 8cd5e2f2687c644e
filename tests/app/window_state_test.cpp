/*
 * Checks WindowStateStore, which keeps one WindowGeometry per window label in memory and stores
 * them as .window-state.json in the given config folder. load reads the file, get and set work in
 * memory, and save writes it out. A damaged file or entry is dropped instead of failing the load,
 * and a save with nothing changed writes nothing.
 */
#include <gtest/gtest.h>

#include "app/window_state.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app {
namespace {

TEST(WindowState, SavedGeometryIsRestoredByLabel) {
  test::TempTree t;
  WindowGeometry main{1400, 900, 10, 20, false, false};
  WindowGeometry later{1000, 700, std::nullopt, std::nullopt, true, false};
  {
    WindowStateStore store(t.path("config"));
    store.load();
    EXPECT_FALSE(store.get("main"));
    store.set("main", main);
    store.set("main-1700000000000", later);
    store.save();
  }
  WindowStateStore again(t.path("config"));
  again.load();
  EXPECT_EQ(again.get("main"), main);
  EXPECT_EQ(again.get("main-1700000000000"), later);
  EXPECT_FALSE(again.get("other"));
}

// A file that is not a JSON object yields no entries. Inside an object, each bad entry is dropped
// on its own (not an object, or zero width), and a wrongly typed x is dropped while the entry's
// other fields stay.
TEST(WindowState, BadFileOrEntriesAreIgnored) {
  struct Case {
    const char* text;
    bool mainKept;
  };
  const Case cases[] = {
      {"not json", false},
      {"[1]", false},
      {R"({"main":{"width":800,"height":600},"bad":7,"zero":{"width":0,"height":5}})", true},
      {R"({"main":{"width":800,"height":600,"x":"left"}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::TempTree t;
    t.write("config/.window-state.json", c.text);
    WindowStateStore store(t.path("config"));
    store.load();
    EXPECT_FALSE(store.get("bad"));
    EXPECT_FALSE(store.get("zero"));
    ASSERT_EQ(store.get("main").has_value(), c.mainKept);
    if (c.mainKept) {
      EXPECT_EQ(store.get("main")->width, 800);
      EXPECT_FALSE(store.get("main")->x.has_value());
    }
  }
}

TEST(WindowState, UnchangedStateIsNotRewritten) {
  test::TempTree t;
  WindowStateStore store(t.path("config"));
  store.save();
  EXPECT_FALSE(t.exists("config/.window-state.json"));
  store.set("main", {800, 600, 0, 0, false, false});
  store.save();
  // The store compares against what it last saved, not against the disk, so the "{}" written from
  // outside survives the next save.
  t.write("config/.window-state.json", "{}");
  store.set("main", {800, 600, 0, 0, false, false});
  store.save();
  EXPECT_EQ(t.read("config/.window-state.json"), "{}");
}

}  // namespace
}  // namespace quillet::app

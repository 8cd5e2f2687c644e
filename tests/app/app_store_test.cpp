/*
 * Tests the recent-projects list that AppStore keeps in data/app-store.json under its data folder.
 * The tests cover newest-first order, a cap of five, de-duplication by folder and round-tripping
 * of optional members. They also check that unusable or malformed content reads as an empty list,
 * and that file-system failures neither throw nor change the list. Each test builds a fresh
 * temporary tree.
 */
#include <gtest/gtest.h>

#include "app/app_store.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app {
namespace {

using test::TempTree;

// Fills the required counts; only openedAt matters for the order.
RecentProject rec(const std::string& folder, double openedAt) {
  RecentProject r;
  r.folderPath = folder;
  r.openedAt = openedAt;
  r.localeCount = 2;
  r.keyCount = 10;
  return r;
}

std::vector<std::string> folders(const std::vector<RecentProject>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.folderPath);
  return out;
}

// Six adds keep the five newest, dropping /p1. Re-adding /p3 moves it to the front instead of
// adding it twice.
TEST(AppStore, AddPutsFirstDedupesAndKeepsFive) {
  TempTree t;
  AppStore store(t.path("data"));
  EXPECT_TRUE(store.recentProjects().empty());
  for (int i = 1; i <= 6; ++i) store.addRecent(rec("/p" + std::to_string(i), i));
  EXPECT_EQ(folders(store.recentProjects()), (std::vector<std::string>{"/p6", "/p5", "/p4", "/p3", "/p2"}));
  store.addRecent(rec("/p3", 100));
  EXPECT_EQ(folders(store.recentProjects()), (std::vector<std::string>{"/p3", "/p6", "/p5", "/p4", "/p2"}));
  EXPECT_TRUE(store.isRecent("/p3"));
  EXPECT_FALSE(store.isRecent("/p1"));
}

TEST(AppStore, RecordsRoundTripWithOptionalMembers) {
  TempTree t;
  AppStore store(t.path("data"));
  RecentProject full = rec("/full", 5);
  full.name = "Shop";
  full.format = "arb";
  full.completionPercent = 87.5;
  store.addRecent(full);
  store.addRecent(rec("/bare", 1));
  auto list = store.recentProjects();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], full);
  EXPECT_FALSE(list[1].name.has_value());
  EXPECT_FALSE(list[1].completionPercent.has_value());
  std::string text = t.read("data/app-store.json");
  size_t bare = text.find("/bare");
  ASSERT_NE(bare, std::string::npos);
  // The text from "/bare" to the next '}' is taken as that one record, which holds as long as the
  // record is flat.
  const std::string bareRecord = text.substr(bare, text.find('}', bare) - bare);
  EXPECT_EQ(bareRecord.find("\"name\""), std::string::npos) << text;
  // An unknown completion is left out, not stored as 0 %.
  EXPECT_EQ(bareRecord.find("completionPercent"), std::string::npos) << text;
}

TEST(AppStore, ReadSortsNewestFirstWhateverTheStoredOrder) {
  TempTree t;
  // Out-of-order records, plus a bare number and a record without folderPath, which must be
  // dropped when read.
  t.write("data/app-store.json", R"({"other":{"keep":true},"recentProjects":[
    {"folderPath":"/old","openedAt":1},{"folderPath":"/new","openedAt":3},7,{"openedAt":9},
    {"folderPath":"/mid","openedAt":2}]})");
  AppStore store(t.path("data"));
  EXPECT_EQ(folders(store.recentProjects()), (std::vector<std::string>{"/new", "/mid", "/old"}));
  store.removeRecent("/mid");
  EXPECT_EQ(folders(store.recentProjects()), (std::vector<std::string>{"/new", "/old"}));
  // Other members of the store file survive a write.
  EXPECT_NE(t.read("data/app-store.json").find("\"keep\": true"), std::string::npos);
}

TEST(AppStore, UnusableContentReadsAsEmpty) {
  // Empty, truncated, an array, null, and recentProjects as an object or a string: each must read
  // as no projects and still accept an add.
  const char* texts[] = {"", "{", "[]", "null", R"({"recentProjects":{}})", R"({"recentProjects":"x"})"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TempTree t;
    t.write("data/app-store.json", text);
    AppStore store(t.path("data"));
    EXPECT_TRUE(store.recentProjects().empty());
    store.addRecent(rec("/a", 1));
    EXPECT_EQ(folders(store.recentProjects()), std::vector<std::string>{"/a"});
  }
}

TEST(AppStore, FailuresAreSwallowed) {
  TempTree t;
  test::FaultyFs fs;
  AppStore store(t.path("data"), fs);
  store.addRecent(rec("/a", 1));
  const std::string file = t.path("data/app-store.json");
  // A failed read yields an empty list rather than an error.
  fs.failRead.insert(file);
  EXPECT_TRUE(store.recentProjects().empty());
  fs.failRead.clear();
  // A failed rename makes the write fail, so neither the add nor the remove reaches the file.
  fs.failRename.insert(file);
  EXPECT_NO_THROW(store.addRecent(rec("/b", 2)));
  EXPECT_NO_THROW(store.removeRecent("/a"));
  // The list stays as it was.
  EXPECT_EQ(folders(store.recentProjects()), std::vector<std::string>{"/a"});
}

}  // namespace
}  // namespace quillet::app

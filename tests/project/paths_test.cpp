#include "project/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::FaultyFs;
using test::TempTree;

// Counts listings per folder, to see what the cache saves.
class CountingFs final : public FaultyFs {
 public:
  mutable std::atomic<int> lists{0};
  std::chrono::milliseconds delay{0};
  mutable std::mutex mutex;
  mutable std::map<std::string, int> perDir;
  std::optional<std::vector<DirEntry>> list(const std::string& dir, FsFailure* failure = nullptr) const override {
    ++lists;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++perDir[dir];
    }
    std::this_thread::sleep_for(delay);
    return FaultyFs::list(dir, failure);
  }
};

TEST(ListingCache, RemembersSuccessfulListingsOnlyAndIsSharedAcrossThreads) {
  TempTree tree;
  tree.write("a/x.json", "{}");
  CountingFs fs;
  ListingCache cache(fs);

  auto first = cache.list(tree.path("a"));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].name, "x.json");
  // A file added later is not seen: the listing is fixed for the load.
  tree.write("a/y.json", "{}");
  EXPECT_EQ(cache.list(tree.path("a"))->size(), 1u);
  EXPECT_EQ(fs.lists.load(), 1);

  // A failure is not remembered: once the folder can be listed, it is.
  fs.failList.insert(tree.path("b"));
  tree.mkdir("b");
  EXPECT_FALSE(cache.list(tree.path("b")));
  fs.failList.clear();
  EXPECT_TRUE(cache.list(tree.path("b")));
  EXPECT_EQ(fs.lists.load(), 3);

  std::vector<std::thread> threads;
  std::atomic<int> seen{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (auto l = cache.list(tree.path("a")); l && l->size() == 1) ++seen;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.load(), 200);
  EXPECT_EQ(fs.lists.load(), 3);
}

TEST(ListingCache, ThreadsAskingForTheSameFolderShareOneListing) {
  TempTree tree;
  tree.write("a/x.json", "{}");
  tree.mkdir("locked");
  CountingFs fs;
  fs.delay = std::chrono::milliseconds(50);
  fs.failList.insert(tree.path("locked"));
  ListingCache cache(fs);
  std::atomic<int> listed{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      if (cache.list(tree.path("a"))) ++listed;
      if (!cache.list(tree.path("locked"))) ++failed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(listed.load(), 4);
  EXPECT_EQ(failed.load(), 4);
  // "a" is listed once whatever the timing; a failure is shared only by those already waiting.
  EXPECT_EQ(fs.perDir[tree.path("a")], 1);
  EXPECT_GE(fs.perDir[tree.path("locked")], 1);
  EXPECT_LE(fs.perDir[tree.path("locked")], 4);
  EXPECT_TRUE(cache.list(tree.path("a")));
  EXPECT_EQ(fs.perDir[tree.path("a")], 1);
}

TEST(IsSafeRelativePath, RefusesEverythingThatCanLeaveTheRoot) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"", false},
      {"/etc/passwd", false},
      {"\\server\\share", false},
      {"C:/Windows", false},
      {"c:\\Windows", false},
      {"..", false},
      {"../x", false},
      {"a/../../x", false},
      {"a\\..\\x", false},
      {"a/..", false},
      {"lib/l10n", true},
      {"lib/l10n/", true},
      {"a/.../b", true},
      {"..a/b..", true},
      {"./locales", true},
      {"C:", true},      // no separator after the drive letter: a plain name
      {"1:/x", true},    // not a drive letter
      {"a:b/c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << '"' << c.path << '"';
}

TEST(FoldPathSegment, ComposesLowersAndDropsTrailingDotsAndSpaces) {
  EXPECT_EQ(foldPathSegment("Quillet.YAML"), "quillet.yaml");
  EXPECT_EQ(foldPathSegment("a. . "), "a");
  EXPECT_EQ(foldPathSegment("...."), "");
  EXPECT_EQ(foldPathSegment(" a"), " a");
  // "É" written as E + combining acute folds to the composed "é".
  EXPECT_EQ(foldPathSegment("E\xCC\x81t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(foldPathSegment("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(Normalization, NfcAndNfdAreInverseOnAccentedText) {
  const std::string composed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  EXPECT_EQ(nfc(decomposed), composed);
  EXPECT_EQ(nfd(composed), decomposed);
  EXPECT_EQ(nfc(composed), composed);
  EXPECT_EQ(nfd("plain"), "plain");
}

TEST(LocaleCompare, OrdersLikeADictionaryAndBreaksTiesByCodeUnits) {
  std::vector<std::string> names = {"b", "B", "a", "\xC3\xA4", "Z", "apps", "A"};
  std::stable_sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return localeCompare(x, y) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "A", "\xC3\xA4", "apps", "b", "B", "Z"}));
  EXPECT_EQ(localeCompare("x", "x"), 0);
  // Canonically equivalent spellings collate equal; the code-unit order decides, so the order is total.
  int c = localeCompare("caf\xC3\xA9", "cafe\xCC\x81");
  EXPECT_NE(c, 0);
  EXPECT_EQ(localeCompare("cafe\xCC\x81", "caf\xC3\xA9"), -c);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (localeCompare("apple", "Banana") >= 0 || localeCompare("b", "a") <= 0) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

class CheckPathStrictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("quillet.yaml", "x");
    tree.write("a/b/c.json", "{}");
    tree.write("Mixed/file.txt", "x");
    tree.write("outside/target.json", "{}");
    tree.symlink(tree.path("outside"), "link");
    tree.symlink(tree.path("outside/target.json"), "a/linked.json");
    tree.mkdir("folder.json");
  }
  PathState check(const std::string& rel) const {
    ListingCache listing(fs);
    return checkPathStrict(listing, tree.root(), rel);
  }
  TempTree tree;
  FaultyFs fs;
};

TEST_F(CheckPathStrictTest, ClassifiesEachOutcome) {
  struct Case {
    const char* rel;
    PathState state;
  };
  const Case cases[] = {
      {"quillet.yaml", PathState::Real},
      {"a/b/c.json", PathState::Real},
      {"a//b/c.json", PathState::Real},
      {"missing.yaml", PathState::Absent},
      {"a/missing/c.json", PathState::Absent},
      {"link/target.json", PathState::Symlinked},
      {"a/linked.json", PathState::Symlinked},
      {"link", PathState::Symlinked},
      // Only a folded spelling exists: writing by the asked name would hit another file.
      {"Quillet.YAML", PathState::WrongType},
      {"quillet.yaml.", PathState::WrongType},
      {"mixed/file.txt", PathState::WrongType},
      // The kinds must fit: folders on the way, a file at the end.
      {"quillet.yaml/x", PathState::WrongType},
      {"folder.json", PathState::WrongType},
      {"a/b", PathState::WrongType},
      {"", PathState::WrongType},
  };
  for (const Case& c : cases) EXPECT_EQ(pathStateName(check(c.rel)), pathStateName(c.state)) << c.rel;
}

TEST_F(CheckPathStrictTest, FoldedMatchOfAFolderAndASymlinkedFoldedMatch) {
  tree.write("x/a/file.txt", "x");
  // "a." folds to "a": the folder is there only under another spelling.
  EXPECT_EQ(check("x/a./file.txt"), PathState::WrongType);
  tree.symlink(tree.path("outside"), "y/Data");
  EXPECT_EQ(check("y/data/target.json"), PathState::Symlinked);
}

TEST_F(CheckPathStrictTest, UnlistableFolderIsUnreadable) {
  fs.failList.insert(tree.path("a/b"));
  EXPECT_EQ(check("a/b/c.json"), PathState::Unreadable);
  fs.failList.insert(tree.root());
  EXPECT_EQ(check("quillet.yaml"), PathState::Unreadable);
}

TEST(CheckConfined, LenientWalkFailsOnlyOnSymbolicLinks) {
  TempTree tree;
  tree.write("real/deep/file.json", "{}");
  tree.write("elsewhere/deep/file.json", "{}");
  tree.symlink(tree.path("elsewhere"), "real/via");
  tree.symlink(tree.path("elsewhere"), "Shadow");
  FaultyFs fs;
  fs.failList.insert(tree.path("locked"));
  tree.write("locked/inner/file.json", "{}");
  ListingCache listing(fs);
  const std::string& root = tree.root();

  struct Case {
    std::string path;
    bool confined;
  };
  const Case cases[] = {
      {root, true},
      {root + "/", true},
      {root + "/real/deep/file.json", true},
      {root + "/real/via/deep/file.json", false},  // link in the middle
      {root + "/real/via", false},
      {root + "/not/there/yet.json", true},          // missing segments are passed over
      {root + "/locked/inner/file.json", true},      // an unlistable folder counts as confined
      {root + "/shadow/file.json", false},           // a link matched only by folding
      {root + "/REAL/deep/file.json", true},         // folded-only match that is no link
      {root + "/real/../Shadow/x", false},
      {root + "-other/file.json", false},
      {"/elsewhere/file.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(checkConfined(listing, root, c.path), c.confined) << c.path;
  // A root given with a trailing separator means the same folder.
  EXPECT_FALSE(checkConfined(listing, root + "/", root + "/real/via/deep"));
  EXPECT_TRUE(checkConfined(listing, root + "/", root + "/real/deep"));
}

}  // namespace
}  // namespace quillet

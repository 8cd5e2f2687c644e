/*
 * Exercises the save path from a loaded project to bytes on disk, and the session object that
 * wraps commit ports. loadEditSave loads a project, records the texts it read in LastKnownTexts,
 * applies an edit, then plans and decides a save. It turns the decision into CommitFile requests
 * with commitFilesFor and writes them through a fresh CommitPort. The CommitFilesFor tests then
 * check encodings, line ends, paths and before texts. CommitSessionTest builds one CommitSession
 * with injected liveness, state-folder, sleep and log callbacks, and seeds it with the on-disk
 * texts of two files. Its tests cover committing, stale detection, busy and forced lock take-over,
 * reclaimed-lock reporting and failure logging.
 */
#include "project/commit_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::FaultyFs;
using test::TempTree;

// ASCII text as UTF-16 code units in the given byte order, optionally behind a byte-order mark.
std::string utf16(const std::string& ascii, bool little, bool bom) {
  // Each ASCII character becomes one two-byte code unit, low byte first when little. For example,
  // "k" gives 'k','\0' little-endian and '\0','k' big-endian; the mark is FF FE for little and FE
  // FF for big.
  std::string out;
  if (bom) out += little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

// Loads the project in `tree`, adopts what was read as the last-known texts, applies `edit`, plans
// a save of every locale and commits the resulting requests.
struct SavedProject {
  // Keeps the requests as handed to writeFiles beside the outcome, so tests can inspect both.
  std::vector<CommitFile> requests;
  WriteOutcome outcome;
};
template <class Edit>
SavedProject loadEditSave(const TempTree& tree, const TempTree& state, LastKnownTexts& texts, Edit&& edit) {
  // EXPECT rather than ASSERT because the helper returns a value; a failed load yields a
  // SavedProject with no requests.
  LoadResult r = loadProject(tree.root(), realFileSystem());
  EXPECT_TRUE(r.project);
  if (!r.project) return {};
  // Adopted before the edit, so the last-known texts are exactly the loaded bytes; commitFilesFor
  // takes its before texts from here.
  texts.adopt(tree.root(), r.textsRead);
  Project p = *r.project;
  edit(p);
  // Uses "arb" when the load found no effective format.
  const std::string format = r.effectiveFormat.value_or("arb");
  SavePlan plan = planSave(p, std::nullopt, format, false);
  // The plan's questions are answered from the disk under localesPath. Any refusal fails the test,
  // because a refused file would not be saved.
  SaveDecision decision = plan.decide(answerQuestions(realFileSystem(), p.localesPath, plan.questions));
  EXPECT_TRUE(decision.refused.empty());
  SavedProject out;
  // The locales path is made relative to the project folder, so request paths are relative to the
  // project root.
  out.requests = commitFilesFor(decision, relativePath(p.folderPath, p.localesPath), texts, p, format);
  CommitPortOptions options;
  // Only this process counts as alive; any other pid in a lock record is treated as dead.
  options.isAlive = [](long long pid) { return pid == ::getpid(); };
  CommitPort port(realFileSystem(), tree.root(), state.path("projects/p"),
                  ProcessIdentity{static_cast<long long>(::getpid()), "1"}, options);
  out.outcome = writeFiles(port, out.requests);
  return out;
}

TEST(CommitFilesFor, EveryFileOfAMergedLocaleKeepsItsOwnEncoding) {
  TempTree tree, state;
  tree.write("Notes.xcodeproj/project.pbxproj", "");
  // One locale spread over two .lproj groups: the app's file is UTF-16LE with CRLF line ends, the
  // widget's plain UTF-8; a third group is UTF-16BE without a byte-order mark.
  tree.write("App/en.lproj/Localizable.strings", utf16("\"title\" = \"Notes\";\r\n", true, true));
  tree.write("App/de.lproj/Localizable.strings", utf16("\"title\" = \"Notizen\";\r\n", true, true));
  tree.write("Widget/en.lproj/Localizable.strings", "\"count\" = \"Count\";\n");
  tree.write("Widget/de.lproj/Localizable.strings", "\"count\" = \"Anzahl\";\n");
  tree.write("Share/en.lproj/Localizable.strings", utf16("\"send\" = \"Send\";\n", false, false));
  // The German file is not edited, yet the save covers every locale; its bytes must come back
  // unchanged.
  const std::string untouchedDe = tree.read("App/de.lproj/Localizable.strings");

  LastKnownTexts texts;
  SavedProject saved = loadEditSave(tree, state, texts, [](Project& p) {
    ASSERT_TRUE(p.multiOrigin());
    LocaleFile& en = p.files.at("en");
    // Keys of a locale merged from several origins are prefixed with group and table, as in
    // "App/Localizable/title". The printed key list shows the actual prefixes when this fails.
    ASSERT_TRUE(en.entries.contains("App/Localizable/title")) << testing::PrintToString(en.entries.keys());
    en.entries.set("App/Localizable/title", "My Notes");
    en.entries.set("Widget/Localizable/count", "Items");
    en.entries.set("Share/Localizable/send", "Share");
  });
  ASSERT_TRUE(saved.outcome.ok) << saved.outcome.message;

  // UTF-16LE, its byte-order mark and its CRLF line end all survive the rewrite.
  EXPECT_EQ(tree.read("App/en.lproj/Localizable.strings"), utf16("\"title\" = \"My Notes\";\r\n", true, true));
  EXPECT_EQ(tree.read("Widget/en.lproj/Localizable.strings"), "\"count\" = \"Items\";\n");
  // UTF-16BE without a byte-order mark stays that way rather than gaining one.
  EXPECT_EQ(tree.read("Share/en.lproj/Localizable.strings"), utf16("\"send\" = \"Share\";\n", false, false));
  EXPECT_EQ(tree.read("App/de.lproj/Localizable.strings"), untouchedDe);
  EXPECT_EQ(tree.read("Widget/de.lproj/Localizable.strings"), "\"count\" = \"Anzahl\";\n");

  // Every request compares with exactly the bytes that were loaded.
  for (const CommitFile& f : saved.requests) {
    ASSERT_TRUE(f.before) << f.path;
    // Each before equals the adopted text, so staleness is judged against the loaded bytes and not
    // against a re-serialised form.
    EXPECT_EQ(*f.before, *texts.get(f.path)) << f.path;
  }
}

TEST(CommitFilesFor, PathsBeforeTextsAndNewFiles) {
  TempTree tree, state;
  tree.write("package.json", "{}");
  tree.write("public/locales/en/common.json", "{\r\n  \"save\": \"Save\"\r\n}\r\n");
  tree.write("public/locales/en/auth.json", "{\"in\": \"Sign in\"}\n");
  tree.write("public/locales/de/auth.json", "{\"in\": \"Anmelden\"}\n");

  LastKnownTexts texts;
  SavedProject saved = loadEditSave(tree, state, texts, [](Project& p) {
    // The "common" namespace exists only under en. Setting the key for de means the save must
    // create public/locales/de/common.json.
    p.files.at("en").entries.set("common:save", "Save all");
    p.files.at("de").entries.set("common:save", "Speichern");
  });
  ASSERT_TRUE(saved.outcome.ok) << saved.outcome.message;

  // Paths are relative to the project root, not the locales folder.
  std::vector<std::string> paths;
  for (const CommitFile& f : saved.requests) paths.push_back(f.path);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "public/locales/en/common.json"), paths.end())
      << testing::PrintToString(paths);
  for (const CommitFile& f : saved.requests) {
    if (f.path == "public/locales/de/common.json") {
      // An absent before means the file is expected not to exist, so the commit would fail if one
      // had appeared in the meantime.
      EXPECT_FALSE(f.before) << "a file this program never saw must not exist yet";
      EXPECT_TRUE(f.createParents);
    } else {
      ASSERT_TRUE(f.before) << f.path;
    }
  }
  // The CRLF line ends of the file that had them survive; the new file is plain.
  EXPECT_EQ(tree.read("public/locales/en/common.json"), "{\r\n  \"save\": \"Save all\"\r\n}\r\n");
  // The new file gets LF line ends and, as shown, no trailing newline.
  EXPECT_EQ(tree.read("public/locales/de/common.json"), "{\n  \"save\": \"Speichern\"\n}");
}

TEST(CommitFilesFor, SingleOriginUtf16FileStaysUtf16) {
  TempTree tree, state;
  tree.write("Podfile", "");
  // Both locales hold key k; en is UTF-16LE with a byte-order mark and de is UTF-8, and each keeps
  // its own encoding.
  tree.write("en.lproj/Localizable.strings", utf16("\"k\" = \"v\";\n", true, true));
  tree.write("de.lproj/Localizable.strings", "\"k\" = \"w\";\n");
  LastKnownTexts texts;
  SavedProject saved = loadEditSave(tree, state, texts, [](Project& p) {
    p.files.at("en").entries.set("k", "value");
    p.files.at("de").entries.set("k", "Wert");
  });
  ASSERT_TRUE(saved.outcome.ok) << saved.outcome.message;
  EXPECT_EQ(tree.read("en.lproj/Localizable.strings"), utf16("\"k\" = \"value\";\n", true, true));
  EXPECT_EQ(tree.read("de.lproj/Localizable.strings"), "\"k\" = \"Wert\";\n");
}

// isAlive in session() reports kLivePid alive and kDeadPid not, whatever processes really exist.
constexpr long long kLivePid = 999999102;
constexpr long long kDeadPid = 999999101;

class CommitSessionTest : public ::testing::Test {
 protected:
  // en.json uses CRLF and de.json LF, so tests can see that line ends are preserved per file.
  CommitSessionTest() {
    self = ProcessIdentity{static_cast<long long>(::getpid()), "1700000000000"};
    project.write("en.json", "{\r\n  \"a\": \"A\"\r\n}\r\n");
    project.write("de.json", "{\"a\": \"X\"}\n");
  }

  // Built lazily, so a test can set stateError or write lock files first. The stateFolder callback
  // counts lookups and can be made to fail, and the log callback collects lines. After
  // construction the current bytes of both files are adopted as last-known texts.
  CommitSession& session() {
    if (!session_) {
      CommitSessionOptions options;
      options.self = self;
      options.isAlive = [this](long long pid) { return pid == self.pid || pid == kLivePid; };
      options.sleep = [](int) {};
      options.stateFolder = [this](const std::string& root) {
        ++stateLookups;
        ProjectStateFolder folder;
        if (stateError) {
          folder.error = "the state folder could not be created";
          return folder;
        }
        folder.path = state.path("projects/p");
        folder.canonicalRoot = root;
        return folder;
      };
      options.log = [this](const std::string& line) { logged.push_back(line); };
      session_ = std::make_unique<CommitSession>(fs, options);
      OrderedMap<std::string> read;
      read.set("en.json", project.read("en.json"));
      read.set("de.json", project.read("de.json"));
      session_->texts().adopt(project.root(), read);
    }
    return *session_;
  }
  std::string lockFile() const { return state.path("projects/p/apply.lock"); }
  // A lock-file record naming pid, with a startedAt that differs from self's.
  static std::string record(long long pid) { return "{\"pid\":" + std::to_string(pid) + ",\"startedAt\":\"9\"}"; }

  TempTree project;
  TempTree state;
  FaultyFs fs;
  ProcessIdentity self;
  int stateLookups = 0;
  bool stateError = false;
  std::vector<std::string> logged;
  std::unique_ptr<CommitSession> session_;
};

TEST_F(CommitSessionTest, CommitComparesWithLastKnownTextsAndUpdatesThem) {
  CommitSession& s = session();
  // With no before given, the session compares against the last-known text adopted in session().
  CommitResult r = s.commitFiles(project.root(), {CommitFile{"en.json", std::nullopt, "{\n  \"a\": \"B\"\n}\n"}});
  EXPECT_EQ(r.kind, CommitKind::Committed) << testing::PrintToString(logged);
  EXPECT_STREQ(commitKindName(r.kind), "committed");
  // Written with the file's own line ends, and that text is now what this program last saw.
  EXPECT_EQ(project.read("en.json"), "{\r\n  \"a\": \"B\"\r\n}\r\n");
  ASSERT_TRUE(s.texts().get("en.json"));
  EXPECT_EQ(*s.texts().get("en.json"), project.read("en.json"));
  EXPECT_FALSE(project.exists(".en.json." + std::to_string(self.pid) + ".stage.tmp"));

  // The next commit of the same root reuses the port: the state folder is looked up once.
  r = s.commitFiles(project.root(), {CommitFile{"en.json", std::nullopt, "{\n  \"a\": \"C\"\n}\n"},
                                     CommitFile{"fr.json", std::nullopt, "{}\n", false}});
  EXPECT_EQ(r.kind, CommitKind::Committed) << testing::PrintToString(logged);
  EXPECT_EQ(project.read("fr.json"), "{}\n");
  EXPECT_EQ(*s.texts().get("fr.json"), "{}\n");
  // A single lookup across two commits shows the port is cached per root.
  EXPECT_EQ(stateLookups, 1);
  EXPECT_EQ(s.cachedPortCount(), 1u);
  EXPECT_TRUE(logged.empty());
  // closeProject drops every cached port.
  s.closeProject();
  EXPECT_EQ(s.cachedPortCount(), 0u);
}

TEST_F(CommitSessionTest, OutsideEditIsStaleAndNothingIsWritten) {
  CommitSession& s = session();
  project.write("de.json", "{\"a\": \"outside\"}\n");
  CommitResult r = s.commitFiles(project.root(), {CommitFile{"en.json", std::nullopt, "{\"a\": \"B\"}\n"},
                                                  CommitFile{"de.json", std::nullopt, "{\"a\": \"Y\"}\n"}});
  EXPECT_EQ(r.kind, CommitKind::Stale);
  EXPECT_EQ(r.path, "de.json");
  EXPECT_EQ(project.read("de.json"), "{\"a\": \"outside\"}\n");
  EXPECT_EQ(project.read("en.json"), "{\r\n  \"a\": \"A\"\r\n}\r\n");
  // A stale commit leaves the last-known text as it was, so a retry will still be stale until the
  // caller re-reads.
  EXPECT_EQ(*s.texts().get("de.json"), "{\"a\": \"X\"}\n");
  EXPECT_TRUE(logged.empty());

  // A `before` given by the caller wins over the last-known text.
  r = s.commitFiles(project.root(), {CommitFile{"de.json", "{\"a\": \"outside\"}\n", "{\"a\": \"Y\"}\n"}});
  EXPECT_EQ(r.kind, CommitKind::Committed);
  EXPECT_EQ(project.read("de.json"), "{\"a\": \"Y\"}\n");
}

TEST_F(CommitSessionTest, LiveHolderIsBusyUntilForced) {
  CommitSession& s = session();
  // kLivePid is reported alive, so the session must not take this lock without force.
  state.write("projects/p/apply.lock", record(kLivePid));
  const std::vector<CommitFile> files = {CommitFile{"en.json", std::nullopt, "{\"a\": \"B\"}\n"}};
  CommitResult r = s.commitFiles(project.root(), files);
  EXPECT_EQ(r.kind, CommitKind::Busy);
  ASSERT_TRUE(s.lockHolder());
  EXPECT_EQ(s.lockHolder()->pid, kLivePid);
  EXPECT_FALSE(s.lockReclaimed());
  EXPECT_EQ(project.read("en.json"), "{\r\n  \"a\": \"A\"\r\n}\r\n");
  // The busy attempt leaves the live holder's lock untouched.
  EXPECT_EQ(state.read("projects/p/apply.lock"), record(kLivePid));

  // Forcing takes the live holder's lock over with a port of its own, which is not kept.
  r = s.commitFiles(project.root(), files, /*force=*/true);
  EXPECT_EQ(r.kind, CommitKind::Committed) << testing::PrintToString(logged);
  ASSERT_TRUE(s.lockReclaimed());
  EXPECT_EQ(s.lockReclaimed()->pid, kLivePid);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].code, kLockReclaimedCode);
  // The CRLF line end again comes from the file's previous text.
  EXPECT_EQ(project.read("en.json"), "{\"a\": \"B\"}\r\n");
  EXPECT_FALSE(state.exists("projects/p/apply.lock"));
  // The forced port is used once and dropped, so only the port from the busy attempt stays cached.
  EXPECT_EQ(s.cachedPortCount(), 1u);  // only the one made for the busy attempt

  // A later ordinary save with the cached port does not take anyone's lock.
  state.write("projects/p/apply.lock", record(kLivePid));
  // The cached port is an ordinary one, so a live holder's lock makes this busy again.
  EXPECT_EQ(s.commitFiles(project.root(), {CommitFile{"en.json", std::nullopt, "{}\n"}}).kind, CommitKind::Busy);
  s.clearLockHolder();
  s.dismissLockReclaimed();
  EXPECT_FALSE(s.lockHolder());
  EXPECT_FALSE(s.lockReclaimed());
}

TEST_F(CommitSessionTest, ReclaimedLocksAreShownWithTheirPid) {
  struct Case {
    std::string record;
    std::optional<long long> shownPid;
  };
  // A dead holder's record is reported with its pid; a record that cannot be parsed is reported
  // with no pid.
  const Case cases[] = {
      {record(kDeadPid), kDeadPid},
      {"not a record", std::nullopt},
  };
  CommitSession& s = session();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Clears the previous round's report, so each assertion sees only its own reclaim.
    s.dismissLockReclaimed();
    state.write("projects/p/apply.lock", c.record);
    // Content differs per round, so each commit changes de.json. Because texts are updated after
    // each commit, the next round's before still matches.
    std::string content = "{\"a\": \"" + std::to_string(++round) + "\"}\n";
    CommitResult r = s.commitFiles(project.root(), {CommitFile{"de.json", std::nullopt, content}});
    EXPECT_EQ(r.kind, CommitKind::Committed);
    ASSERT_TRUE(s.lockReclaimed());
    EXPECT_EQ(*s.lockReclaimed(), LockReclaimed{c.shownPid});
    EXPECT_EQ(project.read("de.json"), content);
  }
}

TEST_F(CommitSessionTest, FailuresAreLoggedByPath) {
  CommitSession& s = session();
  {  // No state folder: no port, nothing cached; the next attempt tries again.
    stateError = true;
    CommitResult r = s.commitFiles(project.root(), {CommitFile{"en.json", std::nullopt, "{}"},
                                                    CommitFile{"de.json", std::nullopt, "{}"}});
    EXPECT_EQ(r.kind, CommitKind::Failed);
    EXPECT_STREQ(commitKindName(r.kind), "failed");
    // A failed state-folder lookup caches no port, so the next commit looks the folder up again.
    EXPECT_EQ(s.cachedPortCount(), 0u);
    ASSERT_EQ(logged.size(), 1u);
    // The message lists every requested path, joined by ", ".
    EXPECT_EQ(logged[0], "[Quillet] Failed to save en.json, de.json: the state folder could not be created");
    stateError = false;
  }
  {  // The pipeline fails on one file.
    logged.clear();
    // Creating the staging file fails with ENOSPC. The port was built by then, so it stays cached.
    fs.failCreate[project.path(".de.json." + std::to_string(self.pid) + ".stage.tmp")] = ENOSPC;
    CommitResult r = s.commitFiles(project.root(), {CommitFile{"de.json", std::nullopt, "{}"}});
    EXPECT_EQ(r.kind, CommitKind::Failed);
    EXPECT_EQ(s.cachedPortCount(), 1u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "[Quillet] Failed to save de.json: no space left on device");
    // A failed commit does not update the last-known text.
    EXPECT_EQ(*s.texts().get("de.json"), "{\"a\": \"X\"}\n");
    fs.failCreate.clear();
  }
  {  // Something throws: logged without a path, and the lock is not left behind.
    logged.clear();
    // Throwing while reading de.json turns into a Failed result. The log line then names no path,
    // only the exception's message.
    fs.onCall = [&](std::string_view op, const std::string& path) {
      if (op == "read" && path == project.path("de.json")) throw std::runtime_error("disk on fire");
    };
    CommitResult r = s.commitFiles(project.root(), {CommitFile{"de.json", std::nullopt, "{}"}});
    EXPECT_EQ(r.kind, CommitKind::Failed);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "[Quillet] Failed to save: disk on fire");
    // The lock taken before the throw is released rather than left behind.
    EXPECT_FALSE(state.exists("projects/p/apply.lock"));
    fs.onCall = nullptr;
  }
  // After all three failures, de.json still holds the text written by the fixture.
  EXPECT_EQ(project.read("de.json"), "{\"a\": \"X\"}\n");
}

}  // namespace
}  // namespace quillet

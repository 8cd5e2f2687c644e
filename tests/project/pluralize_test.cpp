/*
 * Tests pluralizeKey, which replaces one base-locale text key with its plural forms through a
 * CommitPort, and adoptPluralForms, which then carries those written forms into an already open
 * in-memory Project. The fixture builds a project tree and a separate state tree, and it builds
 * the port lazily over a FaultyFs that records every change. Each test calls run to get the JSON
 * envelope and then checks status, error code, message, result fields and the bytes on disk.
 * Refusals, stale files, dry runs and save-lock outcomes must all leave the project exactly as
 * snapshot saw it. AdoptTest first writes the forms and only then tests adopting them into the
 * stale open copy.
 */
#include "project/pluralize.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::FaultyFs;
using test::TempTree;

// Neither pid has to name a real process: the fixture's isAlive reports kLivePid as running and
// kDeadPid as gone, so a lock record naming either one gives a busy result or a reclaim, whatever
// the machine runs.
constexpr long long kDeadPid = 999999101;
constexpr long long kLivePid = 999999102;

// Every refusal message ends with this sentence, so the cases below list only the part before it;
// the leading space joins the two sentences.
const char* const kNothing = " Nothing was written.";

class PluralizeTest : public ::testing::Test {
 protected:
  // The identity uses this test process's real pid, which isAlive counts as running, and a fixed
  // start-time text, so the lock record the port writes is predictable.
  PluralizeTest() : self_{static_cast<long long>(::getpid()), "1700000000000"} {}

  // Built on first use and then reused, so every run in one test goes through the same port, state
  // folder and FaultyFs; tests that never call run never create it.
  CommitPort& port() {
    if (!port_) {
      CommitPortOptions options;
      // Only the test's own pid and kLivePid count as alive; any other pid in a lock record is
      // treated as a dead holder.
      options.isAlive = [this](long long pid) { return pid == self_.pid || pid == kLivePid; };
      // Retry waits return at once, so a lock retry costs no real time in these tests.
      options.sleep = [](int) {};
      // The state folder is projects/p inside the state tree, so the save lock file is
      // projects/p/apply.lock, which several tests check for or write directly.
      port_ = std::make_unique<CommitPort>(fs, tree.root(), state.path("projects/p"), self_, options);
    }
    return *port_;
  }

  JsonValue run(const std::string& key, const std::string& formsJson, bool dryRun = false) {
    // The forms arrive as JSON text and are parsed here, so a case can pass a non-object such as
    // "[]" or a non-string form value and reach the command's own validation.
    return pluralizeKey(PluralizeRequest{tree.root(), key, readJson(formsJson), dryRun}, port());
  }

  // A flat i18next project: locales/en.json and locales/de.json.
  void flatProject(const std::string& en, const std::string& de) {
    tree.write("package.json", "{}");
    tree.write("locales/en.json", en);
    tree.write("locales/de.json", de);
  }

  // Every file of the project and the state folder, by path.
  std::map<std::string, std::string> snapshot() const {
    // Keys are absolute paths and values are full file texts from both trees, so any write,
    // including a leftover lock file in the state folder, makes two snapshots differ.
    std::map<std::string, std::string> out;
    for (const TempTree* t : {&tree, &state})
      for (const auto& e : std::filesystem::recursive_directory_iterator(t->root()))
        if (e.is_regular_file()) out[e.path().string()] = t->read(std::filesystem::relative(e.path(), t->root()));
    return out;
  }

  // tree holds the project files; state is the port's state folder and is kept apart so project
  // snapshots and lock files do not mix.
  TempTree tree, state;
  // The port writes through this FaultyFs; its changes() list must stay empty when nothing may be
  // written, and its onCall hook lets a test act at a chosen file operation.
  FaultyFs fs;
  ProcessIdentity self_;
  std::unique_ptr<CommitPort> port_;
};

const JsonObject& member(const JsonValue& v, const char* name) { return v.asObject().at(name).asObject(); }

// The error envelope holds an "error" object whose code and message these two helpers read out as
// strings.
std::string errorCode(const JsonValue& envelope) { return member(envelope, "error").at("code").asString(); }
std::string errorMessage(const JsonValue& envelope) { return member(envelope, "error").at("message").asString(); }

std::vector<std::string> texts(const JsonValue& array) {
  std::vector<std::string> out;
  // Each element must be a string; the vector makes the array easy to compare with an expected
  // list in order.
  for (const auto& v : array.asArray()) out.push_back(v.asString());
  return out;
}

TEST_F(PluralizeTest, EnglishItemsBecomeOneAndOtherAndGermanOwesBoth) {
  flatProject("{\n  \"title\": \"Shop\",\n  \"items\": \"{{count}} items\",\n  \"total\": \"Total\"\n}\n",
              "{\n  \"title\": \"Laden\",\n  \"items\": \"{{count}} Artikel\"\n}\n");
  const std::string de = tree.read("locales/de.json");

  // The request gives "other" before "one"; the written file and the result's forms list still
  // come out as one, then other.
  JsonValue out = run("items", R"({"other": "{{count}} items", "one": "one item"})");

  ASSERT_EQ(out.asObject().at("status").asString(), "ok") << writeJson(out);
  EXPECT_EQ(out.asObject().at("protocolVersion").asString(), "1");
  EXPECT_EQ(out.asObject().at("command").asString(), "pluralizeKey");
  EXPECT_TRUE(out.asObject().at("warnings").asArray().empty()) << writeJson(out);
  // The bare "items" key is removed and items_one and items_other are appended after the remaining
  // keys, keeping the two-space indentation and the final newline.
  EXPECT_EQ(tree.read("locales/en.json"),
            "{\n  \"title\": \"Shop\",\n  \"total\": \"Total\",\n  \"items_one\": \"one item\",\n"
            "  \"items_other\": \"{{count}} items\"\n}\n");
  // Other locales are never edited: German keeps its single "items" text, and the forms it now
  // lacks are reported under owedByLocale instead.
  EXPECT_EQ(tree.read("locales/de.json"), de);

  const JsonObject& result = member(out, "result");
  EXPECT_EQ(texts(result.at("changed")), std::vector<std::string>{"locales/en.json"});
  // Every localization file of the project is listed, sorted by path, not only the changed one.
  EXPECT_EQ(texts(result.at("localizationFiles")), (std::vector<std::string>{"locales/de.json", "locales/en.json"}));
  EXPECT_EQ(texts(result.at("forms")), (std::vector<std::string>{"one", "other"}));
  const JsonObject& owed = result.at("owedByLocale").asObject();
  ASSERT_EQ(owed.keys(), std::vector<std::string>{"de"});
  EXPECT_EQ(texts(owed.at("de")), (std::vector<std::string>{"one", "other"}));
  EXPECT_EQ(result.at("nextStep").asString(), "Open the project in Quillet and use Translate to fill them.");
  // After a successful commit the save lock is released, so no lock file stays in the state
  // folder.
  EXPECT_FALSE(state.exists("projects/p/apply.lock"));
}

TEST_F(PluralizeTest, ByteOrderMarkAndCrlfLineEndsSurvive) {
  // The base file starts with a UTF-8 byte order mark and uses CRLF line ends; the rewrite must
  // keep both, including on the lines it adds.
  flatProject("\xEF\xBB\xBF{\r\n  \"items\": \"{{count}} items\"\r\n}\r\n", "{}\n");
  JsonValue out = run("items", R"({"one": "{{count}} item", "other": "{{count}} items"})");
  ASSERT_EQ(out.asObject().at("status").asString(), "ok") << writeJson(out);
  EXPECT_EQ(tree.read("locales/en.json"),
            "\xEF\xBB\xBF{\r\n  \"items_one\": \"{{count}} item\",\r\n  \"items_other\": \"{{count}} items\"\r\n}\r\n");
}

// Each case is refused with VALIDATION_FAILED and a message that names the key and the exact
// problem; no case may write anything, not even temporarily.
TEST_F(PluralizeTest, RefusalsNameTheProblemAndWriteNothing) {
  flatProject(R"({
  "items": "{{count}} items for {{name}}",
  "raw": "{{- html}} and {{count}}",
  "pears_one": "{{count}} pear",
  "pears_other": "{{count}} pears",
  "cart": {"n": "{count, plural, one{# item} other{# items}}"},
  "box": "{{count}} boxes",
  "Box_one": "one box",
  "place_ordinal": "{{count}}th place"
}
)",
              "{}\n");
  // A valid pair that carries both {{count}} and {{name}}, spliced into cases whose failure comes
  // from the key rather than from the forms.
  const std::string good = R"("one": "{{count}} item for {{name}}", "other": "{{count}} items for {{name}}")";
  struct Case {
    std::string key;
    std::string forms;
    std::string message;  // before " Nothing was written."
  };
  // Covered in order: a category English does not use, a missing or extra placeholder, an
  // unescaped form where the text uses {{- }}, a non-object, missing categories, an ordinal key
  // needing two and few, a non-text or blank form, a key that is already plural, an unknown key,
  // an ICU message, and a flat key differing only in case.
  const std::vector<Case> cases = {
      {"items", "{" + good + R"(, "few": "{{count}} items for {{name}}"})",
       R"("items": "few" is not a form the base language uses (en uses one, other).)"},
      {"items", R"({"one": "{{count}} item", "other": "{{count}} items for {{name}}"})",
       R"("items": the "one" form is missing {{name}}, which the current text has.)"},
      {"items", R"({"one": "one item for {{name}}", "other": "items for {{name}}"})",
       R"("items": the "other" form is missing {{count}}, which the current text has.)"},
      {"items", R"({"one": "{{count}} item for {{name}} by {{who}}", "other": "{{count}} items for {{name}}"})",
       R"("items": the "one" form has {{who}}, which the current text does not have.)"},
      {"raw", R"({"one": "{{html}} and one", "other": "{{- html}} and {{count}}"})",
       R"("raw": the "one" form writes {{html}}, and the current text writes {{- html}}. Write it the same way.)"},
      {"raw", R"({"one": "{{- html}} and one", "other": "{{html}} and {{count}}"})",
       R"("raw": the "other" form writes {{html}}, and the current text writes {{- html}}. Write it the same way.)"},
      {"raw", R"({"one": "{{- html}} and one", "other": "{{count}} things"})",
       R"("raw": the "other" form is missing {{- html}}, which the current text has.)"},
      {"items", "[]",
       R"("items": the forms must be an object of plural category to text, for example {"one": "...", "other": "..."} (en uses one, other).)"},
      {"items", R"({"other": "{{count}} items for {{name}}"})", R"("items" needs a "one" form (en uses one, other).)"},
      {"items", "{}", R"("items" needs the "one" and "other" forms (en uses one, other).)"},
      {"place_ordinal", R"({"one": "{{count}}st", "other": "{{count}}th"})",
       R"("place_ordinal" needs the "two" and "few" forms (en uses one, two, few, other).)"},
      {"items", R"({"one": 1, "other": "{{count}} items for {{name}}"})", R"("items": the "one" form must be text.)"},
      {"items", R"({"one": " \t", "other": "{{count}} items for {{name}}"})",
       R"("items": the "one" form is empty, and an empty form renders as nothing. Write the text for it.)"},
      {"pears", "{" + good + "}", R"("pears" already has plural forms in the base locale.)"},
      {"nope", "{" + good + "}",
       "\"nope\" is not a key in the base locale \"en\". Use the key exactly as `quillet check` reports it."},
      {"cart.n", "{" + good + "}",
       R"("cart.n" is an ICU message in the base locale, and i18next does not read ICU plurals.)"},
      {"box", R"({"one": "{{count}} box", "other": "{{count}} boxes"})",
       R"("box" has a flat key "Box_one" beside it that is spelled as one of its forms, and writing the forms would overwrite it. Rename or remove that key first.)"},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.forms);
    JsonValue out = run(c.key, c.forms);
    ASSERT_EQ(out.asObject().at("status").asString(), "error") << writeJson(out);
    EXPECT_EQ(errorCode(out), "VALIDATION_FAILED");
    EXPECT_EQ(errorMessage(out), c.message + kNothing);
    // A refusal carries no result object at all, not even a partial one.
    EXPECT_FALSE(out.asObject().contains("result"));
  }
  // Comparing whole-tree snapshots catches writes that were later undone; the empty change list
  // shows that the file system was not written to at all.
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(fs.changes().empty()) << testing::PrintToString(fs.changes());

  // The same project accepts the well-formed request, with count left out of "one".
  JsonValue ok = run("items", R"({"one": "one item for {{name}}", "other": "{{count}} items for {{name}}"})");
  EXPECT_EQ(ok.asObject().at("status").asString(), "ok") << writeJson(ok);
}

// pubspec.yaml and l10n.yaml make this a Flutter arb project, where plurals live inside one ICU
// message, so the command refuses and explains how to add such a message instead.
TEST_F(PluralizeTest, ArbProjectIsPointedToOneIcuMessage) {
  tree.write("pubspec.yaml", "name: app\n");
  tree.write("l10n.yaml", "arb-dir: lib/l10n\n");
  tree.write("lib/l10n/app_en.arb", "{\n  \"@@locale\": \"en\",\n  \"items\": \"{count} items\"\n}\n");
  const auto before = snapshot();
  JsonValue out = run("items", R"({"one": "{count} item", "other": "{count} items"})");
  EXPECT_EQ(errorCode(out), "VALIDATION_FAILED");
  EXPECT_EQ(errorMessage(out),
            "\"items\" cannot get plural forms here: the arb format does not write plurals as i18next-style {{count}} "
            "keys. Here a plural is one ICU message in the key's value, for example \"{count, plural, =1{1 item} "
            "other{{count} items}}\": add a new key with that value in the editor's add-key form. Nothing was "
            "written.");
  EXPECT_EQ(snapshot(), before);
}

// Each file loads, but writing the model back would change more than the one key: a path held
// twice, a number value, or an empty object. The error names the file in its path field, and the
// file keeps its bytes.
TEST_F(PluralizeTest, FilesTheModelWouldRewriteDifferentlyAreRefused) {
  struct Case {
    std::string en;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {R"({"a": {"b": "x"}, "a.b": "y", "items": "{{count}} items"})", "holds a.b twice, as a > b and a.b"},
      {R"({"items": "{{count}} items", "n": {"max": 5}})", "holds a value that is not text at n.max"},
      {R"({"items": "{{count}} items", "later": {}})", "holds a value that is not text at later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    flatProject(c.en, "{}\n");
    JsonValue out = run("items", R"({"one": "{{count}} item", "other": "{{count}} items"})");
    EXPECT_EQ(errorCode(out), "VALIDATION_FAILED");
    EXPECT_EQ(errorMessage(out), "\"items\": locales/en.json " + c.detail +
                                     ", and rewriting the file would lose or merge it. Nothing was written.");
    EXPECT_EQ(member(out, "error").at("path").asString(), "locales/en.json");
    EXPECT_EQ(tree.read("locales/en.json"), c.en);
  }
}

TEST_F(PluralizeTest, ProjectThatDidNotFullyLoadIsNotWritten) {
  // The German file cannot be parsed, so the project loads only in part, and writing it back would
  // drop what was skipped.
  flatProject(R"({"items": "{{count}} items"})", "{ broken");
  JsonValue out = run("items", R"({"one": "{{count}} item", "other": "{{count}} items"})");
  EXPECT_EQ(errorCode(out), "INVALID_PROJECT");
  EXPECT_EQ(errorMessage(out),
            "this project did not fully load, so writing it back would drop what could not be parsed. Fix the "
            "reported files first.");
  const JsonArray& warnings = out.asObject().at("warnings").asArray();
  ASSERT_FALSE(warnings.empty());
  // The last warning comes from the failed German file; its path is relative to the locales
  // folder, not to the project root.
  EXPECT_EQ(warnings.back().asObject().at("path").asString(), "de.json");
  EXPECT_EQ(tree.read("locales/en.json"), R"({"items": "{{count}} items"})");

  // Nothing loads at all: the load's own error.
  TempTree empty;
  // An empty folder holds no project, so the load fails and its own INVALID_PROJECT error is
  // returned unchanged.
  JsonValue none = pluralizeKey(PluralizeRequest{empty.root(), "items", readJson("{}"), false}, port());
  EXPECT_EQ(none.asObject().at("status").asString(), "error");
  EXPECT_EQ(errorCode(none), "INVALID_PROJECT");
  // The empty folder stays empty: a failed load creates no files in the project root.
  EXPECT_TRUE(std::filesystem::is_empty(empty.root()));
}

// The file changes on disk at the n-th read of it: the load is the first, the command's own read
// the second (compared with what was loaded), the commit's read under the save lock the third
// (compared with what the command read).
TEST_F(PluralizeTest, FileChangedOnDiskIsStaleAndKeepsTheOtherEdit) {
  // Read 2 is the command's check against the loaded text and read 3 is the commit's check under
  // the lock; each gives a different reason in the message.
  for (int changeAtRead : {2, 3}) {
    const std::string when = changeAtRead == 2 ? "since this project was loaded" : "while this ran";
    SCOPED_TRACE(changeAtRead);
    flatProject(R"({"items": "{{count}} items"})", "{}\n");
    const std::string outsider = R"({"items": "{{count}} items", "added": "by hand"})";
    const std::string target = tree.path("locales/en.json");
    int reads = 0;
    // Counts reads of the base file and rewrites it from outside at the chosen read, imitating a
    // hand edit made in the middle of the command.
    fs.onCall = [&](std::string_view op, const std::string& path) {
      if (op == "read" && path == target && ++reads == changeAtRead) tree.write("locales/en.json", outsider);
    };
    JsonValue out = run("items", R"({"one": "{{count}} item", "other": "{{count}} items"})");
    // The hook captures reads and changeAtRead by reference, and both end with this loop pass, so
    // it is cleared before they go out of scope.
    fs.onCall = nullptr;
    EXPECT_EQ(errorCode(out), "STALE_PROJECT") << writeJson(out);
    EXPECT_EQ(errorMessage(out),
              "locales/en.json changed " + when +
                  ", so writing would discard that edit. Nothing was written. Read the project again and retry.");
    EXPECT_EQ(member(out, "error").at("path").asString(), "locales/en.json");
    // The outside edit survives untouched: a stale check refuses the write rather than merging
    // into the file or overwriting it.
    EXPECT_EQ(tree.read("locales/en.json"), outsider);
  }
}

// A dry run reports the same changed list a real run would give, but it writes neither project
// files nor a lock file.
TEST_F(PluralizeTest, DryRunAnswersWithoutWriting) {
  flatProject(R"({"items": "{{count}} items"})", R"({"items": "{{count}} Artikel"})");
  const auto before = snapshot();
  JsonValue out = run("items", R"({"one": "{{count}} item", "other": "{{count}} items"})", true);
  ASSERT_EQ(out.asObject().at("status").asString(), "ok") << writeJson(out);
  EXPECT_EQ(texts(member(out, "result").at("changed")), std::vector<std::string>{"locales/en.json"});
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(fs.changes().empty()) << testing::PrintToString(fs.changes());
}

TEST_F(PluralizeTest, SaveLockOutcomesReachTheEnvelope) {
  flatProject(R"({"items": "{{count}} items"})", "{}\n");
  const std::string forms = R"({"one": "{{count}} item", "other": "{{count}} items"})";

  // A live holder: busy, nothing written.
  state.write("projects/p/apply.lock", "{\"pid\":" + std::to_string(kLivePid) + ",\"startedAt\":\"5\"}");
  JsonValue busy = run("items", forms);
  EXPECT_EQ(errorCode(busy), "PROJECT_BUSY") << writeJson(busy);
  EXPECT_EQ(tree.read("locales/en.json"), R"({"items": "{{count}} items"})");

  // A holder that is gone: taken over, written, and the reclaim reported with its pid.
  state.write("projects/p/apply.lock", "{\"pid\":" + std::to_string(kDeadPid) + ",\"startedAt\":\"5\"}");
  JsonValue out = run("items", forms);
  ASSERT_EQ(out.asObject().at("status").asString(), "ok") << writeJson(out);
  const JsonArray& warnings = out.asObject().at("warnings").asArray();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].asObject().at("code").asString(), "APPLY_LOCK_RECLAIMED");
  EXPECT_NE(warnings[0].asObject().at("message").asString().find("process " + std::to_string(kDeadPid)),
            std::string::npos);
  EXPECT_NE(tree.read("locales/en.json").find("items_one"), std::string::npos);
}

// public/locales/{en,de}/{common,auth}.json: one origin per namespace, keys prefixed "common:" and
// "auth:".
void languageFolders(const TempTree& tree) {
  tree.write("package.json", "{}");
  tree.write("public/locales/en/common.json", "{\n  \"items\": \"{{count}} items\",\n  \"save\": \"Save\"\n}\n");
  tree.write("public/locales/en/auth.json", "{\n  \"items\": \"{{count}} accounts\"\n}\n");
  tree.write("public/locales/de/common.json", "{\n  \"items\": \"{{count}} Artikel\"\n}\n");
  tree.write("public/locales/de/auth.json", "{\n  \"items\": \"{{count}} Konten\"\n}\n");
}

TEST_F(PluralizeTest, MultiOriginKeyIsWrittenIntoItsOwnNamespaceFileAndAdopted) {
  languageFolders(tree);
  const std::string auth = tree.read("public/locales/en/auth.json");
  // A second, independent load through the real file system stands in for a project already open
  // in an editor; known records the texts it read from disk before the command writes.
  LoadResult loaded = loadProject(tree.root(), realFileSystem());
  ASSERT_TRUE(loaded.project);
  LastKnownTexts known;
  known.adopt(tree.root(), loaded.textsRead);
  // The key is given with its namespace prefix, so only the common namespace file of the base
  // locale is rewritten; auth.json keeps its bytes.
  JsonValue out = run("common:items", R"({"one": "{{count}} item", "other": "{{count}} items"})");
  ASSERT_EQ(out.asObject().at("status").asString(), "ok") << writeJson(out);
  EXPECT_EQ(tree.read("public/locales/en/common.json"),
            "{\n  \"save\": \"Save\",\n  \"items_one\": \"{{count}} item\",\n  \"items_other\": \"{{count}} items\"\n}\n");
  EXPECT_EQ(tree.read("public/locales/en/auth.json"), auth);
  const JsonObject& result = member(out, "result");
  EXPECT_EQ(texts(result.at("changed")), std::vector<std::string>{"public/locales/en/common.json"});
  EXPECT_EQ(texts(result.at("localizationFiles")),
            (std::vector<std::string>{"public/locales/de/auth.json", "public/locales/de/common.json",
                                      "public/locales/en/auth.json", "public/locales/en/common.json"}));
  EXPECT_EQ(texts(result.at("owedByLocale").asObject().at("de")), (std::vector<std::string>{"one", "other"}));

  // The open project takes the forms under the merged key; the other namespace keeps its own.
  Project& open = *loaded.project;
  PluralForms forms;
  forms.set("one", "{{count}} item");
  forms.set("other", "{{count}} items");
  // The forms are adopted under the merged "common:items" key, not the file-local "items", and the
  // file is named by its own path.
  ASSERT_TRUE(adoptPluralForms(open, known, false, tree.root(), "public/locales/en/common.json", "common:items", forms,
                               port(), "i18next-json"));
  const LocaleFile& en = open.files.at("en");
  EXPECT_FALSE(en.entries.contains("common:items"));
  EXPECT_EQ(en.plurals->at("common:items"), forms);
  EXPECT_EQ(en.entries.at("auth:items"), "{{count}} accounts");
  // After adoption the last-known text of common.json matches the text now on disk, so a later
  // stale check compares against the written version.
  EXPECT_EQ(*known.get("public/locales/en/common.json"), tree.read("public/locales/en/common.json"));
}

TEST_F(PluralizeTest, MultiOriginNamesTheKeysAReportedNameMeans) {
  languageFolders(tree);
  const auto before = snapshot();
  const std::string forms = R"({"one": "{{count}} item", "other": "{{count}} items"})";
  struct Case {
    std::string asked;
    std::string message;
  };
  // A bare name matching two namespace keys lists both; a name matching one key, with or without a
  // locale folder prefix, points to that key. All are refused, not guessed.
  const std::vector<Case> cases = {
      {"items", R"("items" is not a key as quillet check reports it. It matches "auth:items" and "common:items". Use one of them exactly.)"},
      {"save", R"("save" is not a key as quillet check reports it. It matches "common:save". Use it exactly.)"},
      {"en/common:save", R"("en/common:save" is not a key as quillet check reports it. It matches "common:save". Use it exactly.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    JsonValue out = run(c.asked, forms);
    EXPECT_EQ(errorCode(out), "VALIDATION_FAILED");
    EXPECT_EQ(errorMessage(out), c.message + kNothing);
  }
  EXPECT_EQ(snapshot(), before);
}

// ---- adopting the written forms ----

class AdoptTest : public PluralizeTest {
 protected:
  // The project is loaded into open before the command writes, so open holds the single "items"
  // text while the disk already has items_one and items_other.
  void SetUp() override {
    flatProject(R"({"title": "Shop", "items": "{{count}} items"})", R"({"items": "{{count}} Artikel"})");
    LoadResult r = loadProject(tree.root(), realFileSystem());
    ASSERT_TRUE(r.project);
    open = *r.project;
    known.adopt(tree.root(), r.textsRead);
    forms.set("one", "{{count}} item");
    forms.set("other", "{{count}} items");
    JsonValue out = run("items", R"({"one": "{{count}} item", "other": "{{count}} items"})");
    ASSERT_EQ(out.asObject().at("status").asString(), "ok") << writeJson(out);
  }
  // Defaults describe the safe situation: no unsaved base edits and the base file's own path; log
  // collects each line the call reports.
  bool adopt(Project& project, LastKnownTexts& texts, bool baseDirty = false,
             const std::string& path = "locales/en.json") {
    return adoptPluralForms(project, texts, baseDirty, tree.root(), path, "items", forms, port(), "i18next-json",
                            [this](const std::string& line) { log.push_back(line); });
  }

  Project open;
  LastKnownTexts known;
  PluralForms forms;
  std::vector<std::string> log;
};

TEST_F(AdoptTest, OpenProjectTakesTheWrittenFormsOver) {
  ASSERT_TRUE(adopt(open, known)) << testing::PrintToString(log);
  const LocaleFile& en = open.files.at("en");
  EXPECT_FALSE(en.entries.contains("items"));
  // The plural map may be absent on a locale file, so it is checked before the lookup.
  ASSERT_TRUE(en.plurals && en.plurals->contains("items"));
  EXPECT_EQ(en.plurals->at("items"), forms);
  // The written file holds the key as plural, but the open project gets only the forms in its
  // plural map, with no metadata entry for the key.
  EXPECT_FALSE(en.metadata.contains("items")) << "the plural marker is not carried into the open project";
  // allKeys stays sorted and lists "items" once, even though the file now holds two suffixed keys
  // for it.
  EXPECT_EQ(open.allKeys, (std::vector<std::string>{"items", "title"}));
  EXPECT_EQ(*known.get("locales/en.json"), tree.read("locales/en.json"));
  // German keeps its own single text: only the base locale file is adopted.
  EXPECT_EQ(open.files.at("de").entries.at("items"), "{{count}} Artikel");
  EXPECT_TRUE(log.empty());
}

// In each case adopting would risk mixing the open project with what is on disk, so adopt must
// refuse, log one line, and leave files, key list and last-known text exactly as they were.
TEST_F(AdoptTest, EveryUnsafeSituationFallsBackToAReload) {
  struct Case {
    const char* name;
    std::function<void(Project&, LastKnownTexts&, bool& baseDirty, std::string& path)> arrange;
  };
  const std::vector<Case> cases = {
      {"base locale has unsaved edits", [](Project&, LastKnownTexts&, bool& dirty, std::string&) { dirty = true; }},
      {"another project is open", [](Project& p, LastKnownTexts&, bool&, std::string&) { p.folderPath = "/elsewhere"; }},
      {"key routes to another file", [](Project&, LastKnownTexts&, bool&, std::string& path) { path = "locales/de.json"; }},
      {"no last-known text", [](Project&, LastKnownTexts& t, bool&, std::string&) { t.erase("locales/en.json"); }},
      {"changed again on disk",
       [this](Project&, LastKnownTexts&, bool&, std::string&) {
         tree.write("locales/en.json", R"({"title": "Shop", "items_one": "x", "items_other": "{{count}} items"})");
       }},
      {"file removed", [this](Project&, LastKnownTexts&, bool&, std::string&) {
         std::filesystem::remove(tree.path("locales/en.json"));
       }},
      {"file no longer parses",
       [this](Project&, LastKnownTexts&, bool&, std::string&) { tree.write("locales/en.json", "{ broken"); }},
  };
  const std::string written = tree.read("locales/en.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases overwrite, remove or break the file, so each pass first restores the text the
    // command wrote.
    tree.write("locales/en.json", written);
    // Copies, so each case changes its own project and known texts and never the fixture's.
    Project project = open;
    LastKnownTexts texts = known;
    bool dirty = false;
    std::string path = "locales/en.json";
    c.arrange(project, texts, dirty, path);
    const Project untouched = project;
    const std::string* knownText = texts.get("locales/en.json");
    // One case erases the last-known text, so the value before the call is kept as optional to
    // compare with the value after it.
    const std::optional<std::string> knownBefore = knownText ? std::optional<std::string>(*knownText) : std::nullopt;
    log.clear();
    EXPECT_FALSE(adopt(project, texts, dirty, path));
    ASSERT_EQ(log.size(), 1u);
    // rfind from position 0 returning 0 is a prefix test: the line must start with the failure
    // prefix and the path that was asked for.
    EXPECT_EQ(log[0].rfind("[Quillet] Failed to adopt " + path + ": ", 0), 0u) << log[0];
    EXPECT_EQ(project.files, untouched.files);
    EXPECT_EQ(project.allKeys, untouched.allKeys);
    const std::string* knownAfter = texts.get("locales/en.json");
    EXPECT_EQ(knownAfter ? std::optional<std::string>(*knownAfter) : std::nullopt, knownBefore);
  }
}

}  // namespace
}  // namespace quillet

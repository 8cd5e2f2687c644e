// The issue record's identity, the code catalogue the panel reads, and the save gate that decides
// which errors after an edit refuse it.
#include "checks/issue.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/quote.hpp"

namespace quillet {
namespace {

// Pins down the issue helpers through Google Test cases built with this helper, which fills every
// Issue field and defaults to an error without a quantity. The identity string joins code, locale,
// key and quantity, each prefixed by its length, and leaves out severity and message. An issue's
// hash is the stamp hash of that string. Catalogue tests tie each code to a label, fix action and
// button, and check that codes are unique. The save-gate cases weigh errors before and after an
// edit against the edited cells to decide which errors refuse the save.
Issue issue(std::string code, std::string locale, std::string key, std::optional<std::string> quantity = std::nullopt,
            std::string severity = "error", std::string message = "m") {
  Issue i;
  i.key = std::move(key);
  i.locale = std::move(locale);
  i.severity = std::move(severity);
  i.code = std::move(code);
  i.message = std::move(message);
  i.quantity = std::move(quantity);
  return i;
}

TEST(IssueIdentity, LengthPrefixedCodeLocaleKeyQuantity) {
  // An absent quantity still writes its empty field as "0:", so the quantity part is present even
  // when the issue has none.
  EXPECT_EQ(issueIdentity(issue("missing_key", "de", "foo")), "11:missing_key2:de3:foo0:");
  EXPECT_EQ(issueIdentity(issue("missing_key", "de", "foo", "one")), "11:missing_key2:de3:foo3:one");
  // Lengths count UTF-16 code units: "ü" is one, the emoji two.
  EXPECT_EQ(issueIdentity(issue("x", "fr", "\xC3\xBC\xF0\x9F\x98\x80")),
            "1:x2:fr3:\xC3\xBC\xF0\x9F\x98\x80"
            "0:");
  const Issue i = issue("placeholder_mismatch", "de", "greeting", "other");
  // The hash is the stamp hash of the identity string and is 16 characters long, so issues with
  // equal identities share a hash.
  EXPECT_EQ(issueIdentityHash(i), stampHash(issueIdentity(i)));
  EXPECT_EQ(issueIdentityHash(i).size(), 16u);
}

// Message and severity stay out of the identity, so a reworded or reclassified issue counts as the
// same problem. Any change to code, locale, key or quantity makes a new one.
TEST(IssueIdentity, SameAndDifferentProblems) {
  struct Case {
    const char* what;
    Issue a, b;
    bool same;
  } cases[] = {
      {"other quantity", issue("missing_key", "de", "items", "one"), issue("missing_key", "de", "items", "other"),
       false},
      {"quantity against none", issue("missing_key", "de", "items", "one"), issue("missing_key", "de", "items"), false},
      {"new message", issue("missing_key", "de", "k", "one", "error", "old text"),
       issue("missing_key", "de", "k", "one", "error", "new text"), true},
      {"other severity", issue("untranslated", "de", "k", std::nullopt, "warning"),
       issue("untranslated", "de", "k", std::nullopt, "info"), true},
      {"absent quantity is the empty one", issue("c", "de", "k"), issue("c", "de", "k", ""), true},
      // Plain concatenation would give "abc" + "d" for both.
      {"shifted boundary", issue("ab", "c", "d"), issue("a", "bc", "d"), false},
      {"other locale", issue("c", "de", "k"), issue("c", "fr", "k"), false},
      {"other key", issue("c", "de", "k"), issue("c", "de", "k2"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case checks both the string and its hash, so hash equality must track string equality
    // on these inputs.
    EXPECT_EQ(issueIdentity(c.a) == issueIdentity(c.b), c.same);
    EXPECT_EQ(issueIdentityHash(c.a) == issueIdentityHash(c.b), c.same);
  }
}

TEST(IssueCatalogue, LabelsFixActionsAndButtons) {
  struct Case {
    const char* code;
    std::string label;
    FixAction fix;
    std::optional<std::string> button;
  } cases[] = {
      {"missing_key", "Missing translation", FixAction::Translate, "Translate"},
      {"untranslated", "Same as source", FixAction::Translate, "Translate"},
      {"placeholder_mismatch", "Placeholder mismatch", FixAction::DeterministicThenAi, "Fix with AI"},
      {"format_placeholder_mismatch", "Placeholder mismatch", FixAction::DeterministicThenAi, "Fix with AI"},
      {"malformed_placeholder", "Malformed placeholder", FixAction::DeterministicThenAi, "Fix with AI"},
      {"icu_pound_literal", "Literal # in plural", FixAction::DeterministicThenAi, "Fix with AI"},
      {"icu_parse_error", "ICU syntax error", FixAction::Ai, "Fix with AI"},
      {"icu_missing_plural_category", "Missing plural category", FixAction::Ai, "Fix with AI"},
      {"icu_plural_selector_unsupported", "Plural form Flutter rejects", FixAction::None, std::nullopt},
      {"markup_mismatch", "Markup mismatch", FixAction::None, std::nullopt},
      {"duplicate_module_key", "Key in two modules", FixAction::None, std::nullopt},
      {"translation_stale", "Stale translation", FixAction::None, std::nullopt},
      {"translation_unconfirmed", "Unconfirmed translation", FixAction::None, std::nullopt},
      {"config_not_confined", "config_not_confined", FixAction::None, std::nullopt},  // not a catalogue code
  };
  // A code outside the catalogue, like the last case, falls back to the code itself as its label,
  // with no fix action and no button.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(issueLabel(c.code), c.label);
    EXPECT_EQ(fixAction(c.code), c.fix);
    // Button text comes from the action alone: Translate gives "Translate", both AI-backed actions
    // give "Fix with AI", and None gives no button.
    EXPECT_EQ(fixButtonText(fixAction(c.code)), c.button);
  }
  // Action names are lowercase and hyphenated.
  EXPECT_EQ(fixActionName(FixAction::DeterministicThenAi), "deterministic-then-ai");
  EXPECT_EQ(fixActionName(FixAction::None), "none");
}

TEST(IssueCatalogue, EveryCodeOnceWithAKnownSeverity) {
  const std::set<std::string_view> severities = {"error", "warning", "info"};
  std::set<std::string_view> codes;
  std::set<std::string_view> stampCodes;
  // Every catalogue entry needs a unique code, a default severity and alternate severities drawn
  // from error, warning and info, and a non-empty label.
  for (const auto& info : issueCatalogue()) {
    SCOPED_TRACE(std::string(info.code));
    EXPECT_TRUE(codes.insert(info.code).second) << "listed twice";
    EXPECT_TRUE(severities.count(info.severity));
    for (auto s : info.otherSeverities) EXPECT_TRUE(severities.count(s));
    EXPECT_FALSE(info.label.empty());
    if (isStampCode(info.code)) stampCodes.insert(info.code);
  }
  // Exactly the two translation stamp codes count as stamp codes.
  EXPECT_EQ(stampCodes, (std::set<std::string_view>{"translation_stale", "translation_unconfirmed"}));
  EXPECT_EQ(issueCodeInfo("translation_stale")->badge, "Stale");
  EXPECT_EQ(issueCodeInfo("missing_key")->otherSeverities, (std::vector<std::string_view>{"warning", "info"}));
  // Lookup returns a pointer, which is null for an unknown code.
  EXPECT_EQ(issueCodeInfo("no_such_code"), nullptr);
}

TEST(IssueLists, SplitBySeverityAndErrorIdentities) {
  std::vector<Issue> issues = {
      issue("missing_key", "de", "a"),
      issue("untranslated", "de", "b", std::nullopt, "warning"),
      issue("duplicated_word", "de", "c", std::nullopt, "info"),
      issue("placeholder_mismatch", "fr", "a", "one"),
  };
  // Both lists keep the input order, so the fr plural error comes after the de error that preceded
  // it.
  IssuesBySeverity split = splitBySeverity(issues);
  ASSERT_EQ(split.errors.size(), 2u);
  EXPECT_EQ(split.errors[0].code, "missing_key");
  EXPECT_EQ(split.errors[1].code, "placeholder_mismatch");
  ASSERT_EQ(split.warnings.size(), 2u);  // info counts among the warnings here
  EXPECT_EQ(split.warnings[0].code, "untranslated");
  EXPECT_EQ(split.warnings[1].code, "duplicated_word");
  // Only the two errors contribute identities; the warning and the info issue are left out.
  EXPECT_EQ(errorIdentities(issues),
            (std::set<std::string>{"11:missing_key2:de1:a0:", "20:placeholder_mismatch2:fr1:a3:one"}));
}

// In these cases an after-edit error blocks when its identity was not among the errors before, or
// when its locale and key match an edited cell. Missing_key errors block in neither situation.
TEST(SaveGate, WhichErrorsBlock) {
  const Issue emptyA = issue("placeholder_mismatch", "de", "a", std::nullopt, "error", "empty a");
  const Issue emptyB = issue("placeholder_mismatch", "de", "b", std::nullopt, "error", "empty b");
  const Issue emptyBOne = issue("placeholder_mismatch", "de", "b", "one", "error", "empty b one");
  const Issue reworded = issue("placeholder_mismatch", "de", "b", std::nullopt, "error", "b is still empty");
  const Issue missingA = issue("missing_key", "de", "a", std::nullopt, "error", "missing a");
  const Issue missingB = issue("missing_key", "de", "b", std::nullopt, "error", "missing b");
  const Issue warning = issue("untranslated", "de", "c", std::nullopt, "warning");
  const Issue info = issue("duplicated_word", "fr", "c", std::nullopt, "info");
  struct Case {
    const char* what;
    std::vector<Issue> before, after;
    std::vector<EditedCell> edited;
    std::vector<std::string> blocking;  // messages
    // Expected warning count: warnings and info after the edit, plus the missing_key errors in the
    // missing-translation case, but not old errors left on other cells.
    size_t warnings;
  } cases[] = {
      {"no errors after", {emptyA}, {warning, info}, {{"de", "a"}}, {}, 2},
      {"new error on an untouched cell", {}, {emptyB}, {{"de", "a"}}, {"empty b"}, 0},
      {"old error elsewhere", {emptyB}, {emptyB}, {{"de", "a"}}, {}, 0},
      {"old error reworded elsewhere", {emptyB}, {reworded}, {{"de", "a"}}, {}, 0},
      {"old error on the edited cell", {emptyB}, {emptyB}, {{"de", "b"}}, {"empty b"}, 0},
      {"new quantity of an old error", {emptyB}, {emptyB, emptyBOne}, {{"de", "a"}}, {"empty b one"}, 0},
      {"same key, other locale edited", {emptyB}, {emptyB}, {{"fr", "b"}}, {}, 0},
      {"a missing translation, new or on the edited cell", {}, {missingA, missingB}, {{"de", "a"}}, {}, 2},
      {"an old warning turned error",
       {issue("placeholder_mismatch", "de", "b", std::nullopt, "warning")},
       {emptyB},
       {{"de", "a"}},
       {"empty b"},
       0},
      {"mixed", {emptyB}, {emptyA, emptyB, warning}, {{"de", "a"}}, {"empty a"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The reworded error blocks nothing because its message is outside the identity. The
    // warning-turned-error blocks because only errors from before count as old.
    SaveGateResult r = saveGate(c.before, c.after, c.edited);
    std::vector<std::string> blocking;
    for (const auto& i : r.blocking) blocking.push_back(i.message);
    EXPECT_EQ(blocking, c.blocking);
    // ok() is expected to be true exactly when no error blocks.
    EXPECT_EQ(r.ok(), c.blocking.empty());
    EXPECT_EQ(r.warnings.size(), c.warnings);
  }
  // The gate message is the code, a colon and a space, then the issue's message.
  EXPECT_EQ(gateMessage(missingA), "missing_key: missing a");
}

}  // namespace
}  // namespace quillet

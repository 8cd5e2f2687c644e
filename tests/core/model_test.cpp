/*
 * Exercises the core model helpers with GoogleTest: line-ending and BOM carry-over on save, the
 * registry's wrapping adapter, no-translate and plural metadata queries, ordinal flag syncing,
 * project file lookups and key ordering. Each test builds its inputs in memory. The meta helper
 * assembles KeyMetadata records, and LinesAdapter passes text straight through, so each
 * expectation reflects only the function under test.
 */
#include "core/model.hpp"

#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Sets each attribute in the order given, so a test can write a whole record as one braced list of
// name and value pairs.
KeyMetadata meta(std::initializer_list<std::pair<const char*, JsonValue>> attrs) {
  KeyMetadata m;
  for (const auto& [k, v] : attrs) m.set(k, v);
  return m;
}

// A stand-in adapter that writes "k=v" lines, so the wrapper's own behaviour is visible.
class LinesAdapter : public FormatAdapter {
 public:
  // Ignores the path argument and stores the whole input under the single entry "text". Whatever
  // the registry's wrapper strips or keeps before calling parse therefore shows up unchanged in
  // that entry.
  LocaleFile parse(std::string_view text, std::string_view) const override {
    LocaleFile f;
    f.entries.set("text", std::string(text));
    return f;
  }
  // Returns the "text" entry verbatim and adds no final line feed of its own, so any line feed in
  // the result comes either from the entry or from the wrapper.
  std::string serialize(const LocaleFile& f) const override { return f.entries.at("text"); }
  std::string createEmptyFile(std::string_view, const std::vector<std::string>&) const override { return ""; }
};

}  // namespace

TEST(Model, PreserveLineEndings) {
  // Each case pairs the file's earlier content (none for a new file) with freshly serialized text
  // and the bytes expected on disk. The earlier file's CRLF and BOM carry over to the new text:
  // "x\r\ny" turns "a\nb\n" into "a\r\nb\r\n". With no earlier content, the text passes through as
  // written.
  struct Case {
    std::optional<std::string> earlier;
    std::string text, expected;
  } cases[] = {
      {std::nullopt, "a\nb", "a\nb"},
      {"x\ny", "a\nb\n", "a\nb\n"},
      {"x\r\ny", "a\nb\n", "a\r\nb\r\n"},
      {"x\ny\r\nz", "a\r\nb\n", "a\r\nb\r\n"},       // mixed endings come out CRLF
      {"\xEF\xBB\xBFx\r\n", "a\n", "\xEF\xBB\xBF" "a\r\n"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},  // never two BOMs
      {"x", "\xEF\xBB\xBF" "a", "a"},                  // no BOM gained
  };
  for (const auto& c : cases) {
    // The string_view points into the case's own string, which lives for the whole loop body.
    std::optional<std::string_view> earlier;
    if (c.earlier) earlier = *c.earlier;
    EXPECT_EQ(preserveLineEndings(earlier, c.text), c.expected) << c.text;
  }
}

TEST(Model, RegistryWrapperStripsBomAndRestoresFinalLineFeed) {
  FormatRegistry r;
  r.add("arb", std::make_shared<LinesAdapter>());
  // An empty format name still yields the adapter registered as arb, while the unregistered
  // android-xml name below is rejected.
  const FormatAdapter& a = r.adapterFor("");
  // The leading BOM is removed before LinesAdapter sees the text. The final line feed stays in the
  // entry and is also recorded as trailingNewline.
  LocaleFile f = a.parse("\xEF\xBB\xBFhello\n", "x");
  EXPECT_EQ(f.entries.at("text"), "hello\n");
  EXPECT_EQ(f.trailingNewline, true);
  // With trailingNewline true, the wrapper appends a line feed to serializer output that lacks
  // one, so "changed" comes back as "changed\n".
  f.entries.set("text", "changed");
  EXPECT_EQ(a.serialize(f), "changed\n");
  f.trailingNewline = false;
  f.entries.set("text", "kept\n");
  EXPECT_EQ(a.serialize(f), "kept\n") << "a false flag never removes a line feed the serializer wrote";
  // An unregistered format name throws std::invalid_argument rather than falling back to the
  // registered adapter.
  EXPECT_THROW(r.adapterFor("android-xml"), std::invalid_argument);
}

TEST(Model, NotForTranslation) {
  KeyMetadata quilletFalse = meta({{"x-no-translate", false}});
  KeyMetadata quilletTrue = meta({{"x-no-translate", true}});
  KeyMetadata catalogFlag = meta({{"x-xcstrings-no-translate", "true"}});
  KeyMetadata androidFlag = meta({{"x-android-no-translate", true}});
  KeyMetadata androidString = meta({{"x-android-no-translate", "true"}});
  KeyMetadata stale = meta({{"x-xcstrings-stale", "true"}});
  using S = std::optional<NoTranslateSource>;
  // The first pointer is the app's own metadata and the second the file's. Either may be null, and
  // the result names which of the two marked the key.
  EXPECT_EQ(notForTranslation({&quilletFalse, &catalogFlag}), S{}) << "the app's false overrides the file";
  EXPECT_EQ(notForTranslation({&quilletTrue, &catalogFlag}), S{NoTranslateSource::Quillet});
  EXPECT_EQ(notForTranslation({nullptr, &catalogFlag}), S{NoTranslateSource::File});
  // The Android flag counts only as a JSON boolean, whereas the catalog flag above is matched as
  // the string "true".
  EXPECT_EQ(notForTranslation({&androidFlag, nullptr}), S{NoTranslateSource::File});
  EXPECT_EQ(notForTranslation({&androidString, nullptr}), S{}) << "only the boolean true counts";
  EXPECT_EQ(notForTranslation({nullptr, nullptr}), S{});
  // excludedFromTranslation also excludes a stale catalog entry, yet a false set in the app keeps
  // the key in, as the next line shows.
  EXPECT_TRUE(excludedFromTranslation(nullptr, &stale));
  EXPECT_FALSE(excludedFromTranslation(&quilletFalse, &catalogFlag));
  // For the app's own source, the file wording passed in is ignored. A File source with no wording
  // falls back to the same text.
  EXPECT_EQ(notForTranslationLabel(NoTranslateSource::Quillet, "translatable=\"false\" in strings.xml"),
            "Not for translation: set in Quillet");
  EXPECT_EQ(notForTranslationLabel(NoTranslateSource::File, "shouldTranslate: false in the catalog"),
            "Not for translation: shouldTranslate: false in the catalog");
  EXPECT_EQ(notForTranslationLabel(NoTranslateSource::File, std::nullopt), "Not for translation: set in Quillet");
}

TEST(Model, PluralKindOrdinalAndUserMetadata) {
  KeyMetadata opaque = meta({{"x-ios-verbatim-entry", "<dict/>"}});
  KeyMetadata width = meta({{"x-ios-plural-spec-type", "NSStringVariableWidthRuleType"}});
  KeyMetadata device = meta({{"x-ios-plural-spec-type", "NSStringDeviceSpecificRuleType"}});
  KeyMetadata ordinal = meta({{"x-i18next-ordinal", true}});
  KeyMetadata ordinalString = meta({{"x-i18next-ordinal", "true"}});
  // A verbatim entry gives "opaque", the two spec types give "width" and "device", and a null
  // record gives the default "plural".
  EXPECT_EQ(pluralKind(&opaque), "opaque");
  EXPECT_EQ(pluralKind(&width), "width");
  EXPECT_EQ(pluralKind(&device), "device");
  EXPECT_EQ(pluralKind(nullptr), "plural");
  EXPECT_TRUE(isOrdinalPlural(&ordinal));
  // As with the no-translate flags, ordinal counts only as the boolean true, not as the string.
  EXPECT_FALSE(isOrdinalPlural(&ordinalString));
  // x-icu-variable and x-xcstrings-state do not count as user metadata, but a description does,
  // even when it sits next to them.
  EXPECT_FALSE(hasUserMetadata(meta({{"x-icu-variable", "count"}, {"x-xcstrings-state", "translated"}})));
  EXPECT_TRUE(hasUserMetadata(meta({{"x-icu-variable", "count"}, {"description", "d"}})));
}

TEST(Model, CanonicalFormOrderAndSyncOrdinal) {
  PluralForms forms;
  for (const char* k : {"=0", "other", "few", "one", "=5"}) forms.set(k, "");
  // Category names come first in their fixed order, then the explicit "=N" forms. The inserted
  // order "=0", "other", "few", "one", "=5" becomes one, few, other, =0, =5.
  EXPECT_EQ(canonicalFormOrder(forms), (std::vector<std::string>{"one", "few", "other", "=0", "=5"}));

  // The rule decides by key name which keys are ordinal; here it is any key ending in _ordinal.
  std::function<bool(std::string_view)> rule = [](std::string_view k) { return k.ends_with("_ordinal"); };
  LocaleFile f;
  syncOrdinalFlag(f, "place_ordinal", true, &rule);
  EXPECT_TRUE(f.metadata.at("place_ordinal").at("x-i18next-ordinal").isTrue());
  // Setting false removes the flag. The record then holds nothing, so the key's whole metadata
  // entry is dropped.
  syncOrdinalFlag(f, "place_ordinal", false, &rule);
  EXPECT_FALSE(f.metadata.contains("place_ordinal")) << "a record left empty is dropped";
  f.metadata["k_ordinal"].set("description", JsonValue("d"));
  f.metadata["k_ordinal"].set("x-i18next-ordinal", JsonValue(true));
  // Passing true with no rule still drops the stored ordinal flag, while leaving the record's
  // other attributes in place.
  syncOrdinalFlag(f, "k_ordinal", true, nullptr);
  EXPECT_EQ(f.metadata.at("k_ordinal").keys(), std::vector<std::string>{"description"});
}

TEST(Model, ProjectQueries) {
  Project p;
  p.baseLocale = "en";
  LocaleFile en, fr;
  en.entries.set("a", "A");
  // The plurals optional starts empty and must be emplaced before set; fr holds only a plural key.
  fr.plurals.emplace();
  fr.plurals->set("b", PluralForms{});
  p.files.set("en", en);
  p.files.set("fr", fr);
  p.filePaths.set("en", "app_en.arb");
  // baseHasKey looks in the baseLocale file, en here, so the plural key that only fr holds does
  // not count.
  EXPECT_TRUE(baseHasKey(p, "a"));
  EXPECT_FALSE(baseHasKey(p, "b"));
  EXPECT_TRUE(hasKey(p.files.find("fr"), "b"));
  EXPECT_FALSE(hasKey(nullptr, "b"));
  EXPECT_TRUE(keyMissing(fr, "a"));
  EXPECT_EQ(filePathOf(p, "en"), "app_en.arb");
  EXPECT_EQ(filePathOf(p, "fr"), std::nullopt);
  EXPECT_EQ(filesOfLocale(p, "en"), std::vector<std::string>{"app_en.arb"});

  // m copies p and becomes multi-origin. There, each locale's paths come from filesByOrigin, keyed
  // by each origin's base file.
  Project m = p;
  m.kind = "multi-origin";
  m.filesByOrigin["fr"].set("pkg/b/app_en.arb", "pkg/b/app_fr.arb");
  m.filesByOrigin["fr"].set("pkg/a/app_en.arb", "pkg/a/app_fr.arb");
  m.originBaseLocale.set("pkg/b/app_en.arb", "fr");
  m.keyOriginPath.set("b", "pkg/b/app_en.arb");
  // pkg/a comes first although pkg/b was added first, both for filePathOf and for the list
  // filesOfLocale returns.
  EXPECT_EQ(filePathOf(m, "fr"), "pkg/a/app_fr.arb");
  EXPECT_EQ(filesOfLocale(m, "fr"), (std::vector<std::string>{"pkg/a/app_fr.arb", "pkg/b/app_fr.arb"}));
  EXPECT_TRUE(baseHasKey(m, "b")) << "the key's origin has its own base locale that holds it";
  // Only fr appears even though en has a filePaths entry, so in a multi-origin project this map
  // comes from filesByOrigin alone.
  EXPECT_EQ(filePathsByLocale(m).keys(), std::vector<std::string>{"fr"});
}

TEST(Model, AllKeysSortedByUtf16Units) {
  OrderedMap<LocaleFile> files;
  LocaleFile a, b;
  a.entries.set("\xEF\xBC\x81", "");  // U+FF01
  a.entries.set("b", "");
  b.entries.set("\xF0\x9F\x98\x80", "");  // U+1F600
  b.entries.set("b", "");
  b.metadata["opaque"].set("x-ios-verbatim-entry", JsonValue("<dict/>"));
  files.set("en", a);
  files.set("fr", b);
  // Keys are the union over every file of entries and metadata records. "opaque" exists only as
  // metadata, and "b" appears once. Sorting by UTF-16 units puts U+1F600 before U+FF01, since its
  // first unit is a high surrogate.
  EXPECT_EQ(computeAllKeys(files), (std::vector<std::string>{"b", "opaque", "\xF0\x9F\x98\x80", "\xEF\xBC\x81"}));
}

TEST(Model, KeyConstraintValues) {
  // x-max-length takes only a positive whole number: 0, 2.5 and the string "3" are rejected.
  EXPECT_TRUE(validConstraintValue("x-max-length", JsonValue(3)));
  EXPECT_FALSE(validConstraintValue("x-max-length", JsonValue(0)));
  EXPECT_FALSE(validConstraintValue("x-max-length", JsonValue(2.5)));
  EXPECT_FALSE(validConstraintValue("x-max-length", JsonValue("3")));
  // An empty description is rejected. x-guarded must be a JSON boolean, and false is accepted.
  EXPECT_FALSE(validConstraintValue("description", JsonValue("")));
  EXPECT_TRUE(validConstraintValue("x-guarded", JsonValue(false)));
  EXPECT_FALSE(validConstraintValue("x-guarded", JsonValue("true")));
  EXPECT_EQ(keyConstraints().size(), 6u);
}

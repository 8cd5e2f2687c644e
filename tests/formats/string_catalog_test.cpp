/*
 * Tests for the multi-locale string-catalog adapter, which the format registry returns for the
 * "xcstrings" id. Each test reads catalog JSON into a LocaleFileMap, where each locale's
 * LocaleFile holds singular entries, optional plural forms, per-key metadata and global
 * attributes. It may then edit that model, serialize it, and compare the exact text or a second
 * read. The helpers in the anonymous namespace wrap reading, resaving with line endings restored,
 * capturing FormatError messages and pulling state attributes out of metadata. The raw catalog
 * text is kept as the source locale's "x-xcstrings-source" attribute, and the byte-for-byte tests
 * depend on it to reproduce the file's layout on save.
 */
#include "formats/string_catalog.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/profile.hpp"
#include "formats/registry.hpp"
#include "tests/support/files.hpp"

using namespace quillet;

namespace {

// The directory comes from the QUILLET_FIXTURES macro, so fixture location is fixed when the tests
// are built; every fixture lives under its "xcstrings" subfolder.
std::string readFixture(const std::string& name) {
  return test::readFile(std::string(QUILLET_FIXTURES) + "/xcstrings/" + name);
}

// Looked up by id on each call, so every test goes through the adapter instance the registry
// actually hands out.
const FormatAdapter& catalogAdapter() { return formatRegistry().adapterFor("xcstrings"); }

// The name only labels the input; BadInput shows it is quoted in the messages of the FormatError
// that parseMultiLocale throws on bad input.
LocaleFileMap read(std::string_view text, std::string_view name = "Localizable.xcstrings") {
  return catalogAdapter().parseMultiLocale(text, name);
}

// What a save writes for a catalog read as `original`: serialize, then restore BOM and line endings.
std::string resave(const LocaleFileMap& files, const std::string& original, MultiLocaleSerializeOptions options = {}) {
  // Options default to empty, so no review on source edit and no drift callback unless a test
  // passes them in.
  return preserveLineEndings(std::string_view(original), catalogAdapter().serializeMultiLocale(files, options));
}

// This default name carries a directory, so BadInput can check that the full name, not just the
// file name, appears in the message prefix.
std::string errorOf(std::string_view text, std::string_view name = "Resources/Localizable.xcstrings") {
  try {
    read(text, name);
  } catch (const FormatError& e) {
    // A parse that succeeds falls through to the empty string, so an empty result means no error
    // was raised.
    return e.what();
  }
  return "";
}

// Only the first occurrence is replaced, and expected outputs are built by chaining these calls on
// the fixture text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  // A missing needle records a non-fatal failure naming it and returns the text unchanged, so the
  // later byte comparison also fails visibly.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Yields "(none)" when the key has no metadata record, no state attribute, or a state that is not
// a string; the generated round trip expects "(none)" for source entries whose text equals the
// key.
std::string stateOf(const LocaleFile& file, const std::string& key) {
  const KeyMetadata* meta = file.metadata.find(key);
  const JsonValue* v = meta ? meta->find("x-xcstrings-state") : nullptr;
  return v && v->isString() ? v->asString() : "(none)";
}

// Uses at() at every step, so a missing key, missing plural-state object or missing category
// throws instead of giving a default; the attribute is an object keyed by plural category.
std::string pluralStateOf(const LocaleFile& file, const std::string& key, const std::string& category) {
  return file.metadata.at(key).at("x-xcstrings-plural-state").asObject().at(category).asString();
}

// Locale order is significant here: tests compare it with the order in which locales appear in the
// file.
std::vector<std::string> keysOf(const LocaleFileMap& files) { return files.keys(); }

// A small catalog in Xcode's layout: the key "greeting" localized into en, de and fr.
const char* const kSmall = R"({
  "sourceLanguage" : "en",
  "strings" : {
    "greeting" : {
      "localizations" : {
        "de" : {
          "stringUnit" : {
            "state" : "translated",
            "value" : "Hallo"
          }
        },
        "en" : {
          "stringUnit" : {
            "state" : "translated",
            "value" : "Hello"
          }
        },
        "fr" : {
          "stringUnit" : {
            "state" : "needs_review",
            "value" : "Salut"
          }
        }
      }
    }
  },
  "version" : "1.0"
})";

}  // namespace

// With reviewOnSourceEdit on but nothing edited, a save must reproduce each fixture byte for byte
// and must never call the drift callback.
TEST(StringCatalog, FixturesReadAndWrittenUnchangedAreByteIdentical) {
  for (const char* name : {"Localizable.xcstrings", "GermanSource.xcstrings", "Standard.xcstrings"}) {
    std::string text = readFixture(name);
    int drifts = 0;
    MultiLocaleSerializeOptions options;
    options.reviewOnSourceEdit = true;
    options.onStateDrift = [&] { ++drifts; };
    EXPECT_EQ(resave(read(text, name), text, options), text) << name;
    EXPECT_EQ(drifts, 0) << name;
    // The same catalog with a byte-order mark and CRLF line endings keeps both.
    std::string crlf = "\xEF\xBB\xBF";
    // Builds the copy by expanding every '\n' to "\r\n" after the three mark bytes; resave passes
    // the original so both are restored.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(resave(read(crlf, name), crlf), crlf) << name << " (BOM, CRLF)";
  }
}

TEST(StringCatalog, ReadsTheModel) {
  std::string text = readFixture("Localizable.xcstrings");
  LocaleFileMap files = read(text);
  // The expected order is not alphabetical: locales are listed in the order they first appear in
  // the file.
  EXPECT_EQ(keysOf(files), (std::vector<std::string>{"en", "de", "fr", "ja"})) << "order of first appearance";
  EXPECT_EQ(stringCatalogSourceLocale(files), "en");
  for (auto&& [locale, file] : files) {
    EXPECT_EQ(file.locale, locale);
    // The Localizable fixture has no final line feed, so every locale reports false; GermanSource
    // reports true.
    EXPECT_EQ(file.trailingNewline, false);
    EXPECT_EQ(file.globalAttributes.contains("x-xcstrings-source"), locale == "en") << locale;
  }
  const LocaleFile& en = files.at("en");
  const LocaleFile& de = files.at("de");
  const LocaleFile& fr = files.at("fr");
  const LocaleFile& ja = files.at("ja");
  // The source attribute holds the whole input unchanged, which is what later saves use to keep
  // layout and untouched entries.
  EXPECT_EQ(en.globalAttributes.at("x-xcstrings-source"), text);

  // Singular units and their states.
  EXPECT_EQ(de.entries.at("Cancel"), "Abbrechen");
  EXPECT_EQ(ja.entries.at("Cancel"), "キャンセル");
  // A unit's state goes to the "x-xcstrings-state" metadata attribute, separate from the text in
  // entries.
  EXPECT_EQ(stateOf(de, "Welcome, %@!"), "needs_review");
  // A unit in state "new" with an empty value still becomes an entry, holding the empty string.
  EXPECT_EQ(ja.entries.at("Welcome, %@!"), "");
  EXPECT_EQ(stateOf(ja, "Welcome, %@!"), "new");
  // A key without a source localization is its own source text; one with a source unit is not.
  EXPECT_EQ(en.entries.at("Cancel"), "Cancel");
  EXPECT_EQ(en.entries.at("Copyright © 2026 Quillet"), "Copyright © 2026 Quillet");
  // When the source language has its own unit, its value wins over the key: this key maps to a
  // different text.
  EXPECT_EQ(en.entries.at("%lld of %lld tasks"), "%#@done@ of %lld tasks");
  // This key has only device variations in the source language, so no en entry is made.
  EXPECT_FALSE(en.entries.contains("Tap to continue")) << "localized by device only";
  EXPECT_FALSE(en.entries.contains("")) << "the empty key is skipped";

  // Plural variations: forms in file order, states per category.
  ASSERT_TRUE(fr.plurals);
  // Plural forms keep the order of the file, so keys() lists "one" before "other".
  EXPECT_EQ(fr.plurals->at("%lld photos").keys(), (std::vector<std::string>{"one", "other"}));
  EXPECT_EQ(fr.plurals->at("%lld photos").at("one"), "%lld photo");
  // Each plural category keeps its own state under "x-xcstrings-plural-state", so "one" and
  // "other" can differ.
  EXPECT_EQ(pluralStateOf(fr, "%lld photos", "one"), "needs_review");
  EXPECT_EQ(pluralStateOf(fr, "%lld photos", "other"), "translated");
  // Flags read from the catalog are stored as the JSON string "true", not a boolean.
  EXPECT_EQ(fr.metadata.at("%lld photos").at("x-xcstrings-varies-by-plural"), JsonValue("true"));
  EXPECT_EQ(ja.plurals->at("%lld photos").keys(), std::vector<std::string>{"other"});
  ASSERT_TRUE(en.plurals);
  // en.plurals exists, but the plural key is kept out of the singular entries.
  EXPECT_FALSE(en.entries.contains("%lld photos"));

  // Entry-level attributes.
  EXPECT_EQ(en.metadata.at("%lld photos").at("description"), JsonValue("Number of photos in an album"));
  // The catalog's comment becomes "description" on the source locale only.
  EXPECT_FALSE(de.metadata.at("%lld photos").contains("description")) << "comments belong to the source locale";
  EXPECT_EQ(en.metadata.at("Copyright © 2026 Quillet").at("x-xcstrings-no-translate"), JsonValue("true"));
  // notForTranslation reports the flag read from the catalog as coming from the file.
  EXPECT_EQ(notForTranslation({&en.metadata.at("Copyright © 2026 Quillet")}), NoTranslateSource::File);
  for (const LocaleFile* f : {&en, &de})
    EXPECT_EQ(f->metadata.at("Legacy banner").at("x-xcstrings-stale"), JsonValue("true")) << f->locale;
  EXPECT_FALSE(fr.metadata.contains("Legacy banner")) << "fr has no localization of the stale key";
  EXPECT_FALSE(en.metadata.at("settings.title").contains("x-xcstrings-stale")) << "\"manual\" is not stale";
  // Every localization has a metadata record, even without a unit the model reads.
  EXPECT_TRUE(de.metadata.contains("Tap to continue"));
  EXPECT_FALSE(de.entries.contains("Tap to continue"));
}

// The source locale comes from "sourceLanguage", not from locale order, and here it comes last.
TEST(StringCatalog, GermanSourceCatalogKeepsItsLocaleOrderAndNamesItsSource) {
  std::string text = readFixture("GermanSource.xcstrings");
  LocaleFileMap files = read(text);
  EXPECT_EQ(keysOf(files), (std::vector<std::string>{"en", "fr", "de"}));
  EXPECT_EQ(stringCatalogSourceLocale(files), "de");
  const LocaleFile& de = files.at("de");
  // A key with no unit in the source language maps to itself in the source locale.
  EXPECT_EQ(de.entries.at("Abbrechen"), "Abbrechen");
  EXPECT_EQ(de.entries.at("welcome.title"), "Willkommen!");
  EXPECT_EQ(de.metadata.at("Speichern").at("description"), JsonValue("Schaltfläche in der Werkzeugleiste"));
  EXPECT_EQ(files.at("en").entries.at("Abbrechen"), "Cancel");
  // The raw catalog text sits only on the source locale, here de.
  EXPECT_FALSE(files.at("en").globalAttributes.contains("x-xcstrings-source"));
  EXPECT_EQ(files.at("en").trailingNewline, true);
  // A change to the German source text of a key that stood for itself adds a German unit.
  files.at("de").entries.set("Abbrechen", "Abbrechen!");
  std::string out = resave(files, text);
  // The new de unit is appended after the existing fr unit rather than sorted among the
  // localizations.
  EXPECT_NE(out.find("        \"fr\" : {\n          \"stringUnit\" : {\n            \"state\" : \"translated\",\n"
                     "            \"value\" : \"Annuler\"\n          }\n        },\n        \"de\" : {\n"
                     "          \"stringUnit\" : {\n            \"state\" : \"translated\",\n"
                     "            \"value\" : \"Abbrechen!\"\n          }\n        }\n"),
            std::string::npos)
      << out;
}

// Each case edits one value and expects the input with only the affected lines replaced, so any
// change to layout or other entries fails the comparison.
TEST(StringCatalog, OneEditedValueChangesOnlyItsLines) {
  std::string text = readFixture("Localizable.xcstrings");
  struct Case {
    const char* what;
    std::function<void(LocaleFileMap&)> edit;
    std::string expected;
  } cases[] = {
      {"French text, state stays translated",
       [](LocaleFileMap& f) { f.at("fr").entries.set("Cancel", "Annuler l'envoi"); },
       replaced(text, "\"value\" : \"Annuler\"", "\"value\" : \"Annuler l'envoi\"")},
      {"German text under review becomes translated",
       [](LocaleFileMap& f) { f.at("de").entries.set("Welcome, %@!", "Hallo, %@!"); },
       replaced(text, "\"state\" : \"needs_review\",\n            \"value\" : \"Willkommen, %@!\"",
                "\"state\" : \"translated\",\n            \"value\" : \"Hallo, %@!\"")},
      {"Japanese plural form filled in",
       [](LocaleFileMap& f) { f.at("ja").plurals->at("%lld photos").set("other", "%lld 枚の写真"); },
       replaced(text, "\"state\" : \"new\",\n                  \"value\" : \"\"",
                "\"state\" : \"translated\",\n                  \"value\" : \"%lld 枚の写真\"")},
      {"German device variation kept while a plural form changes",
       [](LocaleFileMap& f) { f.at("de").plurals->at("%lld photos").set("other", "%lld Bilder"); },
       replaced(text, "\"value\" : \"%lld Fotos\"", "\"value\" : \"%lld Bilder\"")},
  };
  for (const auto& c : cases) {
    // The model is re-read for each case so edits never build on one another.
    LocaleFileMap files = read(text);
    c.edit(files);
    EXPECT_EQ(resave(files, text), c.expected) << c.what;
  }
}

// The drift counts follow one rule, checked case by case: the callback fires when the state
// written differs from the state attribute in the model. For example, clearing "Hallo" writes
// "new" against "translated", which is one drift.
TEST(StringCatalog, UnitStates) {
  struct Case {
    const char* what;
    const char* locale;
    const char* text;            // new text of "greeting"
    const char* modelState;      // state attribute in the model, or nullptr to drop it
    const char* expectedState;
    int drifts;
  } cases[] = {
      {"unchanged", "de", "Hallo", "translated", "translated", 0},
      {"edited text", "de", "Hallo!", "translated", "translated", 0},
      {"cleared text", "de", "", "translated", "new", 1},
      {"edited text under review", "fr", "Bonjour", "needs_review", "translated", 1},
      {"marked reviewed", "fr", "Salut", "translated", "translated", 0},
      {"review state of the model kept", "fr", "Salut", "needs_review", "needs_review", 0},
      {"model without a state", "de", "Hallo", nullptr, "translated", 1},
  };
  for (const auto& c : cases) {
    LocaleFileMap files = read(kSmall);
    LocaleFile& f = files.at(c.locale);
    f.entries.set("greeting", c.text);
    // A null model state erases the attribute, as if the model had never held one.
    if (c.modelState) f.metadata.at("greeting").set("x-xcstrings-state", JsonValue(c.modelState));
    else f.metadata.at("greeting").erase("x-xcstrings-state");
    int drifts = 0;
    MultiLocaleSerializeOptions options;
    options.onStateDrift = [&] { ++drifts; };
    // This round trip serializes without the original-line-ending step and checks by reading back
    // instead of comparing bytes.
    LocaleFileMap back = read(catalogAdapter().serializeMultiLocale(files, options));
    EXPECT_EQ(back.at(c.locale).entries.at("greeting"), c.text) << c.what;
    EXPECT_EQ(stateOf(back.at(c.locale), "greeting"), c.expectedState) << c.what;
    EXPECT_EQ(drifts, c.drifts) << c.what;
  }
  // The source language's own unit is not "reviewed" by the model.
  std::string sourceUnderReview = replaced(kSmall, "\"translated\",\n            \"value\" : \"Hello\"",
                                           "\"needs_review\",\n            \"value\" : \"Hello\"");
  LocaleFileMap files = read(sourceUnderReview);
  files.at("en").metadata.at("greeting").set("x-xcstrings-state", JsonValue("translated"));
  // For the source language the file's review state is kept, so the model cannot mark its own
  // source unit as reviewed.
  EXPECT_EQ(stateOf(read(catalogAdapter().serializeMultiLocale(files, {})).at("en"), "greeting"), "needs_review");
}

// With reviewOnSourceEdit, changing source text sends translations that still hold text and were
// not changed to review; empty units stay "new".
TEST(StringCatalog, SourceEditSendsUnchangedTranslationsToReview) {
  std::string text = readFixture("Localizable.xcstrings");
  // Builds a fresh model each time, with one singular source text and the source "one" plural form
  // changed.
  auto edited = [&] {
    LocaleFileMap files = read(text);
    files.at("en").entries.set("Welcome, %@!", "Welcome back, %@!");
    files.at("en").plurals->at("%lld photos").set("one", "One photo");
    return files;
  };
  struct Case {
    const char* what;
    bool review;
    bool noTranslate;
    bool changes;
  } cases[] = {
      {"review on source edit", true, false, true},
      {"option off", false, false, false},
      {"key not for translation", true, true, false},
  };
  for (const auto& c : cases) {
    LocaleFileMap files = edited();
    if (c.noTranslate) {
      // The model-side flag is the boolean "x-no-translate", not the string attribute made on
      // read, and it stops the review cascade for the key.
      files.at("en").metadata.at("Welcome, %@!").set("x-no-translate", JsonValue(true));
      files.at("en").metadata.at("%lld photos").set("x-no-translate", JsonValue(true));
    }
    int drifts = 0;
    MultiLocaleSerializeOptions options;
    options.reviewOnSourceEdit = c.review;
    options.onStateDrift = [&] { ++drifts; };
    LocaleFileMap back = read(catalogAdapter().serializeMultiLocale(files, options));
    const char* expectTranslated = c.changes ? "needs_review" : "translated";
    EXPECT_EQ(stateOf(back.at("fr"), "Welcome, %@!"), expectTranslated) << c.what;
    EXPECT_EQ(stateOf(back.at("de"), "Welcome, %@!"), "needs_review") << c.what << ": already under review";
    EXPECT_EQ(stateOf(back.at("ja"), "Welcome, %@!"), "new") << c.what << ": empty text is not reviewed";
    EXPECT_EQ(stateOf(back.at("en"), "Welcome, %@!"), "translated") << c.what << ": the edited source itself";
    EXPECT_EQ(pluralStateOf(back.at("de"), "%lld photos", "one"), expectTranslated) << c.what;
    EXPECT_EQ(pluralStateOf(back.at("de"), "%lld photos", "other"), "translated") << c.what << ": unchanged form";
    // Two drifts, per the trailing note: fr's singular unit and de's "one" form. ja is empty, de's
    // singular is already under review and en is the edited source.
    EXPECT_EQ(drifts, c.changes ? 2 : 0) << c.what;  // fr singular, de "one"
  }

  // A machine translation counts as translated; a source that stood for its own key gains a unit.
  {
    // In the Standard fixture this key has no en unit; the comment above says its es unit is a
    // machine translation, which counts as translated and so goes to review.
    std::string standard = readFixture("Standard.xcstrings");
    LocaleFileMap files = read(standard);
    // The quote and tab check that keys with JSON escapes are matched both ways.
    const std::string key = "Greeting \"quoted\"\ttab";
    files.at("en").entries.set(key, "Greeting");
    MultiLocaleSerializeOptions options;
    options.reviewOnSourceEdit = true;
    LocaleFileMap back = read(catalogAdapter().serializeMultiLocale(files, options));
    EXPECT_EQ(stateOf(back.at("es"), key), "needs_review");
    // Setting the source text to something other than the key gives en its own unit, written as
    // "translated".
    EXPECT_EQ(back.at("en").entries.at(key), "Greeting");
    EXPECT_EQ(stateOf(back.at("en"), key), "translated");
  }

  // Marking a unit reviewed in the model and saving again gives "translated".
  MultiLocaleSerializeOptions options;
  options.reviewOnSourceEdit = true;
  // Saves with the cascade, then reads the result back so the units carry "needs_review" in their
  // metadata.
  std::string saved = catalogAdapter().serializeMultiLocale(edited(), options);
  LocaleFileMap again = read(saved);
  KeyMetadata& fr = again.at("fr").metadata.at("Welcome, %@!");
  // nullopt asks about the singular unit; a category string asks about that plural form.
  ASSERT_TRUE(stringCatalogNeedsReview(fr, std::nullopt));
  // stringCatalogMarkReviewed returns new metadata, which is assigned back into the model so the
  // next save writes "translated".
  fr = stringCatalogMarkReviewed(fr, std::nullopt);
  KeyMetadata& de = again.at("de").metadata.at("%lld photos");
  ASSERT_TRUE(stringCatalogNeedsReview(de, "one"));
  de = stringCatalogMarkReviewed(de, "one");
  LocaleFileMap reviewed = read(catalogAdapter().serializeMultiLocale(again, options));
  EXPECT_EQ(stateOf(reviewed.at("fr"), "Welcome, %@!"), "translated");
  EXPECT_EQ(pluralStateOf(reviewed.at("de"), "%lld photos", "one"), "translated");
}

TEST(StringCatalog, DeletedKeysAndRemovedLocales) {
  std::string text = readFixture("Localizable.xcstrings");
  // A key is deleted from a locale only by erasing it from entries, plurals and metadata alike.
  auto deleteKey = [](LocaleFileMap& files, const std::string& key) {
    for (auto&& [locale, f] : files) {
      f.entries.erase(key);
      if (f.plurals) f.plurals->erase(key);
      f.metadata.erase(key);
    }
  };
  {
    LocaleFileMap files = read(text);
    deleteKey(files, "Cancel");
    deleteKey(files, "%lld photos");
    std::string out = resave(files, text);
    LocaleFileMap back = read(out);
    EXPECT_EQ(out.find("\"Cancel\""), std::string::npos);
    EXPECT_EQ(out.find("\"%lld photos\""), std::string::npos);
    // The empty key was never read into the model, so deleting keys leaves its entry in place,
    // blank line and all.
    EXPECT_NE(out.find("    \"\" : {\n\n    },"), std::string::npos) << "an entry the model never held stays";
    EXPECT_TRUE(back.at("de").entries.contains("Welcome, %@!"));
  }
  {
    LocaleFileMap files = read(text);
    // Dropping a locale from the map removes all of its localizations from the saved catalog.
    files.erase("fr");
    std::string out = resave(files, text);
    EXPECT_EQ(out.find("\"fr\""), std::string::npos);
    EXPECT_EQ(keysOf(read(out)), (std::vector<std::string>{"en", "de", "ja"}));
  }
  {
    // Without the source locale nothing is deleted: the model is partial.
    LocaleFileMap files = read(text);
    // A map without the source locale counts as partial, so missing keys and locales are not
    // deleted.
    LocaleFileMap onlyDe;
    onlyDe.set("de", files.at("de"));
    deleteKey(onlyDe, "Cancel");
    // The raw text is copied onto de so the save still has the original catalog to work from, and
    // the output must equal it.
    onlyDe.at("de").globalAttributes = files.at("en").globalAttributes;
    EXPECT_EQ(resave(onlyDe, text), text);
  }
}

TEST(StringCatalog, CommentsAndTranslateFlagFollowTheSourceMetadata) {
  std::string text = readFixture("Localizable.xcstrings");
  LocaleFileMap files = read(text);
  // operator[] makes a record for "Cancel" if the source metadata has none.
  KeyMetadata& en = files.at("en").metadata["Cancel"];
  en.set("description", JsonValue("Dismisses the dialog"));
  files.at("en").metadata.at("%lld photos").erase("description");
  // Turning the model flag off removes the catalog's shouldTranslate line, leaving an empty entry
  // object as the expected text below shows.
  files.at("en").metadata.at("Copyright © 2026 Quillet").set("x-no-translate", JsonValue(false));
  files.at("en").metadata.at("settings.title").set("x-no-translate", JsonValue(true));
  std::string out = resave(files, text);
  // A new description becomes a "comment" member after "localizations", so the closing brace of
  // localizations gains a comma.
  std::string expected = replaced(text, "            \"value\" : \"キャンセル\"\n          }\n        }\n      }\n",
                                  "            \"value\" : \"キャンセル\"\n          }\n        }\n      },\n"
                                  "      \"comment\" : \"Dismisses the dialog\"\n");
  expected = replaced(expected, "      \"comment\" : \"Number of photos in an album\",\n", "");
  expected = replaced(expected, "\"Copyright © 2026 Quillet\" : {\n      \"shouldTranslate\" : false\n    }",
                      "\"Copyright © 2026 Quillet\" : {\n\n    }");
  expected = replaced(expected, "            \"value\" : \"Réglages\"\n          }\n        }\n      }\n",
                      "            \"value\" : \"Réglages\"\n          }\n        }\n      },\n"
                      "      \"shouldTranslate\" : false\n");
  EXPECT_EQ(out, expected);
}

// Edits keep the layout of the file as read: its indent unit and its key separator.
TEST(StringCatalog, LayoutOfTheFileAsRead) {
  // ": " and four spaces stay, including "{}" for an empty object.
  std::string text = readFixture("Standard.xcstrings");
  LocaleFileMap files = read(text);
  files.at("es").entries.set("Done", "Hecho");
  // The en text equals the key, so no en unit is written for the new key; only the es unit
  // appears.
  files.at("en").entries.set("New key", "New key");
  files.at("es").entries.set("New key", "Nueva");
  std::string out = resave(files, text);
  std::string expected = replaced(text, "\"value\": \"Listo\"", "\"value\": \"Hecho\"");
  // The new key is appended at the end of "strings", indented and spaced like the rest of the
  // file.
  expected = replaced(expected,
                      "        }\n    },\n    \"version\"",
                      "        },\n        \"New key\": {\n            \"localizations\": {\n                \"es\": {\n"
                      "                    \"stringUnit\": {\n                        \"state\": \"translated\",\n"
                      "                        \"value\": \"Nueva\"\n                    }\n                }\n"
                      "            }\n        }\n    },\n    \"version\"");
  EXPECT_EQ(out, expected);

  // Tabs, and a compact file (no line break): standard writer with two spaces.
  std::string tabs = "{\n\t\"sourceLanguage\": \"en\",\n\t\"strings\": {\n\t\t\"a\": {}\n\t}\n}";
  // A tab-indented file comes back unchanged.
  EXPECT_EQ(resave(read(tabs), tabs), tabs);
  std::string compact = R"({"sourceLanguage":"en","strings":{},"version":"1.0"})";
  // A file with no line break has no layout to copy, so the standard writer is used: two spaces,
  // ": ", "{}" for an empty object and no final line feed.
  EXPECT_EQ(resave(read(compact), compact), "{\n  \"sourceLanguage\": \"en\",\n  \"strings\": {},\n  \"version\": \"1.0\"\n}");
  // Xcode's layout with a four-space unit.
  std::string wide = "{\n    \"sourceLanguage\" : \"en\",\n    \"strings\" : {\n\n    }\n}";
  // A blank line inside an empty object is also part of the layout that is kept.
  EXPECT_EQ(resave(read(wide), wide), wide);
}

TEST(StringCatalog, CatalogBuiltFromTheModelAlone) {
  LocaleFileMap files;
  // With no catalog text at all, only the model's contents decide the output.
  files["de"].locale = "de";
  files.at("de").entries.set("Hallo", "Hallo");
  files.at("de").entries.set("Tschüss", "Bis bald");
  files.at("de").metadata["Hallo"].set("description", JsonValue("Greeting"));
  files["en"].locale = "en";
  files.at("en").entries.set("Hallo", "Hello");
  files.at("en").entries.set("Tschüss", "");
  // An unparsable source text gives no layout, so the standard two-space writer is used, as the
  // expected text shows.
  files.at("de").globalAttributes.set("x-xcstrings-source", "{ damaged");
  // Without a catalog text to take the layout from, the standard writer is used.
  EXPECT_EQ(catalogAdapter().serializeMultiLocale(files, {}),
            R"({
  "sourceLanguage": "de",
  "strings": {
    "Hallo": {
      "localizations": {
        "en": {
          "stringUnit": {
            "state": "translated",
            "value": "Hello"
          }
        }
      },
      "comment": "Greeting"
    },
    "Tschüss": {
      "localizations": {
        "de": {
          "stringUnit": {
            "state": "translated",
            "value": "Bis bald"
          }
        },
        "en": {
          "stringUnit": {
            "state": "new",
            "value": ""
          }
        }
      }
    }
  },
  "version": "1.0"
})");
  // An empty map still gives a minimal catalog whose source language is "en".
  EXPECT_EQ(catalogAdapter().serializeMultiLocale({}, {}),
            "{\n  \"sourceLanguage\": \"en\",\n  \"strings\": {},\n  \"version\": \"1.0\"\n}");
  // The wrapper restores a final line feed the catalog had.
  files.at("de").trailingNewline = true;
  // Setting trailingNewline on the source locale makes the output end with a line feed.
  EXPECT_EQ(catalogAdapter().serializeMultiLocale(files, {}).back(), '\n');
}

// Every structural error names the file, then narrows to the key, locale and plural category where
// it was found.
TEST(StringCatalog, BadInput) {
  const std::string prefix = "Invalid .xcstrings catalog \"Resources/Localizable.xcstrings\": ";
  auto catalogWith = [](const std::string& entry) {
    // Wraps one entry as key "k" in an otherwise valid catalog, so each case below tests a single
    // shape.
    return R"({"sourceLanguage": "en", "strings": {"k": )" + entry + "}}";
  };
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[]", prefix + "expected a JSON object."},
      {"\"catalog\"", prefix + "expected a JSON object."},
      {"null", prefix + "expected a JSON object."},
      {R"({"sourceLanguage": "en"})", prefix + "no \"strings\" object."},
      {R"({"sourceLanguage": "en", "strings": []})", prefix + "no \"strings\" object."},
      {R"({"strings": {}})", prefix + "no \"sourceLanguage\"."},
      {R"({"sourceLanguage": "", "strings": {}})", prefix + "no \"sourceLanguage\"."},
      {R"({"sourceLanguage": 7, "strings": {}})", prefix + "no \"sourceLanguage\"."},
      {catalogWith(R"({"localizations": []})"), prefix + "key \"k\": \"localizations\" is not an object."},
      {catalogWith(R"({"localizations": {"de": 5}})"), prefix + "key \"k\", locale \"de\": the localization is not an object."},
      {catalogWith(R"({"localizations": {"de": {"stringUnit": "x"}}})"),
       prefix + "key \"k\", locale \"de\": \"stringUnit\" is not an object."},
      {catalogWith(R"({"localizations": {"de": {"stringUnit": {"value": 12}}}})"),
       prefix + "key \"k\", locale \"de\": the unit's \"value\" is not a string."},
      {catalogWith(R"({"localizations": {"de": {"variations": true}}})"),
       prefix + "key \"k\", locale \"de\": \"variations\" is not an object."},
      {catalogWith(R"({"localizations": {"de": {"variations": {"plural": [1]}}}})"),
       prefix + "key \"k\", locale \"de\": \"plural\" is not an object."},
      {catalogWith(R"({"localizations": {"de": {"variations": {"plural": {"one": "x"}}}}})"),
       prefix + "key \"k\", locale \"de\", plural \"one\": the variation is not an object."},
      {catalogWith(R"({"localizations": {"de": {"variations": {"plural": {"one": {"stringUnit": {"value": null}}}}}}})"),
       prefix + "key \"k\", locale \"de\", plural \"one\": the unit's \"value\" is not a string."},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.message) << c.text;

  std::string invalid = errorOf("{\n  \"sourceLanguage\" : \"en\",\n  \"strings\" : {\n}");
  EXPECT_EQ(invalid.rfind("Invalid JSON in .xcstrings catalog \"Resources/Localizable.xcstrings\": ", 0), 0u) << invalid;
  EXPECT_NE(invalid.find("(line 4 column 2)"), std::string::npos) << invalid;
  // Empty input is reported as invalid JSON, not as a non-object.
  EXPECT_NE(errorOf("").find("Invalid JSON in .xcstrings catalog"), std::string::npos);

  // What the model does not read is left alone: entries that are not objects, the empty key,
  // states that are not strings, device variations of any shape.
  LocaleFileMap files = read(R"({"sourceLanguage": "en", "strings": {"n": 5, "": {"localizations": {"xx": 1}},
    "k": {"localizations": {"de": {"stringUnit": {"state": 3, "value": "v"}, "variations": {"device": 1}}}}}})");
  // en appears though no entry localizes into it, listed after de; the empty key's malformed
  // localization is never checked, so it creates no locale.
  EXPECT_EQ(keysOf(files), (std::vector<std::string>{"de", "en"}));
  EXPECT_FALSE(files.at("en").entries.contains("n"));
  EXPECT_EQ(files.at("de").entries.at("k"), "v");
  // A state that is not a string is dropped, yet the unit's text is still read.
  EXPECT_FALSE(files.at("de").metadata.at("k").contains("x-xcstrings-state"));
}

// The catalog holds every locale in one file, so the single-locale parse, serialize and empty-file
// members all throw with the shared multiLocaleErrorText message.
TEST(StringCatalog, OneLocaleMembersThrow) {
  const FormatAdapter& a = catalogAdapter();
  EXPECT_TRUE(a.multiLocale());
  // Catches any std::exception and yields an empty string when the call returns normally.
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([&] { a.parse(kSmall, "Localizable.xcstrings"); }), multiLocaleErrorText());
  EXPECT_EQ(message([&] { a.serialize(LocaleFile{}); }), multiLocaleErrorText());
  EXPECT_EQ(message([&] { a.createEmptyFile("de", {"a"}); }), multiLocaleErrorText());
}

// stringCatalogCellText picks a plural form by category and falls back to "other" when that
// category is missing.
TEST(StringCatalog, CellText) {
  LocaleFile f;
  f.entries.set("s", "single");
  f.plurals.emplace();
  f.plurals->set("p", PluralForms{});
  f.plurals->at("p").set("one", "one form");
  f.plurals->at("p").set("other", "other form");
  f.plurals->set("q", PluralForms{});
  f.plurals->at("q").set("one", "only one");
  struct Case {
    const LocaleFile* file;
    const char* key;
    std::optional<std::string_view> category;
    const char* text;
  } cases[] = {
      {&f, "s", std::nullopt, "single"}, {&f, "p", std::nullopt, ""},   {&f, "p", "one", "one form"},
      {&f, "p", "few", "other form"},   {&f, "q", "few", ""},           {&f, "s", "one", ""},
      {nullptr, "s", std::nullopt, ""},  {&f, "missing", "other", ""},
  };
  // For example, "p" with "few" has no "few" form and gives "other form", while "q" has no "other"
  // and gives "". A singular key with a category, a plural key without one, a null file or a
  // missing key all give "".
  for (const auto& c : cases)
    EXPECT_EQ(stringCatalogCellText(c.file, c.key, c.category), c.text) << c.key << " " << c.category.value_or("-");
}

TEST(StringCatalog, GeneratedModelsSurviveWriteAndRead) {
  // A fixed seed makes all 200 rounds the same on every run, so a failure can be reproduced.
  std::mt19937 rng(20261215);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> texts = {"", "Hello", "Grüße 👋", "quote \" and \\ slash", "line\nbreak\ttab",
                                          "%lld items", "\x01 control", "10"};
  const std::vector<std::string> categories = {"zero", "one", "two", "few", "many", "other"};
  for (int round = 0; round < 200; ++round) {
    LocaleFileMap model;
    std::vector<std::string> locales = {"en", "de", "fr", "pt-BR"};
    // Between one and four locales, always starting with "en", which is locales[0] and the source
    // locale of each model.
    locales.resize(1 + static_cast<size_t>(pick(4)));
    for (const auto& l : locales) model[l].locale = l;
    int numKeys = pick(8);
    for (int k = 0; k < numKeys; ++k) {
      // Numeric keys exercise the array-index member order.
      std::string key = pick(4) == 0 ? std::to_string(k) : "key." + texts[static_cast<size_t>(pick(8))] + std::to_string(k);
      bool plural = pick(3) == 0;
      for (const auto& l : locales) {
        // Only non-source locales may skip a key, with a one-in-three chance, so the source always
        // holds every key.
        if (l != locales[0] && pick(3) == 0) continue;
        LocaleFile& f = model.at(l);
        if (plural) {
          PluralForms forms;
          for (const auto& c : categories)
            if (pick(2) == 0) forms.set(c, texts[static_cast<size_t>(pick(8))]);
          if (!f.plurals) f.plurals.emplace();
          f.plurals->set(key, forms);
        } else {
          f.entries.set(key, texts[static_cast<size_t>(pick(8))]);
        }
        // Descriptions and the no-translate flag go only on the source locale, matching where a
        // read puts them.
        if (l == locales[0] && pick(3) == 0) f.metadata[key].set("description", JsonValue(texts[static_cast<size_t>(pick(8))]));
        if (l == locales[0] && pick(4) == 0) f.metadata[key].set("x-no-translate", JsonValue(true));
      }
    }
    std::string written = catalogAdapter().serializeMultiLocale(model, {});
    LocaleFileMap back = read(written);
    for (auto&& [locale, f] : model) {
      const LocaleFile* b = back.find(locale);
      bool anyText = !f.entries.empty() || (f.plurals && !f.plurals->empty());
      if (!b) {
        // A locale may be missing after the read only if it had no text or is the source locale.
        EXPECT_FALSE(anyText && locale != locales[0]) << written;
        continue;
      }
      for (auto&& [key, text] : f.entries) {
        ASSERT_TRUE(b->entries.contains(key)) << locale << " " << key << "\n" << written;
        EXPECT_EQ(b->entries.at(key), text) << locale << " " << key;
        // A source entry equal to its key is written without a unit, so it has no state; otherwise
        // empty text reads back "new" and anything else "translated".
        EXPECT_EQ(stateOf(*b, key), locale == locales[0] && text == key ? "(none)" : text.empty() ? "new" : "translated");
      }
      if (f.plurals)
        for (auto&& [key, forms] : *f.plurals) {
          ASSERT_TRUE(b->plurals && b->plurals->contains(key)) << locale << " " << key << "\n" << written;
          EXPECT_EQ(b->plurals->at(key), forms) << locale << " " << key;
        }
      for (auto&& [key, meta] : f.metadata) {
        const JsonValue* d = meta.find("description");
        const KeyMetadata* backMeta = b->metadata.find(key);
        const JsonValue* backD = backMeta ? backMeta->find("description") : nullptr;
        // An empty description is not written, so it must not come back.
        if (d && !d->asString().empty()) EXPECT_TRUE(backD && *backD == *d) << key;
        else EXPECT_FALSE(backD) << key;
        // The flag need not keep its form; it only has to be present exactly when the model set
        // it.
        EXPECT_EQ(notForTranslation({backMeta}).has_value(), meta.contains("x-no-translate")) << key;
      }
    }
    // Writing what was read changes nothing.
    EXPECT_EQ(catalogAdapter().serializeMultiLocale(back, {}), written);
  }
}

// Each manifest item names a catalog from an outside writer; some also name a locale, key, value
// and the file expected after that edit.
TEST(StringCatalog, CatalogsWrittenByJavaScriptComeBackByteForByte) {
  const std::string dir = std::string(QUILLET_ORACLE_OUT) + "/";
  JsonValue manifest = test::readJsonFile(dir + "xcstrings-manifest.json");
  ASSERT_TRUE(manifest.isArray());
  ASSERT_FALSE(manifest.asArray().empty());
  for (const JsonValue& item : manifest.asArray()) {
    const JsonObject& c = item.asObject();
    const std::string& name = c.at("input").asString();
    std::string input = test::readFile(dir + name);
    LocaleFileMap files = read(input, name);
    // Serialized with no line-ending step, so these inputs must be reproduced from the model
    // alone.
    EXPECT_EQ(catalogAdapter().serializeMultiLocale(files, {}), input) << name;
    // Items whose "edited" is not a string only test the unchanged round trip.
    if (!c.at("edited").isString()) continue;
    files.at(c.at("locale").asString()).entries.set(c.at("key").asString(), c.at("value").asString());
    EXPECT_EQ(catalogAdapter().serializeMultiLocale(files, {}), test::readFile(dir + c.at("edited").asString()))
        << name << ": " << c.at("key").asString() << " in " << c.at("locale").asString();
  }
}

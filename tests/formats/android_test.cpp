/*
 * Tests the "android-xml" format adapter from the registry. It reads a strings.xml resource file
 * into a LocaleFile: entries, plurals, per-key metadata, and globalAttributes, which holds
 * everything else as JSON text, and it serializes the model back. Most tests parse a fixture or a
 * wrapped snippet, edit the model, serialize, compare whole texts or single lines, have xmllint
 * confirm the output is well-formed, and often parse the output again to check that the model
 * survives. Expected outputs come from fixture files, from recorded DOM serializer results in the
 * oracle directory, and from inline literals. A save writes a fixed layout, so only files already
 * in that layout come back byte for byte.
 */
#include "formats/android.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/profile.hpp"
#include "formats/registry.hpp"
#include "tests/support/files.hpp"

using namespace quillet;

namespace {

// kFixtures holds the input files and hand-written expected saves; kOracle holds the results
// recorded from the DOM serializer.
const std::string kFixtures = std::string(QUILLET_FIXTURES) + "/android/";
const std::string kOracle = std::string(QUILLET_ORACLE_OUT) + "/android/";

// The adapter is looked up through the shared registry on every call, so the tests use the
// instance registered under that name.
const FormatAdapter& android() { return formatRegistry().adapterFor("android-xml"); }

std::string fixture(const std::string& folder) { return test::readFile(kFixtures + folder + "/strings.xml"); }

// The default path's folder is plain "values", which carries no locale qualifier, so any locale
// then comes from the root's tools:locale.
LocaleFile parse(std::string_view text, std::string_view name = "app/src/main/res/values/strings.xml") {
  return android().parse(text, name);
}

// What a save writes for a file read as `original`.
std::string resave(const LocaleFile& file, const std::string& original) {
  // serialize writes "\n" line ends; passing the result through preserveLineEndings with the
  // original is what lets the CRLF inputs below compare equal after a save.
  return preserveLineEndings(std::string_view(original), android().serialize(file));
}

// Returns the FormatError message, or an empty string when the text parses. The default name puts
// the file under values-de, so messages can be checked for that path.
std::string errorOf(std::string_view text, std::string_view name = "res/values-de/strings.xml") {
  try {
    android().parse(text, name);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

// xmllint's verdict on texts: empty when each is well-formed, else what xmllint printed. A missing
// xmllint fails the calling test through its exit status.
std::string xmllintProblems(const std::vector<std::string>& texts) {
  // The counter keeps temporary names distinct across calls in one process, and the pid keeps them
  // distinct across processes.
  static int counter = 0;
  std::vector<std::filesystem::path> paths;
  std::string command = "xmllint --noout --nonet";
  for (const auto& text : texts) {
    paths.push_back(std::filesystem::temp_directory_path() /
                    ("quillet-android-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".xml"));
    std::ofstream out(paths.back(), std::ios::binary);
    out << text;
    // All texts go to a single xmllint run, so checking a batch costs one process.
    command += " '" + paths.back().string() + "'";
  }
  // xmllint reports problems on stderr, so stderr is merged into the pipe to capture them.
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = pipe ? pclose(pipe) : -1;
  // The files are removed before the verdict is returned, so a failing check still cleans up.
  for (const auto& path : paths) std::filesystem::remove(path);
  // A nonzero exit, an abnormal end, or the -1 used when popen failed all return the captured
  // output, or a message carrying the status when there was none, so the caller's comparison with
  // "" fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return output.empty() ? "xmllint failed with status " + std::to_string(status) : output;
  return "";
}

std::string xmllintProblems(const std::string& text) { return xmllintProblems(std::vector<std::string>{text}); }

// Produces the same declaration, line breaks and trailing newline that a save writes, so a body
// with two-space lines can come back unchanged. rootAttrs must start with a space.
std::string wrap(std::string_view body, std::string_view rootAttrs = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources" + std::string(rootAttrs) + ">\n" + std::string(body) +
         "\n</resources>\n";
}

// The line of `text` that contains `needle`.
std::string lineWith(const std::string& text, std::string_view needle) {
  size_t at = text.find(needle);
  // A missing needle returns a marker text instead of failing, so the calling comparison shows
  // what was absent.
  if (at == std::string::npos) return "<no line with " + std::string(needle) + ">";
  size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  // When no newline follows, find gives npos and substr takes the rest of the text.
  return text.substr(start, text.find('\n', at) - start);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Splits on "\n" only and drops the terminators. A final newline adds no empty last line, and a
  // "\r" stays part of its line.
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) out.push_back(text.substr(start, at - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// List-valued globalAttributes are stored as JSON array text; this decodes one of them into its
// strings.
std::vector<std::string> jsonStrings(const std::string& json) {
  std::vector<std::string> out;
  JsonValue list = readJson(json);
  for (const auto& v : list.asArray()) out.push_back(v.asString());
  return out;
}

}  // namespace

TEST(Android, AndroidStudioFileIsWrittenInTheSavedLayout) {
  // Android Studio indents by four spaces and mixes plurals and arrays among the strings; a save
  // writes two-space lines with every string first, then the plurals, then the kept resources.
  LocaleFile f = parse(fixture("values"));
  // Comparing with both the hand-written save and the oracle result also shows that those two
  // agree.
  std::string out = android().serialize(f);
  EXPECT_EQ(out, test::readFile(kFixtures + "values/strings.saved.xml"));
  EXPECT_EQ(out, test::readFile(kOracle + "values.saved.xml")) << "differs from the DOM oracle";
  EXPECT_EQ(xmllintProblems(out), "");
}

TEST(Android, SavedFilesRoundTripByteIdentical) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"values/strings.xml", test::readFile(kFixtures + "values/strings.saved.xml")},
      {"values-pt-rBR/strings.xml", fixture("values-pt-rBR")},
      {"values-b+sr+Latn/strings.xml", fixture("values-b+sr+Latn")},
      {"values-fr/strings.xml", fixture("values-fr")},
  };
  for (const auto& [name, text] : files) {
    std::string crlf;
    // Builds a CRLF copy by doubling each LF. The three variants check that a parse followed by
    // resave restores LF, CRLF, and CRLF with a leading byte-order mark exactly.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& variant : {text, crlf, "\xEF\xBB\xBF" + crlf}) {
      LocaleFile f = android().parse(variant, "res/" + name);
      std::string out = resave(f, variant);
      EXPECT_EQ(out, variant) << name;
      EXPECT_EQ(xmllintProblems(out), "") << name;
    }
  }
  // These two fixtures are already in the saved layout, so each must equal the oracle's save of
  // itself.
  for (const char* folder : {"values-pt-rBR", "values-b+sr+Latn"})
    EXPECT_EQ(fixture(folder), test::readFile(kOracle + folder + ".saved.xml")) << folder << " differs from the DOM oracle";
}

TEST(Android, ReadsTheModel) {
  LocaleFile f = parse(fixture("values"));
  EXPECT_EQ(f.locale, "en");
  // Entry keys follow document order among the string elements; plurals are kept in a separate
  // map.
  EXPECT_EQ(f.entries.keys(), (std::vector<std::string>{"app_name", "action_settings", "welcome", "dont_worry",
                                                         "download_progress", "html_intro", "terms", "search_hint"}));
  // The model keeps the backslash escapes exactly as written; only XML-level decoding happens on
  // the way in.
  EXPECT_EQ(f.entries.at("dont_worry"), "Don\\'t worry, we\\'ll keep your \\\"notes\\\" safe.");
  // html_intro is not among the markup keys below, unlike download_progress and terms, so its tags
  // and ampersand are plain model text.
  EXPECT_EQ(f.entries.at("html_intro"), "<b>Quillet</b> & friends");
  EXPECT_EQ(f.entries.at("download_progress"),
            "Downloaded <xliff:g id=\"count\" example=\"3\">%1$d</xliff:g> of <xliff:g id=\"total\" "
            "example=\"10\">%2$d</xliff:g> files");
  EXPECT_EQ(f.entries.at("terms"), "Read the <b>terms</b> and <i>privacy policy</i>.<br></br>Thanks!");
  ASSERT_TRUE(f.plurals);
  EXPECT_EQ(f.plurals->keys(), (std::vector<std::string>{"notes_count", "days_left"}));
  EXPECT_EQ(f.plurals->at("notes_count").at("other"), "%d notes");
  // A translatable="false" attribute surfaces as x-android-no-translate, and the comment above a
  // string as its description. action_settings has neither, so it has no metadata entry at all.
  EXPECT_EQ(f.metadata.at("app_name").at("description"), JsonValue("Application name shown under the launcher icon"));
  EXPECT_EQ(f.metadata.at("app_name").at("x-android-no-translate"), JsonValue(true));
  EXPECT_EQ(f.metadata.at("welcome").at("description"),
            JsonValue("Greeting on the home screen. %1$s is the user's first name."));
  EXPECT_FALSE(f.metadata.contains("action_settings"));

  const auto& g = f.globalAttributes;
  // The extra keys come in this fixed order. tools:locale is copied out of the root attributes as
  // its own key.
  EXPECT_EQ(g.keys(), (std::vector<std::string>{"tools:locale", "x-android-preserved", "x-android-unanchored-comments",
                                                 "x-android-string-attrs", "x-android-item-comments", "x-android-markup",
                                                 "x-android-root-attrs"}));
  EXPECT_EQ(g.at("tools:locale"), "en");
  EXPECT_EQ(jsonStrings(g.at("x-android-markup")), (std::vector<std::string>{"download_progress", "terms"}));
  EXPECT_EQ(androidMarkupKeys(g), (KeySet{"download_progress", "terms"}));
  EXPECT_EQ(jsonStrings(g.at("x-android-unanchored-comments")),
            std::vector<std::string>{"<!-- TODO: add the onboarding strings -->"});
  auto preserved = jsonStrings(g.at("x-android-preserved"));
  // Three nodes are kept outside the model; only the first and last are checked here.
  ASSERT_EQ(preserved.size(), 3u);
  EXPECT_EQ(preserved[0], "<!-- Planet names for the demo spinner -->");
  EXPECT_EQ(preserved[2], "<integer name=\"max_notes\">100</integer>");
  // Attributes other than those the model covers are recorded per element as ordered name-value
  // pairs, for plurals as well as strings.
  EXPECT_EQ(readJson(g.at("x-android-string-attrs")),
            readJson(R"({"search_hint": [["tools:ignore", "MissingTranslation"]],
                         "days_left": [["tools:ignore", "UnusedQuantity"]]})"));
  EXPECT_EQ(readJson(g.at("x-android-item-comments")),
            readJson(R"({"days_left": {"one": ["<!-- Russian needs few and many -->"]}})"));
  // All root attributes are recorded in their original order, tools:locale included, so the root
  // can be written back as it was.
  EXPECT_EQ(readJson(g.at("x-android-root-attrs")),
            readJson(R"([["xmlns:tools", "http://schemas.android.com/tools"],
                         ["xmlns:xliff", "urn:oasis:names:tc:xliff:document:1.2"], ["tools:locale", "en"]])"));
}

TEST(Android, LocaleComesFromTheFolderElseToolsLocale) {
  struct Case {
    const char* path;
    const char* rootAttrs;
    const char* locale;
  };
  // The folder qualifier wins over tools:locale (pt-rBR despite "en"). A plain values folder falls
  // back to tools:locale, or to "" without it, and values-night yields "" because night is not a
  // locale.
  const Case cases[] = {
      {"app/src/main/res/values-b+sr+Latn/strings.xml", "", "b+sr+Latn"},
      {"res/values-pt-rBR/strings.xml", " xmlns:tools=\"http://schemas.android.com/tools\" tools:locale=\"en\"", "pt-rBR"},
      {"res/values/strings.xml", " xmlns:tools=\"http://schemas.android.com/tools\" tools:locale=\"en\"", "en"},
      {"res/values/strings.xml", "", ""},
      {"res/values-night/other.xml", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(android().parse(wrap("  <string name=\"a\">A</string>", c.rootAttrs), c.path).locale, c.locale) << c.path;
  // A tag with a script subtag maps to the "b+" qualifier form, with its subtags joined by "+".
  EXPECT_EQ(androidLocaleQualifier("zh-Hant-TW"), "b+zh+Hant+TW");
}

TEST(Android, OneEditedValueChangesOnlyItsLine) {
  const std::string original = fixture("values-pt-rBR");
  struct Edit {
    std::function<void(LocaleFile&)> apply;
    std::string before;
    std::string after;
  };
  // Each edit starts from a fresh parse, and its expected save is the original with exactly one
  // line replaced. In the third edit the new "<br/>" is written as "<br></br>", matching how the
  // element is spelled elsewhere.
  std::vector<Edit> edits = {
      {[](LocaleFile& f) { f.entries.set("welcome", "Olá de novo, %1$s!"); },
       "  <string name=\"welcome\">Bem-vindo de volta, %1$s!</string>",
       "  <string name=\"welcome\">Olá de novo, %1$s!</string>"},
      {[](LocaleFile& f) { f.plurals->at("notes_count").set("many", "%d notas & mais"); },
       "    <item quantity=\"many\">%d de notas</item>", "    <item quantity=\"many\">%d notas &amp; mais</item>"},
      {[](LocaleFile& f) { f.entries.set("terms", "Leia os <b>novos termos</b>.<br/>Obrigado!"); },
       "  <string name=\"terms\">Leia os <b>termos</b>.<br></br>Obrigado!</string>",
       "  <string name=\"terms\">Leia os <b>novos termos</b>.<br></br>Obrigado!</string>"},
  };
  for (const auto& e : edits) {
    LocaleFile f = android().parse(original, "res/values-pt-rBR/strings.xml");
    e.apply(f);
    std::string expected = original;
    ASSERT_NE(expected.find(e.before), std::string::npos) << e.before;
    // Only the first occurrence of the old line is replaced; the check above ensures there is one.
    expected.replace(expected.find(e.before), e.before.size(), e.after);
    std::string out = resave(f, original);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(xmllintProblems(out), "");
  }
}

TEST(Android, MessageTextsAsReadAndAsWritten) {
  struct Case {
    std::string content;  // inside <string name="k">…</string>
    std::string model;
    std::string written;
  };
  // The model is what parse yields, and written is what serialize emits for it. The final re-parse
  // must give the model back, so both spellings mean the same value. A whole-content CDATA section
  // becomes plain text that is escaped on write, while CDATA inside markup is kept inside the
  // markup. A comment inside markup is dropped.
  const Case cases[] = {
      {"Don\\'t", "Don\\'t", "Don\\&apos;t"},
      {"say &quot;hi&quot; \"now\"", "say \"hi\" \"now\"", "say &quot;hi&quot; &quot;now&quot;"},
      {"<![CDATA[<b>x</b> & y]]>", "<b>x</b> & y", "&lt;b&gt;x&lt;/b&gt; &amp; y"},
      {"a <![CDATA[b]]> c", "a b c", "a b c"},
      {"Line\\nbreak \\u2026", "Line\\nbreak \\u2026", "Line\\nbreak \\u2026"},
      {"You have <xliff:g id=\"n\" example=\"3\">%d</xliff:g> items", "You have <xliff:g id=\"n\" example=\"3\">%d</xliff:g> items",
       "You have <xliff:g id=\"n\" example=\"3\">%d</xliff:g> items"},
      {"one<br/>two", "one<br></br>two", "one<br></br>two"},
      {"<b>Tom &amp; Jerry's \"show\"</b>", "<b>Tom &amp; Jerry&apos;s &quot;show&quot;</b>",
       "<b>Tom &amp; Jerry&apos;s &quot;show&quot;</b>"},
      {"<a href=\"x?a=1&amp;b=2\" title=\"t&#9;&#10;\">link</a>", "<a href=\"x?a=1&amp;b=2\" title=\"t&#9;&#10;\">link</a>",
       "<a href=\"x?a=1&amp;b=2\" title=\"t&#9;&#10;\">link</a>"},
      {"<b>x<!-- note -->y</b>", "<b>xy</b>", "<b>xy</b>"},
      {"<i><![CDATA[a<b]]></i>", "<i><![CDATA[a<b]]></i>", "<i><![CDATA[a<b]]></i>"},
      // An entity nothing declares stays as written; a save escapes its "&".
      {"a &unknown; b", "a &unknown; b", "a &amp;unknown; b"},
      // Only CR LF and a lone CR are line ends; a CR from a reference survives as a reference.
      {"a\r\nb\rc", "a\nb\nc", "a\nb\nc"},
      {"a&#13;b", "a\rb", "a&#13;b"},
      {"x\u2028y\u2029z\u0085w", "x\u2028y\u2029z\u0085w", "x\u2028y\u2029z\u0085w"},
      {"  padded\t", "  padded\t", "  padded\t"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The root declares the xliff prefix so that xliff:g elements in the content are well-formed.
    LocaleFile f = parse(wrap("  <string name=\"k\">" + c.content + "</string>",
                              " xmlns:xliff=\"urn:oasis:names:tc:xliff:document:1.2\""));
    EXPECT_EQ(f.entries.at("k"), c.model) << c.content;
    std::string out = android().serialize(f);
    std::string expected = "  <string name=\"k\">" + c.written + "</string>";
    EXPECT_NE(out.find(expected), std::string::npos) << c.content << "\n" << out;
    EXPECT_EQ(xmllintProblems(out), "") << c.content;
    // Reading the save back must give the same model, which checks that the written spelling is
    // lossless.
    EXPECT_EQ(parse(out).entries.at("k"), c.model) << c.content;
  }
}

TEST(Android, MarkupThatNoLongerParsesIsWrittenAsEscapedText) {
  const std::string text = wrap("  <string name=\"k\">Tap <b>here</b></string>",
                                " xmlns:xliff=\"urn:oasis:names:tc:xliff:document:1.2\"");
  struct Case {
    const char* edited;
    const char* written;
  };
  // Any edit that is no longer a well-formed fragment is written entirely as text: "<" and ">"
  // become entities and a bare "&" becomes "&amp;". References that are already well-formed, such
  // as "&amp;", "&#169;" and "&lt;", are kept as they are. One stray end tag or undeclared prefix
  // is enough to escape even the valid tags around it.
  const Case cases[] = {
      {"Tap <b>here", "Tap &lt;b&gt;here"},
      {"a &amp; <b>b</b> & c &#169; &#xA9; &lt;", "a &amp; &lt;b&gt;b&lt;/b&gt; &amp; c &#169; &#xA9; &lt;"},
      {"<u:x>undeclared prefix</u:x> & more", "&lt;u:x&gt;undeclared prefix&lt;/u:x&gt; &amp; more"},
      // Still well-formed: written as markup, the prefix bound by the root's declaration.
      {"Hi <xliff:g id=\"name\">%s</xliff:g>", "Hi <xliff:g id=\"name\">%s</xliff:g>"},
      {"plain 'text' with </x> inside <i>x</i>", "plain 'text' with &lt;/x&gt; inside &lt;i&gt;x&lt;/i&gt;"},
      {"wrapper </x> and </xx> <i>ok</i>", "wrapper &lt;/x&gt; and &lt;/xx&gt; &lt;i&gt;ok&lt;/i&gt;"},
  };
  for (const auto& c : cases) {
    LocaleFile f = parse(text);
    f.entries.set("k", c.edited);
    std::string out = android().serialize(f);
    EXPECT_EQ(lineWith(out, "name=\"k\""), std::string("  <string name=\"k\">") + c.written + "</string>") << c.edited;
    EXPECT_EQ(xmllintProblems(out), "") << c.edited;
  }
  // A markup key whose text has no tags left is written with the five entities.
  LocaleFile f = parse(text);
  // With no tags left, the apostrophe and the quotes become entities and the existing "&amp;"
  // stays as it is.
  f.entries.set("k", "it's \"fine\" &amp; done");
  std::string out = android().serialize(f);
  EXPECT_EQ(lineWith(out, "name=\"k\""), "  <string name=\"k\">it&apos;s &quot;fine&quot; &amp; done</string>");
  // Also for a plural form that held markup.
  LocaleFile p = parse(wrap("  <plurals name=\"p\">\n    <item quantity=\"one\"><b>%d</b> file</item>\n  </plurals>"));
  // x-android-plural-markup records, per plural, which quantities held markup, so the same
  // escaping rule reaches the "one" form.
  EXPECT_EQ(readJson(p.globalAttributes.at("x-android-plural-markup")), readJson(R"({"p": ["one"]})"));
  p.plurals->at("p").set("one", "<b>%d file");
  EXPECT_EQ(lineWith(android().serialize(p), "quantity=\"one\""), "    <item quantity=\"one\">&lt;b&gt;%d file</item>");
}

TEST(Android, NotForTranslationFollowsTheKeysOwnMetadata) {
  const std::string text = wrap(
      "  <string name=\"fixed\" translatable=\"false\">Quillet</string>\n  <string name=\"free\">Hello</string>\n"
      "  <plurals name=\"p\" translatable=\"false\">\n    <item quantity=\"other\">x</item>\n  </plurals>");
  LocaleFile f = parse(text);
  // The input is already in the saved layout, so an unedited save reproduces it exactly.
  EXPECT_EQ(android().serialize(f), text);
  // "fixed" still carries x-android-no-translate true from its attribute, yet x-no-translate false
  // removes translatable on save, so x-no-translate takes precedence when it is present. Erasing
  // x-android-no-translate from "p" drops its attribute.
  f.metadata.at("fixed").set("x-no-translate", JsonValue(false));
  f.metadata["free"].set("x-no-translate", JsonValue(true));
  f.metadata.at("p").erase("x-android-no-translate");
  std::string out = android().serialize(f);
  EXPECT_EQ(lineWith(out, "\"fixed\""), "  <string name=\"fixed\">Quillet</string>");
  EXPECT_EQ(lineWith(out, "\"free\""), "  <string name=\"free\" translatable=\"false\">Hello</string>");
  EXPECT_EQ(lineWith(out, "\"p\""), "  <plurals name=\"p\">");
  EXPECT_EQ(xmllintProblems(out), "");
}

TEST(Android, DescriptionCommentLines) {
  struct Case {
    std::string description;
    std::string line;  // "" when no comment is written
  };
  // Whitespace runs collapse to one space and the ends are trimmed. A space is put between
  // adjacent hyphens, because "--" cannot appear inside an XML comment. The bell and the other
  // invalid sequences are dropped, a whitespace-only description writes no comment, and "<", "&"
  // and quotes stay unescaped inside a comment.
  const Case cases[] = {
      {"Two\n   lines", "  <!-- Two lines -->"},
      {"  padded\t", "  <!-- padded -->"},
      {"a--b---c-", "  <!-- a- -b- - -c- -->"},
      {"bell\x07 and \xEF\xBF\xBE end", "  <!-- bell and end -->"},
      {"lone \xED\xA0\x80 surrogate", "  <!-- lone surrogate -->"},
      {" \t\n ", ""},
      {"<b> & \"q\"", "  <!-- <b> & \"q\" -->"},
  };
  for (const auto& c : cases) {
    LocaleFile f = parse(wrap("  <string name=\"k\">v</string>"));
    f.metadata["k"].set("description", JsonValue(c.description));
    std::string out = android().serialize(f);
    auto l = lines(out);
    auto at = std::find(l.begin(), l.end(), "  <string name=\"k\">v</string>");
    ASSERT_NE(at, l.end());
    // at[-1] is the line above the string. Without a comment the string is the first child, so
    // that line is "<resources>".
    EXPECT_EQ(at[-1], c.line.empty() ? "<resources>" : c.line) << c.description;
    EXPECT_EQ(xmllintProblems(out), "") << c.description;
  }
}

TEST(Android, ToolsLocaleIsWrittenOnTheRoot) {
  struct Case {
    const char* rootAttrs;
    const char* expectedRoot;
  };
  // Without a tools namespace, the declaration and the attribute are both added. An existing
  // tools:locale is replaced where it stands, keeping the attribute order, and a declared
  // namespace without the attribute gets it appended.
  const Case cases[] = {
      {"", "<resources xmlns:tools=\"http://schemas.android.com/tools\" tools:locale=\"de\">"},
      {" xmlns:tools=\"http://schemas.android.com/tools\" tools:locale=\"en\" a=\"1\"",
       "<resources xmlns:tools=\"http://schemas.android.com/tools\" tools:locale=\"de\" a=\"1\">"},
      {" a=\"1\" xmlns:tools=\"http://schemas.android.com/tools\"",
       "<resources a=\"1\" xmlns:tools=\"http://schemas.android.com/tools\" tools:locale=\"de\">"},
  };
  for (const auto& c : cases) {
    LocaleFile f = parse(wrap("  <string name=\"k\">v</string>", c.rootAttrs));
    f.globalAttributes.set("tools:locale", "de");
    std::string out = android().serialize(f);
    EXPECT_EQ(lineWith(out, "<resources"), c.expectedRoot) << c.rootAttrs;
    EXPECT_EQ(xmllintProblems(out), "") << c.rootAttrs;
  }
}

TEST(Android, LaterElementOfTheSameNameWins) {
  // The later "a" replaces the earlier one along with its attributes and comment, so neither
  // "first" nor tools:x survives; "a" keeps its first position. The string named "p" replaces the
  // plurals of that name, which leaves no plurals at all.
  LocaleFile f = parse(wrap(
      "  <!-- first -->\n  <string name=\"a\" tools:x=\"1\">one</string>\n  <string name=\"b\">b</string>\n"
      "  <string name=\"a\" translatable=\"false\"><b>two</b></string>\n"
      "  <plurals name=\"p\"><item quantity=\"one\">1</item></plurals>\n  <string name=\"p\">now singular</string>",
      " xmlns:tools=\"http://schemas.android.com/tools\""));
  EXPECT_EQ(f.entries.keys(), (std::vector<std::string>{"a", "b", "p"}));
  EXPECT_EQ(f.entries.at("a"), "<b>two</b>");
  EXPECT_FALSE(f.plurals);
  EXPECT_EQ(writeJson(JsonValue(f.metadata.at("a"))), writeJson(readJson(R"({"x-android-no-translate": true})")));
  EXPECT_FALSE(f.globalAttributes.contains("x-android-string-attrs"));
  EXPECT_EQ(jsonStrings(f.globalAttributes.at("x-android-markup")), std::vector<std::string>{"a"});
  EXPECT_EQ(xmllintProblems(android().serialize(f)), "");
}

TEST(Android, CommentsFindTheirPlace) {
  // A save writes the strings first, then the kept nodes, then the unanchored comments. The stray
  // text is dropped, and the declaration gains encoding="utf-8". The comment before the stray text
  // cannot describe "b", so that key has no description. Comments outside the root are stored as
  // header and footer and are written back outside it.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- header -->\n<resources>\n"
      "  <!-- orphan -->\n  <!-- described -->\n  <string name=\"a\">A<!-- inside --></string>\n"
      "  <!-- before text -->\n  stray text\n  <string name=\"b\">B</string>\n"
      "  <!-- before array -->\n  <array name=\"arr\"/>\n  <!-- last -->\n</resources>\n<!-- footer -->\n";
  LocaleFile f = parse(text);
  const auto& g = f.globalAttributes;
  EXPECT_EQ(f.metadata.at("a").at("description"), JsonValue("described"));
  EXPECT_FALSE(f.metadata.contains("b"));
  EXPECT_EQ(jsonStrings(g.at("x-android-unanchored-comments")),
            (std::vector<std::string>{"<!-- before text -->", "<!-- last -->"}));
  EXPECT_EQ(jsonStrings(g.at("x-android-preserved")), (std::vector<std::string>{"<!-- before array -->", "<array name=\"arr\"/>"}));
  EXPECT_EQ(jsonStrings(g.at("x-android-header-comments")), std::vector<std::string>{"<!-- header -->"});
  EXPECT_EQ(jsonStrings(g.at("x-android-footer-comments")), std::vector<std::string>{"<!-- footer -->"});
  EXPECT_EQ(android().serialize(f),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- header -->\n<resources>\n"
            "  <!-- orphan -->\n  <!-- described -->\n  <string name=\"a\">A<!-- inside --></string>\n"
            "  <string name=\"b\">B</string>\n"
            "  <!-- before array -->\n  <array name=\"arr\"/>\n"
            "  <!-- before text -->\n  <!-- last -->\n</resources>\n<!-- footer -->\n");
  EXPECT_EQ(xmllintProblems(android().serialize(f)), "");
}

// Real files put a note after an element on its line, a section comment above a described string,
// and notes between the items of <plurals>: each stays with the element it is next to.
TEST(Android, CommentsStayWithWhatTheyDescribe) {
  const std::string text = wrap(
      "  <string name=\"city\">Paris</string> <!-- City, Country -->\n"
      "  <string name=\"next\">Next</string>\n"
      "  <!-- Section: settings -->\n\n  <!-- The title -->\n  <string name=\"title\">Settings</string>\n"
      "  <!-- described --> <string name=\"both\">B</string> <!--extra-->\n"
      "  <plurals name=\"n\">\n    <!-- one apple -->\n    <item quantity=\"one\">%d apple</item>\n"
      "    <!-- many apples -->\n    <item quantity=\"other\">%d apples</item>\n  </plurals> <!-- count -->");
  // Of several nearby comments, the closest one before an element becomes its description. One
  // after the element on the same line is used only when none precedes it, as for city and the
  // plurals n. For "both", the trailing comment stays on its line.
  LocaleFile f = parse(text);
  EXPECT_EQ(f.metadata.at("city").at("description"), JsonValue("City, Country"));
  EXPECT_FALSE(f.metadata.contains("next"));
  EXPECT_EQ(f.metadata.at("title").at("description"), JsonValue("The title"));
  EXPECT_EQ(f.metadata.at("both").at("description"), JsonValue("described"));
  EXPECT_EQ(f.metadata.at("n").at("description"), JsonValue("count"));
  EXPECT_FALSE(f.globalAttributes.contains("x-android-unanchored-comments"));

  std::string written = android().serialize(f);
  EXPECT_EQ(lineWith(written, "City, Country"), "  <string name=\"city\">Paris</string> <!-- City, Country -->");
  EXPECT_EQ(lineWith(written, "\"both\""), "  <string name=\"both\">B</string> <!--extra-->");
  EXPECT_LT(written.find("Section: settings"), written.find("The title"));
  EXPECT_LT(written.find("The title"), written.find("\"title\""));
  EXPECT_GT(written.find("Section: settings"), written.find("\"next\""));
  EXPECT_LT(written.find("one apple"), written.find("quantity=\"one\""));
  EXPECT_GT(written.find("many apples"), written.find("quantity=\"one\""));
  EXPECT_LT(written.find("many apples"), written.find("quantity=\"other\""));
  // The model read from the save equals the original model, descriptions and placement data
  // included.
  EXPECT_EQ(parse(written), f);
  EXPECT_EQ(xmllintProblems(written), "");
}

TEST(Android, CommentOnAKeptElementsLineStaysOnItsLine) {
  // The end tag may itself span a line break; the comment still shares the line the element ends on.
  for (const char* kept : {"  <integer name=\"max\">100</integer> <!-- TODO: onboarding -->\n",
                           "  <integer name=\"max\">100</integer    \n><!-- TODO: onboarding -->\n"}) {
    SCOPED_TRACE(kept);
    // The comment follows a kept integer, not the string, so "a" gets no description.
    LocaleFile f = parse(wrap(std::string(kept) + "  <string name=\"a\">A</string>"));
    EXPECT_FALSE(f.metadata.contains("a"));
    std::string written = android().serialize(f);
    // The end tag is rewritten without its inner whitespace and line break, and the comment
    // follows it after one space on the same line.
    EXPECT_EQ(lineWith(written, "TODO"), "  <integer name=\"max\">100</integer> <!-- TODO: onboarding -->");
    LocaleFile again = parse(written);
    EXPECT_EQ(again, f);
    // A second parse and save gives the same model and the same text, so the layout is stable.
    EXPECT_EQ(android().serialize(again), written);
  }
}

TEST(Android, PluralsKeepTheirItemsAttributesAndNestedNodes) {
  // Only items with a quantity become forms; x-custom is accepted as one. The item without a
  // quantity, the comment and the loose CDATA are kept as nodes.
  LocaleFile f = parse(wrap(
      "  <plurals name=\"p\">\n    <item quantity=\"other\" tools:ignore=\"Typos\">%d things</item>\n"
      "    <!-- note -->\n    <item>no quantity</item>\n    <item quantity=\"zero\">none</item>\n"
      "    <item quantity=\"x-custom\">custom</item>\n    <![CDATA[loose]]>\n  </plurals>",
      " xmlns:tools=\"http://schemas.android.com/tools\""));
  ASSERT_TRUE(f.plurals);
  EXPECT_EQ(f.plurals->at("p").keys(), (std::vector<std::string>{"other", "zero", "x-custom"}));
  EXPECT_EQ(readJson(f.globalAttributes.at("x-android-plural-item-attrs")),
            readJson(R"({"p": {"other": [["tools:ignore", "Typos"]]}})"));
  // In the written plurals, zero comes before other even though other was first in the input, and
  // x-custom follows them. The other nodes come after the forms, each comment still above its
  // item.
  std::string out = android().serialize(f);
  EXPECT_NE(out.find("  <plurals name=\"p\">\n    <item quantity=\"zero\">none</item>\n"
                     "    <item quantity=\"other\" tools:ignore=\"Typos\">%d things</item>\n"
                     "    <item quantity=\"x-custom\">custom</item>\n    <!-- note -->\n    <item>no quantity</item>\n"
                     "    <![CDATA[loose]]>\n  </plurals>\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(xmllintProblems(out), "");
}

// Each oracle case names an input and the exact text of every node it should keep, as the DOM
// serializer writes it.
TEST(Android, KeptNodesAreWrittenAsTheDomSerializerWritesThem) {
  JsonValue cases = test::readJsonFile(kOracle + "kept-nodes.json");
  ASSERT_FALSE(cases.asArray().empty());
  for (const auto& c : cases.asArray()) {
    const std::string& input = c.asObject().at("input").asString();
    LocaleFile f = parse(input);
    std::vector<std::string> expected;
    for (const auto& node : c.asObject().at("preserved").asArray()) expected.push_back(node.asString());
    // find returns a null pointer when nothing was kept, which is treated as an empty list.
    const std::string* kept = f.globalAttributes.find("x-android-preserved");
    EXPECT_EQ(kept ? jsonStrings(*kept) : std::vector<std::string>{}, expected) << input;
    std::string out = android().serialize(f);
    EXPECT_EQ(xmllintProblems(out), "") << input;
    // A second save must be identical to the first, so kept nodes are stable.
    EXPECT_EQ(android().serialize(parse(out)), out) << input;
  }
}

TEST(Android, DoctypeAndEntityReferencesSurviveASave) {
  const std::string text = fixture("values-fr");
  LocaleFile f = android().parse(text, "res/values-fr/strings.xml");
  // References to entities declared in the DOCTYPE stay unexpanded in the model, also inside
  // markup and inside a kept string-array.
  EXPECT_EQ(f.entries.at("welcome"), "Bienvenue dans &app; !");
  EXPECT_EQ(f.entries.at("about"), "&app; par <b>&company;</b>");
  EXPECT_EQ(jsonStrings(f.globalAttributes.at("x-android-preserved")),
            std::vector<std::string>{"<string-array name=\"credits\">\n        <item>&company;</item>\n    </string-array>"});
  EXPECT_EQ(resave(f, text), text);
  // A reference inside an attribute of a kept resource stays a reference too.
  const std::string inAttribute =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE resources [<!ENTITY app \"Quillet\">]>\n<resources>\n"
      "  <item name=\"label\" type=\"string\" format=\"&app; &amp; co\">x</item>\n</resources>\n";
  EXPECT_EQ(resave(parse(inAttribute), inAttribute), inAttribute);
  // After an edit, the declared "&app;" is written again as a reference while the bare "&" is
  // escaped. An undeclared reference such as "&unknown;" elsewhere gets its "&" escaped instead.
  f.entries.set("welcome", "Salut &app; & bienvenue");
  std::string out = resave(f, text);
  EXPECT_EQ(lineWith(out, "\"welcome\""), "  <string name=\"welcome\">Salut &app; &amp; bienvenue</string>");
  EXPECT_EQ(xmllintProblems(out), "");
}

TEST(Android, DeclaredEncodingIsReadAndWrittenBack) {
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<resources>\n  <string name=\"cafe\">Caf\xE9 \xFC"
      "ber</string>\n</resources>\n";
  // Bytes in the declared encoding are decoded into UTF-8 for the model, and the encoding is
  // recorded so that serialize encodes the text back into it.
  LocaleFile f = parse(latin1);
  EXPECT_EQ(f.entries.at("cafe"), "Caf\u00e9 \u00fcber");
  EXPECT_EQ(f.encoding, "ISO-8859-1");
  EXPECT_EQ(android().serialize(f), latin1);
  // A character the encoding lacks is written as a character reference.
  f.entries.set("cafe", "Caf\u00e9 \u20ac");
  std::string out = android().serialize(f);
  // The euro sign has no byte in ISO-8859-1, so it is written as the decimal reference 8364, which
  // parses back to the same character.
  EXPECT_NE(out.find("Caf\xE9 &#8364;"), std::string::npos);
  EXPECT_EQ(parse(out).entries.at("cafe"), "Caf\u00e9 \u20ac");
  EXPECT_EQ(xmllintProblems(out), "");
  // A multi-byte encoding goes through the same conversion.
  const std::string sjis =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<resources>\n  <string name=\"a\">\x82\xA0\x93\xFA</string>\n"
      "</resources>\n";
  LocaleFile j = parse(sjis);
  EXPECT_EQ(j.entries.at("a"), "\u3042\u65e5");
  EXPECT_EQ(android().serialize(j), sjis);
  // UTF-16 with its byte-order mark.
  std::string utf16 = "\xFF\xFE";
  // Builds UTF-16 little-endian text by putting a zero byte after each ASCII byte, following the
  // FF FE byte-order mark.
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<resources>\n  <string name=\"a\">A</string>\n</resources>\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  LocaleFile u = parse(utf16);
  EXPECT_EQ(u.entries.at("a"), "A");
  EXPECT_EQ(android().serialize(u), utf16);
  // An encoding whose declaration would not read back as ASCII is written as UTF-8.
  LocaleFile seven = parse("<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<resources><string name=\"a\">x+AOk-</string></resources>");
  EXPECT_EQ(seven.entries.at("a"), "x\u00e9");
  // No encoding is recorded for UTF-7, so the save is UTF-8, yet it reads back to the same value.
  EXPECT_EQ(seven.encoding, std::nullopt);
  EXPECT_EQ(parse(android().serialize(seven)).entries.at("a"), "x\u00e9");
  // UTF-8 named in any spelling records nothing.
  EXPECT_EQ(parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><resources/>").encoding, std::nullopt);
}

TEST(Android, BadInputIsRefusedNamingTheFile) {
  struct Case {
    std::string text;
    std::string expected;  // part of the message
  };
  // Each expected message is only a fragment; every message must also name the file in quotes.
  // Conflict markers are reported with the line of the first marker, 2 or 3 here, ahead of any
  // parse error they would cause.
  const Case cases[] = {
      {"<resources><string name=\"a\">x</strin></resources>", "(line 1, column 38): Opening and ending tag mismatch"},
      {"<resources><string name=\"a\">x</string>", "Premature end of data"},
      {"", "Document is empty"},
      {"<?xml version=\"1.0\"?>\n<!-- only a comment -->\n", "Start tag expected"},
      {"<resources><string name=a>x</string></resources>", "AttValue: \" or ' expected"},
      {"<resources><string name=\"a\">Caf\xE9</string></resources>", "Input is not proper UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"x-unheard-of\"?><resources/>", "Unsupported encoding x-unheard-of"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<resources><string name=\"a\">\x82\xA0 \x81\x20\xFF</string></resources>",
       "input conversion failed"},
      {"<resources>\n<<<<<<< HEAD\n  <string name=\"a\">A</string>\n=======\n  <string name=\"a\">B</string>\n"
       ">>>>>>> feature\n</resources>\n",
       "It holds git conflict markers (line 2): resolve the conflict"},
      {"<resources>\n  <string name=\"a\">A</string>\n<<<<<<< HEAD\n</resources>\n", "git conflict markers (line 3)"},
  };
  for (const auto& c : cases) {
    std::string message = errorOf(c.text);
    EXPECT_NE(message.find("\"res/values-de/strings.xml\""), std::string::npos) << c.text << " → " << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.text << " → " << message;
  }
  // A valid file yields no message at all, so in particular no conflict report.
  EXPECT_EQ(errorOf(wrap("  <string name=\"a\">x &lt; y</string>")).find("conflict"), std::string::npos);
}

TEST(Android, RecoverableErrorsAreTolerated) {
  // An undeclared entity is kept as written and escaped on save, and content after the root
  // element is ignored.
  LocaleFile f = parse("<resources><string name=\"a\">x &nbsp; y</string></resources>\ntrailing <junk/>");
  EXPECT_EQ(f.entries.at("a"), "x &nbsp; y");
  EXPECT_EQ(lineWith(android().serialize(f), "\"a\""), "  <string name=\"a\">x &amp;nbsp; y</string>");
  EXPECT_EQ(xmllintProblems(android().serialize(f)), "");
  // A second root element is ignored, and only the first root's strings are read.
  LocaleFile g = parse("<resources><string name=\"a\">x</string></resources><resources/>");
  EXPECT_EQ(g.entries.keys(), std::vector<std::string>{"a"});
  EXPECT_EQ(xmllintProblems(android().serialize(g)), "");
}

TEST(Android, EntitiesAreNeverExpandedNorFetched) {
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n <!ENTITY lol \"lol\">\n";
  // Level 1 refers ten times to "lol", and each level i refers ten times to level i - 1, so full
  // expansion of lol9 would be 10^9 copies of "lol".
  for (int i = 1; i <= 9; ++i) {
    bomb += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<resources><string name=\"a\">&lol9;</string><string name=\"b\" x=\"&lol9;\">b</string></resources>\n";
  auto start = std::chrono::steady_clock::now();
  // Refusing the file with a message that names it is accepted, as is keeping the references
  // unexpanded. Either way the work must finish within five seconds.
  try {
    LocaleFile f = parse(bomb);
    std::string out = android().serialize(f);
    EXPECT_EQ(out.find("lollol"), std::string::npos);
    EXPECT_LT(out.size(), 4096u);
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("strings.xml"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // External entities: a general one, one in an attribute, and a parameter entity. The secret file
  // is local, so only the parser's own restraint keeps it out.
  auto secret = std::filesystem::temp_directory_path() / ("quillet-secret-" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream out(secret);
    out << "TOP-SECRET-CONTENT";
  }
  // The file URI points at a local file whose content must never reach the model or the output.
  const std::string uri = "file://" + secret.string();
  const std::string xxe = "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [\n  <!ENTITY xxe SYSTEM \"" + uri +
                          "\">\n  <!ENTITY % pe SYSTEM \"" + uri + "\">\n  %pe;\n]>\n" +
                          "<resources>\n  <string name=\"a\">&xxe;</string>\n  <integer name=\"i\" v=\"x\">&xxe;</integer>\n"
                          "</resources>\n";
  std::string out;
  try {
    LocaleFile f = parse(xxe);
    EXPECT_EQ(f.entries.at("a"), "&xxe;");
    for (auto&& [k, v] : f.globalAttributes) EXPECT_EQ(v.find("TOP-SECRET"), std::string::npos) << k;
    out = android().serialize(f);
    std::string expected = xxe;
    // The expected save is the input with only its declaration line rewritten, so the DOCTYPE, the
    // parameter entity reference and both "&xxe;" references survive verbatim.
    expected.replace(0, expected.find('\n'), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_EQ(out, expected);
  } catch (const FormatError&) {
    // Refusing the file is as good as leaving the reference alone.
  }
  // This holds whether parse succeeded or threw, since out stays empty on a throw.
  EXPECT_EQ(out.find("TOP-SECRET"), std::string::npos);
  // The temporary file is removed after the checks; a fatal failure above would skip this.
  std::filesystem::remove(secret);
}

TEST(Android, EmptyFileForANewLocale) {
  // One empty string element per key, in the given order, with the key escaped inside the name
  // attribute.
  std::string text = android().createEmptyFile("pt-BR", {"app_name", "a&b \"q\"", "welcome"});
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n  <string name=\"app_name\"></string>\n"
            "  <string name=\"a&amp;b &quot;q&quot;\"></string>\n  <string name=\"welcome\"></string>\n</resources>\n");
  EXPECT_EQ(xmllintProblems(text), "");
  // The folder is built with androidLocaleQualifier, so the locale read back is the qualifier form
  // pt-rBR, not pt-BR.
  LocaleFile f = android().parse(text, "res/values-" + androidLocaleQualifier("pt-BR") + "/strings.xml");
  EXPECT_EQ(f.locale, "pt-rBR");
  EXPECT_EQ(f.entries.keys(), (std::vector<std::string>{"app_name", "a&b \"q\"", "welcome"}));
  EXPECT_EQ(android().createEmptyFile("en", {}), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n</resources>\n");
}

TEST(Android, GeneratedModelsReadBackUnchanged) {
  // A fixed seed makes every run generate the same 200 models. The pieces include characters that
  // need escaping, CR, line separators, "]]>", "--" and backslash escapes.
  std::mt19937 rng(20261215);
  const std::vector<std::string> pieces = {"a", "Z", "9", " ", "  ", "\n", "\t", "&", "<", ">", "\"", "'", "\\'", "\\n",
                                           "%1$s", "%d", "é", "日本", "😀", "\u2028", "\u0085", "\r", "]]>", "--", "&amp;",
                                           "<b>", "{name}", "-"};
  auto text = [&](size_t maxPieces) {
    std::string s;
    // Picks between 0 and maxPieces pieces at random, so empty texts occur too.
    for (size_t n = rng() % (maxPieces + 1); n > 0; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  const char* quantities[] = {"zero", "one", "two", "few", "many", "other"};
  std::vector<std::string> written;
  for (int round = 0; round < 200; ++round) {
    LocaleFile m;
    m.locale = "de";
    size_t keys = rng() % 6;
    for (size_t i = 0; i < keys; ++i) {
      // Keys differ at their second character, which is the index, so the random suffix can never
      // make two keys collide.
      std::string key = "k" + std::to_string(i) + text(2);
      if (rng() % 3 == 0) {
        PluralForms forms;
        for (const char* q : quantities)
          if (rng() % 2) forms.set(q, text(5));
        if (!m.plurals) m.plurals.emplace();
        m.plurals->set(key, std::move(forms));
      } else {
        m.entries.set(key, text(6));
      }
      KeyMetadata meta;
      if (rng() % 2) meta.set("description", JsonValue("note " + std::to_string(round) + " é <&> \"x\""));
      if (rng() % 3 == 0) meta.set("x-android-no-translate", JsonValue(true));
      if (!meta.empty()) m.metadata.set(key, std::move(meta));
    }
    std::string out = android().serialize(m);
    LocaleFile back = android().parse(out, "res/values-de/strings.xml");
    // Entries must read back exactly, CR included, so a save has to write a model CR in a form the
    // parser does not turn into a line feed.
    EXPECT_EQ(back.entries, m.entries) << out;
    // Only the presence of non-empty plurals is compared, since a plural whose random forms are
    // all absent adds an empty map.
    EXPECT_EQ(back.plurals.has_value() && !back.plurals->empty(), m.plurals.has_value() && !m.plurals->empty());
    if (back.plurals && m.plurals) {
      ASSERT_EQ(back.plurals->keys(), m.plurals->keys());
      for (auto&& [k, forms] : *m.plurals)
        for (auto&& [q, t] : forms) EXPECT_EQ(back.plurals->at(k).at(q), t) << out;
    }
    EXPECT_EQ(back.metadata.size(), m.metadata.size()) << out;
    // A key whose metadata is missing after reading back is compared as empty metadata.
    for (auto&& [k, meta] : m.metadata) EXPECT_EQ(back.metadata.find(k) ? *back.metadata.find(k) : KeyMetadata{}, meta) << k << "\n" << out;
    EXPECT_EQ(android().serialize(back), out);
    written.push_back(out);
  }
  // All 200 outputs are checked by a single xmllint run.
  EXPECT_EQ(xmllintProblems(written), "");
}

TEST(Android, CarriageReturnFromAReferenceSurvivesInKeptNodes) {
  // The DOM serializer writes such a CR raw, which reads back as a line feed; the adapter keeps it
  // as a reference so that a second save writes the same resource.
  LocaleFile f = parse("<resources><integer name=\"i\">a&#13;b</integer></resources>");
  // The CR from "&#13;" inside a kept integer stays a reference in the kept text.
  EXPECT_EQ(jsonStrings(f.globalAttributes.at("x-android-preserved")),
            std::vector<std::string>{"<integer name=\"i\">a&#13;b</integer>"});
  std::string out = android().serialize(f);
  EXPECT_EQ(android().serialize(parse(out)), out);
  EXPECT_EQ(xmllintProblems(out), "");
}

/*
 * Unit tests for the ICU message helpers, from option choice per file format, through building and
 * taking apart a single plural or select block, to plural handling on whole LocaleFile objects.
 * Most tests are tables run under one of four IcuOptions constants that decide whether apostrophes
 * quote and whether tags are parsed, and the same text can pass under one and fail under another.
 * The lit, arg, pound, block and tag helpers build element trees by hand, so branchText and
 * variableRoles are tested without the parser. Select edits report failure through fixed reason
 * strings that the tables compare exactly.
 */
#include "core/message.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace quillet;

namespace {

using Strings = std::vector<std::string>;
using std::nullopt;

// The pair is positional, tag handling first and apostrophe quoting second, so {true, false}
// ignores tags and keeps apostrophes as text.
const IcuOptions kIcu = {};                                   // ICU quoting, tags parsed
const IcuOptions kLiteralApostrophes = {false, false};        // apostrophes are text
const IcuOptions kArbDefault = {true, false};                 // icuOptionsForArb(none)
const IcuOptions kArbEscaping = {true, true};                 // icuOptionsForArb(true)

// Keys come back in insertion order, which lets tests check ordering explicitly.
Strings keysOf(const PluralForms& forms) { return forms.keys(); }

// Entries are set in the order listed, the order the forms keep.
PluralForms forms(std::initializer_list<std::pair<const char*, const char*>> items) {
  PluralForms f;
  for (const auto& [k, v] : items) f.set(k, v);
  return f;
}

std::vector<Branch> branches(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<Branch> out;
  for (const auto& [k, v] : items) out.push_back(Branch{k, v});
  return out;
}

}  // namespace

// ---- options ----

TEST(MessageOptions, ForFormat) {
  // With no format the quoting setting stays unset even when escaping is given; "arb" quotes only
  // when escaping is true; every other format, known or not, quotes. Tags are never ignored here,
  // whatever the format.
  struct Case {
    std::optional<std::string> format;
    std::optional<bool> arbUseEscaping;
    std::optional<bool> apostrophesQuote;
  };
  const Case cases[] = {
      {nullopt, nullopt, nullopt},        {nullopt, true, nullopt},
      {"arb", nullopt, false},            {"arb", false, false},
      {"arb", true, true},                {"i18next-json", nullopt, true},
      {"i18next-json", false, true},      {"ios-strings", false, true},
      {"android-xml", nullopt, true},     {"xcstrings", true, true},
      {"not-a-format", nullopt, true},
  };
  for (const auto& c : cases) {
    IcuOptions o = icuOptionsForFormat(c.format, c.arbUseEscaping);
    // std::to_string on a bool prints 1 or 0 in the trace label.
    SCOPED_TRACE(c.format.value_or("(none)") + " escaping=" +
                 (c.arbUseEscaping ? std::to_string(*c.arbUseEscaping) : "none"));
    EXPECT_FALSE(o.ignoreTag);
    EXPECT_EQ(o.apostrophesQuote, c.apostrophesQuote);
  }
}

// Unset and false escaping give the same ARB options, and escapingOfProject folds false into
// unset, so only true carries through.
TEST(MessageOptions, ForArbAndProject) {
  EXPECT_EQ(icuOptionsForArb(nullopt), kArbDefault);
  EXPECT_EQ(icuOptionsForArb(false), kArbDefault);
  EXPECT_EQ(icuOptionsForArb(true), kArbEscaping);

  Project p;
  EXPECT_EQ(escapingOfProject(p).useEscaping, nullopt);
  p.arbUseEscaping = false;
  EXPECT_EQ(escapingOfProject(p).useEscaping, nullopt);
  p.arbUseEscaping = true;
  EXPECT_EQ(escapingOfProject(p).useEscaping, true);
}

// ---- cheap ICU test ----

TEST(LooksLikeIcu, MatchesThePatternIgnoringAsciiCase) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The rows describe the check: "{", at least one character that is not "}", a comma, optional
  // white space of the listed kinds, then "plural", "select" or "selectordinal" compared by ASCII
  // case only. Nothing after the keyword is checked, so an unfinished block or "plurals" still
  // matches.
  const Case cases[] = {
      {"{count, plural, one{x} other{y}}", true},
      {"{g,select,other{x}}", true},
      {"{n, selectordinal, one{#st} other{#th}}", true},
      {"{COUNT, PLURAL, other{x}}", true},
      {"{n, pLuRaL", true},  // the block need not be complete
      {"{n, plurals", true},
      {"Hello {name}, you have {count, plural, other{#}}", true},
      {"{a, b, select", true},     // any comma after the brace
      {"{,,plural}", true},        // the first comma is the required character
      {"{,plural}", false},        // nothing between the brace and the comma
      {"{a}, plural", false},      // a closing brace in between
      {"{a, number}", false},
      {"plain text", false},
      {"", false},
      {"{n,\tplural", true},
      {"{n,\n\r plural", true},
      {"{n,\xC2\xA0plural", true},          // U+00A0
      {"{n,\xE3\x80\x80select", true},      // U+3000
      {"{n,\xEF\xBB\xBFselect", true},      // U+FEFF
      {"{n,\xE2\x80\x8Aselect", true},      // U+200A
      {"{n,\xC2\x85plural", false},         // U+0085 is not white space here
      {"{n,\xE1\xA0\x8Eplural", false},     // U+180E neither
      {"{n, \xC5\xBF" "elect", false},      // U+017F does not fold to "s"
      {"{\xF0\x9F\x98\x80, select", true},  // astral character before the comma
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeIcu(c.text), c.expected) << c.text;
}

// ---- branch text and building ----

namespace {
// A literal holds already-resolved text, which branchText writes back without re-quoting.
IcuElement lit(std::string s) {
  IcuElement e;
  e.type = IcuType::Literal;
  e.value = std::move(s);
  return e;
}
// The type parameter makes the same helper build a number, date or time argument instead of a
// plain one.
IcuElement arg(std::string s, IcuType type = IcuType::Argument) {
  IcuElement e;
  e.type = type;
  e.value = std::move(s);
  return e;
}
// A pound carries no value; it stands for the plural number.
IcuElement pound() {
  IcuElement e;
  e.type = IcuType::Pound;
  return e;
}
// The variable goes into value, and each selector with its elements becomes one option, in the
// order given.
IcuElement block(IcuType type, std::string var, std::vector<std::pair<std::string, IcuElements>> options) {
  IcuElement e;
  e.type = type;
  e.value = std::move(var);
  for (auto& [sel, els] : options) e.options.push_back(IcuOption{sel, els});
  return e;
}
// A tag keeps its name in value and its content as children, not as options.
IcuElement tag(std::string name, IcuElements children) {
  IcuElement e;
  e.type = IcuType::Tag;
  e.value = std::move(name);
  e.children = std::move(children);
  return e;
}
}  // namespace

// Only literals, pounds and plain arguments can be written back; a formatted argument, tag or
// nested block anywhere makes the whole result nullopt, and an empty list gives "".
TEST(BranchText, LiteralsPoundsAndPlainArgumentsOnly) {
  EXPECT_EQ(branchText({}), "");
  EXPECT_EQ(branchText({lit("a "), pound(), lit(" of "), arg("total")}), "a # of {total}");
  // Because literals are not re-quoted, the result can hold a lone brace that would not parse back
  // the same way.
  EXPECT_EQ(branchText({lit("{"), lit("'")}), "{'");  // literal text is taken as resolved
  EXPECT_EQ(branchText({lit("a"), arg("n", IcuType::Number)}), nullopt);
  EXPECT_EQ(branchText({arg("d", IcuType::Date)}), nullopt);
  EXPECT_EQ(branchText({arg("t", IcuType::Time)}), nullopt);
  EXPECT_EQ(branchText({tag("b", {lit("x")})}), nullopt);
  EXPECT_EQ(branchText({block(IcuType::Select, "g", {{"other", {lit("x")}}})}), nullopt);
  EXPECT_EQ(branchText({block(IcuType::Plural, "n", {{"other", {pound()}}})}), nullopt);
}

// Built messages use one spacing: "{var, type, ", then "offset:N " only when N is nonzero
// (negative allowed), branches as "key {text}" joined by single spaces, then "}". Prefix and
// suffix are copied verbatim and an empty one builds like none. An empty branch list still yields
// "{v, select, }", so the builder does not require "other".
TEST(BuildMessage, Spacing) {
  struct Case {
    MessageParts parts;
    const char* expected;
  };
  const Case cases[] = {
      {{"count", "plural", branches({{"one", "# item"}, {"other", "# items"}}), nullopt, nullopt, nullopt},
       "{count, plural, one {# item} other {# items}}"},
      {{"count", "plural", branches({{"one", "…"}, {"other", "…"}}), nullopt, nullopt, 1},
       "{count, plural, offset:1 one {…} other {…}}"},
      {{"count", "plural", branches({{"other", "x"}}), nullopt, nullopt, 0}, "{count, plural, other {x}}"},
      {{"count", "plural", branches({{"other", "x"}}), nullopt, nullopt, -2}, "{count, plural, offset:-2 other {x}}"},
      {{"g", "select", branches({{"male", "He"}, {"other", ""}}), "Hi ", "!", nullopt},
       "Hi {g, select, male {He} other {}}!"},
      {{"n", "selectordinal", branches({{"one", "#st"}, {"other", "#th"}}), "", "", nullopt},
       "{n, selectordinal, one {#st} other {#th}}"},
      {{"v", "select", {}, nullopt, nullopt, nullopt}, "{v, select, }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildMessage(c.parts), c.expected);
    const auto& p = c.parts;
    // Both overloads must produce the same text from the same fields.
    EXPECT_EQ(buildMessage(p.variable, p.type, p.categories, p.prefixText, p.suffixText, p.offset), c.expected);
  }
}

// ---- decomposition ----

TEST(DecomposeMessage, Table) {
  // plain holds what decomposeMessage must return and withArguments what
  // decomposeMessageWithArguments must return for the same text.
  struct Case {
    const char* text;
    IcuOptions options;
    std::optional<MessageParts> plain;
    std::optional<MessageParts> withArguments;
  };
  // Common expected parts, reused with other prefixes and suffixes through the with lambda.
  const MessageParts items{"count", "plural", branches({{"one", "# item"}, {"other", "# items"}}), nullopt, nullopt,
                           nullopt};
  auto with = [](MessageParts p, std::optional<std::string> prefix, std::optional<std::string> suffix) {
    p.prefixText = std::move(prefix);
    p.suffixText = std::move(suffix);
    return p;
  };
  // The rows mark the split: the plain decomposer resolves quoting in the surrounding text but
  // refuses arguments there, while the argument-aware one keeps surrounding text verbatim and so
  // refuses text whose quoting would change meaning ("It''s") or a branch whose quoting it cannot
  // rebuild. "offset:0" reads as no offset; nested blocks, formatted arguments, a block inside a
  // parsed tag and parse errors make both refuse.
  const Case cases[] = {
      {"{count, plural, one{# item} other{# items}}", kIcu, items, items},
      {"{count,plural,one{# item}other{# items}}", kIcu, items, items},
      {"You have {count, plural, one{# item} other{# items}}.", kIcu, with(items, "You have ", "."),
       with(items, "You have ", ".")},
      {"{count, plural, offset:1 one{a} other{b}}", kIcu,
       MessageParts{"count", "plural", branches({{"one", "a"}, {"other", "b"}}), nullopt, nullopt, 1},
       MessageParts{"count", "plural", branches({{"one", "a"}, {"other", "b"}}), nullopt, nullopt, 1}},
      {"{count, plural, offset:0 one{a} other{b}}", kIcu,
       MessageParts{"count", "plural", branches({{"one", "a"}, {"other", "b"}}), nullopt, nullopt, nullopt},
       MessageParts{"count", "plural", branches({{"one", "a"}, {"other", "b"}}), nullopt, nullopt, nullopt}},
      {"{n, selectordinal, one{#st} other{#th}}", kIcu,
       MessageParts{"n", "selectordinal", branches({{"one", "#st"}, {"other", "#th"}}), nullopt, nullopt, nullopt},
       MessageParts{"n", "selectordinal", branches({{"one", "#st"}, {"other", "#th"}}), nullopt, nullopt, nullopt}},
      {"{g, select, male{He} female{She} other{They #}}", kIcu,
       MessageParts{"g", "select", branches({{"male", "He"}, {"female", "She"}, {"other", "They #"}}), nullopt, nullopt,
                    nullopt},
       MessageParts{"g", "select", branches({{"male", "He"}, {"female", "She"}, {"other", "They #"}}), nullopt, nullopt,
                    nullopt}},
      {"{count, plural, one{{count} file from {owner}} other{x}}", kIcu,
       MessageParts{"count", "plural", branches({{"one", "{count} file from {owner}"}, {"other", "x"}}), nullopt,
                    nullopt, nullopt},
       MessageParts{"count", "plural", branches({{"one", "{count} file from {owner}"}, {"other", "x"}}), nullopt,
                    nullopt, nullopt}},
      // Arguments around the block: only the with-arguments variant.
      {"Hi {name}, {count, plural, one{# item} other{# items}} for {who}", kIcu, nullopt,
       with(items, "Hi {name}, ", " for {who}")},
      // Quoted text around the block: the plain variant resolves it; the other wants it verbatim.
      {"It''s {count, plural, one{# item} other{# items}}", kIcu, with(items, "It's ", nullopt), nullopt},
      {"It's {count, plural, one{# item} other{# items}}", kLiteralApostrophes, with(items, "It's ", nullopt),
       with(items, "It's ", nullopt)},
      // Quoting inside a branch: the with-arguments variant refuses what it cannot rebuild.
      {"{count, plural, one{'{'x} other{y}}", kIcu,
       MessageParts{"count", "plural", branches({{"one", "{x"}, {"other", "y"}}), nullopt, nullopt, nullopt}, nullopt},
      {"{count, plural, one{it's} other{they're}}", kIcu,
       MessageParts{"count", "plural", branches({{"one", "it's"}, {"other", "they're"}}), nullopt, nullopt, nullopt},
       MessageParts{"count", "plural", branches({{"one", "it's"}, {"other", "they're"}}), nullopt, nullopt, nullopt}},
      // Tags: parsed, the block sits inside one; ignored, they are text around it.
      {"<b>{count, plural, one{# item} other{# items}}</b>", kIcu, nullopt, nullopt},
      {"<b>{count, plural, one{# item} other{# items}}</b>", kArbDefault, with(items, "<b>", "</b>"),
       with(items, "<b>", "</b>")},
      // Not a single block.
      {"{count, plural, one{a} other{b}} {n, plural, other{c}}", kIcu, nullopt, nullopt},
      {"{count, plural, one{a} other{{g, select, other{x}}}}", kIcu, nullopt, nullopt},
      {"{count, plural, other{{count, number} items}}", kIcu, nullopt, nullopt},
      {"{when, date, short} {count, plural, other{x}}", kIcu, nullopt, nullopt},
      {"plain text", kIcu, nullopt, nullopt},
      {"{name}", kIcu, nullopt, nullopt},
      {"", kIcu, nullopt, nullopt},
      {"{count, plural, one{a}}", kIcu, nullopt, nullopt},  // no "other": a parse error
      {"{count, plural, one{a} other{b}", kIcu, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decomposeMessage(c.text, c.options), c.plain);
    EXPECT_EQ(decomposeMessageWithArguments(c.text, c.options), c.withArguments);
  }
}

// sameMessage compares the parsed trees of the text and of buildMessage(parts), so spacing does
// not matter but branch order, offset and text do; if either side fails to parse the answer is
// false.
TEST(SameMessage, ComparesParsedTrees) {
  MessageParts p{"count", "plural", branches({{"one", "# item"}, {"other", "# items"}}), nullopt, nullopt, nullopt};
  EXPECT_TRUE(sameMessage("{count,plural,one{# item}other{# items}}", p, kIcu));
  EXPECT_TRUE(sameMessage("{count, plural, one {# item} other {# items}}", p, kIcu));
  EXPECT_FALSE(sameMessage("{count, plural, one{# item} other{# items!}}", p, kIcu));
  EXPECT_FALSE(sameMessage("{count, plural, other{# items} one{# item}}", p, kIcu));  // order is meaning
  EXPECT_FALSE(sameMessage("{count, plural, offset:1 one{# item} other{# items}}", p, kIcu));
  EXPECT_FALSE(sameMessage("{count, plural, one{# item} other{# items}", p, kIcu));  // text does not parse
  MessageParts broken = p;
  broken.categories[0].value = "{";
  EXPECT_FALSE(sameMessage("{count, plural, one{# item} other{# items}}", broken, kIcu));  // rebuilt does not parse
  MessageParts quoted{"count", "plural", branches({{"one", "{x"}, {"other", "y"}}), nullopt, nullopt, nullopt};
  // The text resolves to "{x", but building writes "{x" unquoted, which does not parse, so the two
  // cannot match.
  EXPECT_FALSE(sameMessage("{count, plural, one{'{'x} other{y}}", quoted, kIcu));
}

// ---- whole-message plurals ----

TEST(WholeMessagePlural, AcceptedAndRefused) {
  // A whole-message plural is text that is one "plural" block and nothing else, with branches of
  // plain text, pounds and plain arguments; its forms keep the written order, so "=0" stays first.
  auto accepted = wholeMessagePlural("{count, plural, =0{none} one{# item} other{# items}}", kArbDefault);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->variable, "count");
  EXPECT_EQ(accepted->forms, forms({{"=0", "none"}, {"one", "# item"}, {"other", "# items"}}));
  EXPECT_EQ(keysOf(accepted->forms), (Strings{"=0", "one", "other"}));

  // Each refused text breaks one condition: text before or after, a nested block, the ordinal or
  // select kind, a formatted argument, or a parse error.
  const char* refused[] = {
      "You have {count, plural, =0{none} one{# item} other{# items}}",
      "{count, plural, =0{none} one{# item} other{# items}}.",
      "{count, plural, =0{none} one{{gender, select, male{his} other{their}} item} other{# items}}",
      "{n, selectordinal, one{#st} two{#nd} few{#rd} other{#th}}",
      "{g, select, male{He} other{They}}",
      "{count, plural, one{{count, number} item} other{# items}}",
      "{count, plural, one{# item} other{# items}",
      "just text",
  };
  // Refusal here does not depend on escaping.
  for (const char* t : refused) {
    EXPECT_EQ(wholeMessagePlural(t, kArbDefault), nullopt) << t;
    EXPECT_EQ(wholeMessagePlural(t, kArbEscaping), nullopt) << t;
  }
  // ICU quoting in a branch cannot be carried by plain forms.
  EXPECT_EQ(wholeMessagePlural("{count, plural, one{'{'# item} other{# items}}", kArbEscaping), nullopt);
  // Without use-escaping the same apostrophes are text, and a lone brace is then unbalanced.
  EXPECT_EQ(wholeMessagePlural("{count, plural, one{'{'# item} other{# items}}", kArbDefault), nullopt);
}

TEST(WholeMessagePlural, ApostrophesAndOffsets) {
  // Default ARB: apostrophes are kept as typed.
  auto plain = wholeMessagePlural("{count, plural, one{it's one} other{they're many}}", kArbDefault);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->forms, forms({{"one", "it's one"}, {"other", "they're many"}}));
  // A doubled apostrophe is also kept as typed under the default options, so the form differs from
  // the escaping case below.
  auto doubled = wholeMessagePlural("{count, plural, one{it''s} other{x}}", kArbDefault);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->forms, forms({{"one", "it''s"}, {"other", "x"}}));
  // With use-escaping, a doubled apostrophe reads as one, and rebuilding "it's" gives the same tree.
  auto escaped = wholeMessagePlural("{count, plural, one{it''s} other{x}}", kArbEscaping);
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->forms, forms({{"one", "it's"}, {"other", "x"}}));

  // An offset does not make the plural refused; the forms still hold every branch key.
  auto offset = wholeMessagePlural("{n, plural, offset:1 =0{nobody} one{you and one other} other{you and # others}}",
                                   kArbDefault);
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->variable, "n");
  EXPECT_EQ(keysOf(offset->forms), (Strings{"=0", "one", "other"}));

  // Tags are text for ARB.
  auto tags = wholeMessagePlural("{count, plural, one{<b>#</b> item} other{<b>#</b> items}}", kArbDefault);
  ASSERT_TRUE(tags);
  // at() looks up one form by key; the tag markup is kept inside the form text.
  EXPECT_EQ(tags->forms.at("one"), "<b>#</b> item");
}

// ---- select classification and editing ----

TEST(ClassifySelect, Reasons) {
  // The reason strings are the contract callers see. A parse error reports "not-icu", like text
  // without a block; two blocks report "multiple-icu" whatever their kinds; arguments, formatted
  // arguments or parsed tags beside the block report "text-outside-block"; a block, tag or
  // formatted argument inside a branch reports "nested-icu".
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"plain text", "not-icu"},
      {"{name} only", "not-icu"},
      {"{g, select, male{He}}", "not-icu"},  // parse error
      {"{a, select, other{x}} {b, select, other{y}}", "multiple-icu"},
      {"{a, select, other{x}} {n, plural, other{y}}", "multiple-icu"},
      {"{n, plural, one{a} other{b}}", "is-plural"},
      {"Hi {name}, {g, select, other{x}}", "text-outside-block"},
      {"{g, select, other{x}} on {when, date}", "text-outside-block"},
      {"<b>x</b>{g, select, other{x}}", "text-outside-block"},
      {"{g, select, male{{n, plural, other{#}}} other{x}}", "nested-icu"},
      {"{g, select, male{<b>He</b>} other{x}}", "nested-icu"},
      {"{g, select, male{{n, number}} other{x}}", "nested-icu"},
  };
  for (const auto& c : cases) {
    // Every row runs with tags parsed, which is why "<b>x</b>" counts as outside text rather than
    // a plain prefix.
    auto r = classifySelect(c.text, kIcu);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.reason, c.reason) << c.text;
  }
}

TEST(ClassifySelect, Accepted) {
  // A plain select with nothing around it comes back with every optional part unset.
  auto g = classifySelect("{g, select, male{He} female{She} other{They}}", kIcu);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.variable, "g");
  EXPECT_EQ(g.type, "select");
  EXPECT_EQ(g.branches, branches({{"male", "He"}, {"female", "She"}, {"other", "They"}}));
  EXPECT_EQ(g.prefixText, nullopt);
  EXPECT_EQ(g.suffixText, nullopt);
  EXPECT_EQ(g.offset, nullopt);

  // selectordinal is classified like select and may carry an offset; plain text around the block
  // becomes prefix and suffix, and plain arguments inside a branch are allowed.
  auto o = classifySelect("Place: {n, selectordinal, offset:1 one{#st {who}} other{#th}}!", kIcu);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.type, "selectordinal");
  EXPECT_EQ(o.branches, branches({{"one", "#st {who}"}, {"other", "#th"}}));
  EXPECT_EQ(o.prefixText, "Place: ");
  EXPECT_EQ(o.suffixText, "!");
  EXPECT_EQ(o.offset, 1);

  // Tags are text when ignored.
  auto t = classifySelect("<b>{g, select, other{x}}</b>", kArbDefault);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.prefixText, "<b>");
  EXPECT_EQ(t.suffixText, "</b>");
}

TEST(SelectEditing, Results) {
  // Written without spaces before "{", so any rebuilt result shows up as a change of spacing.
  const std::string g = "{g, select, male{He} female{She} other{They}}";
  // New branch text must read back as plain branch content, so an unbalanced brace, quoting or a
  // nested argument is refused as "unrepresentable" in either apostrophe mode.
  struct Case {
    const char* what;
    SelectEdit result;
    bool ok;
    const char* value;  // or the reason
    bool changed;
  };
  // Each result is computed once when the array is built. Successful edits rebuild in normalized
  // spacing; an edit that changes nothing returns the input as it was with changed false, so
  // adding an existing key ignores the new text. New branches go at the end, "other" cannot be
  // removed, plurals are refused for every edit, and quoting anywhere blocks a rebuild
  // ("escaped-text") unless no rebuild is needed.
  const Case cases[] = {
      {"set", setBranchText(g, "female", "She!", kIcu), true, "{g, select, male {He} female {She!} other {They}}", true},
      {"set same", setBranchText(g, "female", "She", kIcu), true, g.c_str(), false},
      {"set missing", setBranchText(g, "x", "y", kIcu), false, "no-such-branch", false},
      {"set to argument", setBranchText(g, "other", "{name}", kIcu), true,
       "{g, select, male {He} female {She} other {{name}}}", true},
      {"set unbalanced", setBranchText(g, "other", "{", kIcu), false, "unrepresentable", false},
      {"set quoting", setBranchText(g, "other", "'{'", kIcu), false, "unrepresentable", false},
      {"set nested", setBranchText(g, "other", "{n, number}", kIcu), false, "unrepresentable", false},
      {"set apostrophe text", setBranchText(g, "other", "They're", kLiteralApostrophes), true,
       "{g, select, male {He} female {She} other {They're}}", true},
      {"set brace with literal apostrophes", setBranchText(g, "other", "'{'", kLiteralApostrophes), false,
       "unrepresentable", false},
      {"add", addBranch(g, "neuter", "It", kIcu), true, "{g, select, male {He} female {She} other {They} neuter {It}}",
       true},
      {"add default text", addBranch(g, "neuter", kIcu), true,
       "{g, select, male {He} female {She} other {They} neuter {}}", true},
      {"add existing", addBranch(g, "male", "Him", kIcu), true, g.c_str(), false},
      {"add existing other", addBranch(g, "other", kIcu), true, g.c_str(), false},
      {"remove", removeBranch(g, "male", kIcu), true, "{g, select, female {She} other {They}}", true},
      {"remove other", removeBranch(g, "other", kIcu), false, "required-branch", false},
      {"remove missing", removeBranch(g, "neuter", kIcu), false, "no-such-branch", false},
      {"plural", setBranchText("{n, plural, one{a} other{b}}", "one", "c", kIcu), false, "is-plural", false},
      {"plural add", addBranch("{n, plural, one{a} other{b}}", "two", kIcu), false, "is-plural", false},
      {"plural remove other", removeBranch("{n, plural, one{a} other{b}}", "other", kIcu), false, "is-plural", false},
      {"not icu", removeBranch("hello", "x", kIcu), false, "not-icu", false},
      {"text outside", addBranch("Hi {name}, {g, select, other{x}}", "a", kIcu), false, "text-outside-block", false},
      // Quoted text the rebuilt message cannot carry.
      {"escaped set", setBranchText("{g, select, male{'{'He} other{They}}", "other", "Them", kIcu), false,
       "escaped-text", false},
      {"escaped add", addBranch("{g, select, male{'{'He} other{They}}", "x", kIcu), false, "escaped-text", false},
      {"escaped remove", removeBranch("{g, select, male{He} female{'}'} other{They}}", "male", kIcu), false,
       "escaped-text", false},
      // Setting the same text needs no rebuild, so quoting elsewhere does not matter.
      {"escaped same", setBranchText("{g, select, male{'{'He} other{They}}", "other", "They", kIcu), true,
       "{g, select, male{'{'He} other{They}}", false},
      {"prefix and suffix", setBranchText("Hello {g, select, other{x}}!", "other", "y", kIcu), true,
       "Hello {g, select, other {y}}!", true},
      {"ordinal with offset", addBranch("{n, selectordinal, offset:1 one{#st} other{#th}}", "two", "#nd", kIcu), true,
       "{n, selectordinal, offset:1 one {#st} other {#th} two {#nd}}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result.ok, c.ok);
    // Success rows compare the new message and failure rows the reason, through the same column.
    EXPECT_EQ(c.ok ? c.result.value : c.result.reason, c.value);
    // A failed edit must report changed as false.
    EXPECT_EQ(c.result.changed, c.changed);
  }
}

TEST(SelectEditing, RoundTripsThroughClassification) {
  std::string text = "Gender: {g, select, male{He} female{She} other{They}}.";
  // A failed ASSERT inside the lambda returns only from the lambda, so the test carries on with
  // the previous text and later checks show the knock-on failures.
  auto step = [&](const SelectEdit& e) {
    ASSERT_TRUE(e.ok) << e.reason;
    EXPECT_TRUE(e.changed);
    text = e.value;
  };
  // Every step must succeed and change the text; the sequence shows that a removed branch added
  // again goes to the end and that prefix and suffix survive each rebuild.
  step(addBranch(text, "neuter", "It {name}", kIcu));
  step(setBranchText(text, "male", "Him #", kIcu));
  step(removeBranch(text, "female", kIcu));
  step(addBranch(text, "female", "Her", kIcu));
  auto c = classifySelect(text, kIcu);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.branches, branches({{"male", "Him #"}, {"other", "They"}, {"neuter", "It {name}"}, {"female", "Her"}}));
  EXPECT_EQ(c.prefixText, "Gender: ");
  EXPECT_EQ(c.suffixText, ".");
  EXPECT_EQ(text, "Gender: {g, select, male {Him #} other {They} neuter {It {name}} female {Her}}.");
  // Undoing every edit restores the branches (the spacing stays normalized).
  step(removeBranch(text, "female", kIcu));
  step(removeBranch(text, "neuter", kIcu));
  step(setBranchText(text, "male", "He", kIcu));
  EXPECT_EQ(text, "Gender: {g, select, male {He} other {They}}.");
}

// ---- variables ----

TEST(PluralVariables, SelectorSetsPerVariable) {
  // For each plural variable, in order of first appearance, the result lists one selector set per
  // plural block, blocks nested in selects and tags included; ordinals and selects are left out.
  // The "=0" branch with empty text is missing from the first set, while "=1" and the others are
  // kept.
  auto v = pluralVariables(
      "{count, plural, =0{} =1{one file} one{# file} other{# files}} {n, selectordinal, one{#st} other{#th}} "
      "{g, select, male{{count, plural, few{a} other{b}}} other{<b>{items, plural, other{x}}</b>}}",
      kIcu);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->keys(), (Strings{"count", "items"}));
  EXPECT_EQ(v->at("count"), (std::vector<Strings>{{"=1", "one", "other"}, {"few", "other"}}));
  EXPECT_EQ(v->at("items"), (std::vector<Strings>{{"other"}}));

  // A parse error gives nullopt, while text without plurals gives an empty map, so the two stay
  // distinguishable.
  EXPECT_EQ(pluralVariables("{count, plural, one{a}}", kIcu), nullopt);
  auto none = pluralVariables("{g, select, other{x}} {n, selectordinal, other{#}}", kIcu);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(PluralVariables, Names) {
  // Names come in order of first appearance, outer block before nested, each once: "b" occurs
  // twice but is listed once.
  EXPECT_EQ(pluralVariableNames("{b, plural, other{x}} {a, plural, other{{b, plural, other{y}}}}", kIcu),
            (Strings{"b", "a"}));
  EXPECT_EQ(pluralVariableNames("Before {n, plural, one{#} other{#}} after", kArbDefault), (Strings{"n"}));
  // Without a plural block, or when the text does not parse, the answer is nullopt rather than an
  // empty list.
  EXPECT_EQ(pluralVariableNames("{g, select, other{x}}", kIcu), nullopt);
  EXPECT_EQ(pluralVariableNames("plain", kIcu), nullopt);
  EXPECT_EQ(pluralVariableNames("{n, plural, other{x}", kIcu), nullopt);
}

// Names of plain arguments and block variables are collected once each and sorted; arguments with
// a number, date or time format are left out. When the text does not parse, only braced
// identifiers count, so "{1x}", "{a-b}" and a lone "{" add nothing.
TEST(ArgumentNames, Table) {
  struct Case {
    const char* text;
    IcuOptions options;
    Strings expected;
  };
  const Case cases[] = {
      {"{count, plural, one{{count} file from {owner}} other{…}}", kIcu, {"count", "owner"}},
      {"{price, number} and {when, date, short} at {t, time}", kIcu, {}},
      {"{b} {a} {b} {g, select, other{{c}}}", kIcu, {"a", "b", "c", "g"}},
      {"{B} {a} {_} {Z}", kIcu, {"B", "Z", "_", "a"}},
      // Sorted by UTF-16 code units: U+1F600 (a surrogate pair) before U+FF58.
      {"{\xEF\xBD\x98} {\xF0\x9F\x98\x80}", kIcu, {"\xF0\x9F\x98\x80", "\xEF\xBD\x98"}},
      // Tags are text here, whatever the options say, so an unmatched tag does not hide names.
      {"<b>{name}</i> {count, plural, other{#}}", kIcu, {"count", "name"}},
      // Quoting is honoured.
      {"'{name}' {other}", kIcu, {"other"}},
      {"'{name}' {other}", kLiteralApostrophes, {"name", "other"}},
      // Text that does not parse: braced identifiers only.
      {"{zeta} {alpha} {1x} {a-b} {zeta} {", kIcu, {"alpha", "zeta"}},
      {"{count, plural, one{{n}} other{x}", kIcu, {"n", "x"}},
      {"{count, plural, one{{n}} other{{x, number}}", kIcu, {"n"}},
      {"{{x}}", kIcu, {"x"}},
      {"", kIcu, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(argumentNames(c.text, c.options), c.expected) << c.text;
}

// The five sets split each variable's uses: rendered holds names printed as plain arguments, also
// inside tags; selectors holds block variables and pluralVars the plural ones; a select whose own
// variable is rendered in its "other" branch makes that variable self-owed; exposed holds rendered
// names not hidden by an enclosing select on the same name. A plural never hides its variable.
TEST(VariableRoles, HandBuiltTrees) {
  // {name} {g, select, male{He} other{{g}}}
  auto r = variableRoles({arg("name"), lit(" "),
                          block(IcuType::Select, "g", {{"male", {lit("He")}}, {"other", {arg("g")}}})});
  EXPECT_EQ(r.rendered, (std::set<std::string>{"g", "name"}));
  EXPECT_EQ(r.selectors, (std::set<std::string>{"g"}));
  EXPECT_EQ(r.pluralVars, (std::set<std::string>{}));
  EXPECT_EQ(r.selfOwed, (std::set<std::string>{"g"}));
  EXPECT_EQ(r.exposed, (std::set<std::string>{"name"}));

  // The own variable rendered only outside "other" is not self-owed.
  r = variableRoles({block(IcuType::Select, "g", {{"male", {arg("g")}}, {"other", {lit("x")}}})});
  // Rendered only in "male", the variable is hidden by its own select yet not self-owed, so it
  // lands in neither set.
  EXPECT_EQ(r.rendered, (std::set<std::string>{"g"}));
  EXPECT_EQ(r.selfOwed, (std::set<std::string>{}));
  EXPECT_EQ(r.exposed, (std::set<std::string>{}));

  // A plural does not hide its own variable; the inner select hides only its own.
  r = variableRoles({block(IcuType::Plural, "n",
                           {{"other", {arg("n"), block(IcuType::Select, "g", {{"other", {arg("g"), arg("who")}}})}}}),
                     tag("b", {arg("inTag")})});
  // "inTag" shows that a tag's children count as rendered and exposed.
  EXPECT_EQ(r.rendered, (std::set<std::string>{"g", "inTag", "n", "who"}));
  EXPECT_EQ(r.selectors, (std::set<std::string>{"g", "n"}));
  EXPECT_EQ(r.pluralVars, (std::set<std::string>{"n"}));
  EXPECT_EQ(r.selfOwed, (std::set<std::string>{"g"}));
  EXPECT_EQ(r.exposed, (std::set<std::string>{"inTag", "n", "who"}));

  // An outer select hides its variable rendered deep inside; an inner one exposes it upward first.
  r = variableRoles({block(IcuType::Select, "a",
                           {{"x", {block(IcuType::Select, "b", {{"other", {arg("a")}}})}}, {"other", {lit("y")}}})});
  // "a" is rendered inside the inner select "b", which passes it up, and is then hidden by the
  // outer select on "a"; it is not self-owed because it sits under "x", not "other".
  EXPECT_EQ(r.exposed, (std::set<std::string>{}));
  EXPECT_EQ(r.selfOwed, (std::set<std::string>{}));
  EXPECT_EQ(r.selectors, (std::set<std::string>{"a", "b"}));

  // Number, date and time arguments render nothing.
  r = variableRoles({arg("p", IcuType::Number), arg("d", IcuType::Date)});
  // Formatted arguments are not rendered, so they are neither exposed nor counted.
  EXPECT_TRUE(r.rendered.empty());
  EXPECT_TRUE(r.exposed.empty());
}

// In the parsed tree the plural's "#" does not render "count", so it appears only as a selector
// and plural variable; "name" in the "female" branch is exposed because the enclosing select is on
// "g".
TEST(VariableRoles, ParsedMessage) {
  auto parsed = parseIcu("{g, select, female{{name} {count, plural, one{# item} other{# items}}} other{{g}}}", kIcu);
  ASSERT_TRUE(parsed.ok);
  auto r = variableRoles(parsed.elements);
  EXPECT_EQ(r.rendered, (std::set<std::string>{"g", "name"}));
  EXPECT_EQ(r.selectors, (std::set<std::string>{"count", "g"}));
  EXPECT_EQ(r.pluralVars, (std::set<std::string>{"count"}));
  EXPECT_EQ(r.selfOwed, (std::set<std::string>{"g"}));
  EXPECT_EQ(r.exposed, (std::set<std::string>{"name"}));
}

// ---- "#" to the variable ----

TEST(PoundToVariable, InMessage) {
  // For a target that is one plural or ordinal block, each "#" in a branch becomes "{var}", using
  // the target's own variable, when the source branch of the same key has no "#"; a key the source
  // lacks counts as having none. If no branch changes, the target comes back byte for byte;
  // otherwise it is rebuilt in normalized spacing with prefix, suffix and offset kept. Any other
  // target is returned as given.
  struct Case {
    const char* source;
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"{count, plural, one{{count} file} other{{count} files}}", "{count, plural, one{# Datei} other{{count} Dateien}}",
       "{count, plural, one {{count} Datei} other {{count} Dateien}}"},
      // Every "#" of a changed branch; a branch the source lacks counts as having none.
      {"{n, plural, one{{n} file} other{{n} files}}", "{n, plural, one{# plik #} few{# pliki} other{{n} plików}}",
       "{n, plural, one {{n} plik {n}} few {{n} pliki} other {{n} plików}}"},
      // The source uses "#" there too: unchanged, byte for byte.
      {"{count, plural, one{# file} other{# files}}", "{count, plural, one{# Datei} other{# Dateien}}",
       "{count, plural, one{# Datei} other{# Dateien}}"},
      {"{count, plural, one{# file} other{{count} files}}", "{count,plural,one{# Datei} other{# Dateien}}",
       "{count, plural, one {# Datei} other {{count} Dateien}}"},
      // Prefix, suffix, offset and the target's own variable are kept.
      {"{n, plural, other{{n} files}}", "Du hast {m, plural, offset:1 other{# Dateien}}.",
       "Du hast {m, plural, offset:1 other {{m} Dateien}}."},
      {"{n, selectordinal, one{{n}st} other{{n}th}}", "{n, selectordinal, other{#.}}",
       "{n, selectordinal, other {{n}.}}"},
      // Selects, targets that are not one plural block, and quoting stay as they are.
      {"{g, select, other{{g}}}", "{g, select, other{#}}", "{g, select, other{#}}"},
      {"{n, plural, other{{n}}}", "{n, plural, one{{x, number} #} other{#}}", "{n, plural, one{{x, number} #} other{#}}"},
      {"Hi {name} {n, plural, other{{n}}}", "{n, plural, other{#}}", "{n, plural, other {{n}}}"},
      {"{n, plural, other{{n}}} {m, plural, other{x}}", "{n, plural, other{#}}", "{n, plural, other {{n}}}"},
      {"{n, plural, other{{n}}}", "{n, plural, one{'{'#} other{#}}", "{n, plural, one{'{'#} other{#}}"},
      {"{n, plural, other{{n}}}", "not a plural #", "not a plural #"},
  };
  for (const auto& c : cases) EXPECT_EQ(poundToVariableInMessage(c.source, c.target, kIcu), c.expected) << c.target;
}

// The forms variant applies the same rule with the variable passed in, and nullopt leaves the
// target alone. With "count", "one" and "few" are rewritten because the source has no "#" there,
// while "=0" keeps its "#" since the source's "=0" has one.
TEST(PoundToVariable, InForms) {
  PluralForms target = forms({{"one", "# Datei"}, {"few", "# x #"}, {"other", "{count} Dateien"}, {"=0", "#"}});
  PluralForms source = forms({{"one", "{count} file"}, {"other", "# files"}, {"=0", "# none"}});
  EXPECT_EQ(poundToVariableInForms(target, source, nullopt), target);
  EXPECT_EQ(poundToVariableInForms(target, source, "count"),
            forms({{"one", "{count} Datei"}, {"few", "{count} x {count}"}, {"other", "{count} Dateien"}, {"=0", "#"}}));
  // Whatever the variable, the target's key order is kept.
  EXPECT_EQ(keysOf(poundToVariableInForms(target, source, "n")), keysOf(target));
}

// ---- files: plural shapes, display values, plural messages ----

namespace {

// Values are JsonValue, so a test can give one key a string, number or boolean and check that the
// type matters.
KeyMetadata meta(std::initializer_list<std::pair<const char*, JsonValue>> items) {
  KeyMetadata m;
  for (const auto& [k, v] : items) m.set(k, v);
  return m;
}

// Only the locale is set; entries, plurals and metadata start empty.
LocaleFile fileWith(std::string locale) {
  LocaleFile f;
  f.locale = std::move(locale);
  return f;
}

// plurals is optional and stays unset until the first plural is added.
void setPlural(LocaleFile& f, const std::string& key, PluralForms pf) {
  if (!f.plurals) f.plurals.emplace();
  f.plurals->set(key, std::move(pf));
}

}  // namespace

// The stored source is returned while it still parses as a whole-message plural into the current
// forms with the current variable, taken from "x-icu-variable" and "count" when that is missing or
// not a string. A changed form, an added or removed key or a different variable makes it rebuild
// from the forms.
TEST(PluralMessageOf, SourceKeptWhileFormsMatch) {
  const char* source = "{count, plural, =0{none} one{# item} other{# items}}";
  LocaleFile f = fileWith("en");
  auto whole = wholeMessagePlural(source, kArbDefault);
  ASSERT_TRUE(whole);
  setPlural(f, "items", whole->forms);
  f.metadata.set("items", meta({{"x-icu-variable", "count"}}));
  f.pluralSources.emplace();
  f.pluralSources->set("items", source);
  EXPECT_EQ(pluralMessageOf(f, "items", {}), source);

  // Edited: categories first in canonical order, then =0.
  f.plurals->at("items").set("other", "changed");
  // Rebuilding orders plural categories zero, one, two, few, many, other, then explicit "=N" keys,
  // whatever order the forms hold.
  EXPECT_EQ(pluralMessageOf(f, "items", {}), "{count, plural, one {# item} other {changed} =0 {none}}");

  // A form added or removed, or a different variable, also rebuilds.
  f.plurals->at("items") = forms({{"=0", "none"}, {"one", "# item"}, {"other", "# items"}, {"few", "# items"}});
  EXPECT_EQ(pluralMessageOf(f, "items", {}),
            "{count, plural, one {# item} few {# items} other {# items} =0 {none}}");
  f.plurals->at("items") = forms({{"one", "# item"}, {"other", "# items"}});
  EXPECT_EQ(pluralMessageOf(f, "items", {}), "{count, plural, one {# item} other {# items}}");
  f.plurals->at("items") = whole->forms;
  f.metadata.set("items", meta({{"x-icu-variable", "n"}}));
  EXPECT_EQ(pluralMessageOf(f, "items", {}), "{n, plural, one {# item} other {# items} =0 {none}}");
  // A variable that is not a string means "count".
  f.metadata.set("items", meta({{"x-icu-variable", 3}}));
  EXPECT_EQ(pluralMessageOf(f, "items", {}), source);
  f.metadata.erase("items");
  EXPECT_EQ(pluralMessageOf(f, "items", {}), source);
}

// Without a stored source the message is always built; nullopt comes back for a key with no plural
// forms, a plain entry, or a file with no plurals at all.
TEST(PluralMessageOf, BuildsWithoutSource) {
  LocaleFile f = fileWith("pl");
  setPlural(f, "files",
            forms({{"other", "# plików"}, {"=1", "jeden"}, {"many", "# plików"}, {"few", "# pliki"}, {"one", "# plik"},
                   {"zero", "żaden"}, {"two", "dwa"}}));
  f.metadata.set("files", meta({{"x-icu-variable", "n"}}));
  EXPECT_EQ(pluralMessageOf(f, "files", {}),
            "{n, plural, zero {żaden} one {# plik} two {dwa} few {# pliki} many {# plików} other {# plików} =1 {jeden}}");
  EXPECT_EQ(pluralMessageOf(f, "missing", {}), nullopt);
  f.entries.set("plain", "x");
  EXPECT_EQ(pluralMessageOf(f, "plain", {}), nullopt);
  LocaleFile noPlurals = fileWith("en");
  EXPECT_EQ(pluralMessageOf(noPlurals, "files", {}), nullopt);
}

// An offset survives only while the source is used, because the forms do not hold it.
TEST(PluralMessageOf, OffsetAndEscaping) {
  LocaleFile f = fileWith("en");
  const char* withOffset = "{count, plural, offset:1 one{a} other{b}}";
  setPlural(f, "k", forms({{"one", "a"}, {"other", "b"}}));
  f.pluralSources.emplace();
  f.pluralSources->set("k", withOffset);
  EXPECT_EQ(pluralMessageOf(f, "k", {}), withOffset);
  f.plurals->at("k").set("other", "c");
  EXPECT_EQ(pluralMessageOf(f, "k", {}), "{count, plural, one {a} other {c}}");  // offset dropped

  // The source is judged under the escaping given: with use-escaping "it''s" reads as "it's".
  const char* escaped = "{count, plural, one{it''s} other{x}}";
  f.pluralSources->set("k", escaped);
  f.plurals->at("k") = forms({{"one", "it's"}, {"other", "x"}});
  // With Escaping{true} the source's "it''s" reads as "it's", which matches the forms, so the
  // source is kept; under the default it reads as typed, no longer matches, and the forms are
  // built as they are.
  EXPECT_EQ(pluralMessageOf(f, "k", Escaping{true}), escaped);
  EXPECT_EQ(pluralMessageOf(f, "k", {}), "{count, plural, one {it's} other {x}}");
  f.plurals->at("k") = forms({{"one", "it''s"}, {"other", "x"}});
  EXPECT_EQ(pluralMessageOf(f, "k", {}), escaped);

  // A source that is no longer a whole plural is not used.
  f.pluralSources->set("k", "Text {count, plural, one{it''s} other{x}}");
  // With text before the block the source is no longer a whole plural, so the forms are built, the
  // doubled apostrophe kept verbatim.
  EXPECT_EQ(pluralMessageOf(f, "k", {}), "{count, plural, one {it''s} other {x}}");
}

// "locale-lifted" means the base has a plain entry while the locale holds non-empty plural forms
// read from ICU (a string "x-icu-variable") and no entry or an empty one. "base-lifted" means the
// base holds such forms while the locale entry contains a plural block and the locale's own forms,
// if any, are all empty. Passing one object as both files gives nullopt.
TEST(PluralShape, LiftedEitherWay) {
  LocaleFile base = fileWith("en");
  LocaleFile locale = fileWith("de");
  base.entries.set("k", "{count} files");
  setPlural(locale, "k", forms({{"one", "# Datei"}, {"other", "# Dateien"}}));
  locale.metadata.set("k", meta({{"x-icu-variable", "count"}}));
  EXPECT_EQ(pluralShape(base, locale, "k", {}), "locale-lifted");
  EXPECT_EQ(pluralShape(base, base, "k", {}), nullopt);
  EXPECT_EQ(pluralShape(locale, locale, "k", {}), nullopt);

  {
    LocaleFile l = locale;
    l.entries.set("k", "");  // an empty entry is as good as none
    EXPECT_EQ(pluralShape(base, l, "k", {}), "locale-lifted");
    l.entries.set("k", "x");
    EXPECT_EQ(pluralShape(base, l, "k", {}), nullopt);
  }
  {
    LocaleFile l = locale;
    // Forms whose texts are all empty count as no plural.
    l.plurals->at("k") = forms({{"one", ""}, {"other", ""}});
    EXPECT_EQ(pluralShape(base, l, "k", {}), nullopt);
    l = locale;
    l.metadata.set("k", meta({{"x-i18next-plural", true}}));  // not read from ICU
    EXPECT_EQ(pluralShape(base, l, "k", {}), nullopt);
    // A variable that is not a string means the forms were not read from ICU.
    l.metadata.set("k", meta({{"x-icu-variable", true}}));
    EXPECT_EQ(pluralShape(base, l, "k", {}), nullopt);
  }
  {
    LocaleFile b = fileWith("en");  // the base lacks the key entirely
    EXPECT_EQ(pluralShape(b, locale, "k", {}), nullopt);
  }

  // Base-lifted: the base is a plural read from ICU, the locale has a plural inside more text.
  LocaleFile pluralBase = fileWith("en");
  setPlural(pluralBase, "k", forms({{"one", "# file"}, {"other", "# files"}}));
  pluralBase.metadata.set("k", meta({{"x-icu-variable", "count"}}));
  LocaleFile text = fileWith("de");
  text.entries.set("k", "Du hast {count, plural, one{# Datei} other{# Dateien}}");
  EXPECT_EQ(pluralShape(pluralBase, text, "k", {}), "base-lifted");
  // Without a plural block in the locale text there is nothing to lift.
  text.entries.set("k", "Du hast {count} Dateien");
  EXPECT_EQ(pluralShape(pluralBase, text, "k", {}), nullopt);
  // An ordinal block does not count as a plural here.
  text.entries.set("k", "Du hast {n, selectordinal, other{#}}");
  EXPECT_EQ(pluralShape(pluralBase, text, "k", {}), nullopt);
  // Apostrophes quote only with use-escaping: "'{'" leaves a lone brace otherwise.
  text.entries.set("k", "'{'x {count, plural, other{#}}");
  EXPECT_EQ(pluralShape(pluralBase, text, "k", {}), nullopt);
  EXPECT_EQ(pluralShape(pluralBase, text, "k", Escaping{true}), "base-lifted");
  text.entries.set("k", "Du hast {count, plural, one{# Datei} other{# Dateien}}");
  // Non-empty locale forms mean the locale already has its own plural, so nothing is lifted;
  // all-empty forms do not block it.
  setPlural(text, "k", forms({{"other", "x"}}));
  EXPECT_EQ(pluralShape(pluralBase, text, "k", {}), nullopt);
  text.plurals->at("k") = forms({{"other", ""}});
  EXPECT_EQ(pluralShape(pluralBase, text, "k", {}), "base-lifted");

  // A file that would be base-lifted against a copy of itself is never compared with itself.
  LocaleFile both = pluralBase;
  both.plurals->at("k") = forms({{"other", ""}});
  both.entries.set("k", "{count, plural, other{#}}");
  // A copy is a separate object and is judged on its content.
  EXPECT_EQ(pluralShape(both, LocaleFile(both), "k", {}), "base-lifted");
  EXPECT_EQ(pluralShape(both, both, "k", {}), nullopt);
}

// The shown value is the file's entry when it has one, empty or not; a key held only as plural
// forms is shown as its plural message when the file belongs to the project and the shape against
// the base file allows lifting, read under the project's escaping.
TEST(DisplayValue, EntryOrLiftedPlural) {
  Project p;
  p.baseLocale = "en";
  LocaleFile base = fileWith("en");
  base.entries.set("k", "{count} files");
  base.entries.set("plain", "Hello");
  LocaleFile de = fileWith("de");
  de.entries.set("plain", "Hallo");
  de.entries.set("empty", "");
  setPlural(de, "k", forms({{"other", "# Dateien"}, {"one", "it''s #"}}));
  de.metadata.set("k", meta({{"x-icu-variable", "n"}}));
  de.pluralSources.emplace();
  de.pluralSources->set("k", "{n, plural, one{it''s #} other{# Dateien}}");

  // Without a base file: the entry as it is.
  EXPECT_EQ(displayValue(p, de, "plain"), "Hallo");
  EXPECT_EQ(displayValue(p, de, "empty"), "");
  // Before any files are added the project has no base file, so the plural-only key has nothing to
  // show.
  EXPECT_EQ(displayValue(p, de, "k"), nullopt);

  p.files.set("en", base);
  p.files.set("de", de);
  const LocaleFile& deInProject = p.files.at("de");
  EXPECT_EQ(displayValue(p, deInProject, "plain"), "Hallo");
  EXPECT_EQ(displayValue(p, deInProject, "empty"), "");
  EXPECT_EQ(displayValue(p, deInProject, "missing"), nullopt);
  // The forms match the source text under the default escaping, so the source is shown.
  EXPECT_EQ(displayValue(p, deInProject, "k"), "{n, plural, one{it''s #} other{# Dateien}}");
  // With use-escaping the source reads "it's #", which no longer matches the form: rebuilt.
  p.arbUseEscaping = true;
  EXPECT_EQ(displayValue(p, deInProject, "k"), "{n, plural, one {it''s #} other {# Dateien}}");
  // The base file itself is never lifted.
  EXPECT_EQ(displayValue(p, p.files.at("en"), "k"), "{count} files");
}

// The plural counts as locale-only when the base has a plain entry and the locale has non-empty
// forms carrying a native plural marker, and the value type matters: the xcstrings and direct
// flags must be the string "true", the stringsdict variable any string, the i18next flag the
// boolean true, which also needs the base text to match the count pattern below. An ICU variable
// alone is no marker.
TEST(PluralOnlyInLocale, NativeFormsWhereTheSourceIsSingular) {
  LocaleFile base = fileWith("en");
  base.entries.set("k", "{{count}} items");
  auto localeWith = [](KeyMetadata m) {
    LocaleFile l = fileWith("de");
    setPlural(l, "k", forms({{"one", "ein"}, {"other", "viele"}}));
    l.metadata.set("k", std::move(m));
    return l;
  };
  struct Case {
    const char* what;
    KeyMetadata meta;
    bool expected;
  };
  const Case cases[] = {
      {"xcstrings plural", meta({{"x-xcstrings-varies-by-plural", "true"}}), true},
      {"xcstrings boolean", meta({{"x-xcstrings-varies-by-plural", true}}), false},
      {"stringsdict variable", meta({{"x-ios-plural-variable", "n"}}), true},
      {"stringsdict variable not a string", meta({{"x-ios-plural-variable", 1}}), false},
      {"width", meta({{"x-ios-direct-width", "true"}}), true},
      {"device", meta({{"x-ios-direct-device", "true"}}), true},
      {"device false", meta({{"x-ios-direct-device", "false"}}), false},
      {"i18next with count", meta({{"x-i18next-plural", true}}), true},
      {"i18next string flag", meta({{"x-i18next-plural", "true"}}), false},
      {"ICU variable only", meta({{"x-icu-variable", "count"}}), false},
      {"nothing", meta({}), false},
  };
  for (const auto& c : cases) {
    LocaleFile l = localeWith(c.meta);
    EXPECT_EQ(pluralOnlyInLocale(base, l, "k"), c.expected) << c.what;
  }

  LocaleFile l = localeWith(meta({{"x-ios-plural-variable", "n"}}));
  // One object passed as both files never counts.
  EXPECT_FALSE(pluralOnlyInLocale(l, l, "k"));
  {
    LocaleFile x = l;
    x.entries.set("k", "");
    // An empty locale entry is as good as none, while real text disqualifies the key.
    EXPECT_TRUE(pluralOnlyInLocale(base, x, "k"));
    x.entries.set("k", "text");
    EXPECT_FALSE(pluralOnlyInLocale(base, x, "k"));
  }
  {
    LocaleFile x = l;
    x.plurals->at("k") = forms({{"other", ""}});
    // All-empty forms are not a plural.
    EXPECT_FALSE(pluralOnlyInLocale(base, x, "k"));
  }
  {
    LocaleFile b = base;
    setPlural(b, "k", forms({{"other", "x"}}));
    // A base with its own plural, or without the key at all, gives false.
    EXPECT_FALSE(pluralOnlyInLocale(b, l, "k"));
    LocaleFile empty = fileWith("en");
    EXPECT_FALSE(pluralOnlyInLocale(empty, l, "k"));
  }
}

// The base text must hold "{{", optional white space, an optional "-" with optional space after
// it, exactly "count" in lower case, optional white space and an optional comma with a format,
// then "}}". A format may hold single braces but not nested ones, and "{{count}" or a single-brace
// "{count}" does not match.
TEST(PluralOnlyInLocale, I18nextCountPattern) {
  struct Case {
    const char* baseText;
    bool expected;
  };
  const Case cases[] = {
      {"{{count}} items", true},
      {"You have {{ count }} items", true},
      {"{{-count}}", true},
      {"{{- count}}", true},
      {"{{count, number}}", true},
      {"{{count,number(minimumFractionDigits: 2)}}", true},
      {"{{count, format{x}y}}", true},
      {"{{{count}}}", true},
      {"{{count\xC2\xA0}}", true},  // U+00A0 is white space
      {"{{count,{a{b}}}}", false},
      {"{{counter}}", false},
      {"{{Count}}", false},
      {"{{ - count}}", false},
      {"{count}", false},
      {"{{count}", false},
      {"{{count, x}", false},
      {"{{num}} items", false},
      {"", false},
  };
  // Every row uses a locale plural with the boolean i18next marker, so only the base text decides
  // the answer.
  for (const auto& c : cases) {
    LocaleFile base = fileWith("en");
    base.entries.set("k", c.baseText);
    LocaleFile l = fileWith("de");
    setPlural(l, "k", forms({{"other", "x"}}));
    l.metadata.set("k", meta({{"x-i18next-plural", true}}));
    EXPECT_EQ(pluralOnlyInLocale(base, l, "k"), c.expected) << c.baseText;
  }
}

// Any text, empty included, becomes the single "other" form.
TEST(PluralForms, SingleOtherAndInheritedVariable) {
  EXPECT_EQ(singleOtherForms("a {x}"), forms({{"other", "a {x}"}}));
  EXPECT_EQ(singleOtherForms(""), forms({{"other", ""}}));

  KeyMetadata withVar = meta({{"x-icu-variable", "n"}});
  KeyMetadata numberVar = meta({{"x-icu-variable", 1}});
  KeyMetadata other = meta({{"description", "d"}});
  // The second argument's "x-icu-variable" is inherited only when the first has none; a first
  // argument with its own variable, same or different, gives nullopt, as does a second variable
  // that is not a string or is missing.
  EXPECT_EQ(inheritedPluralVariable(nullptr, &withVar), "n");
  EXPECT_EQ(inheritedPluralVariable(&other, &withVar), "n");
  EXPECT_EQ(inheritedPluralVariable(&withVar, &withVar), nullopt);
  KeyMetadata localeVar = meta({{"x-icu-variable", "m"}});
  EXPECT_EQ(inheritedPluralVariable(&localeVar, &withVar), nullopt);
  EXPECT_EQ(inheritedPluralVariable(nullptr, &numberVar), nullopt);
  EXPECT_EQ(inheritedPluralVariable(nullptr, &other), nullopt);
  EXPECT_EQ(inheritedPluralVariable(nullptr, nullptr), nullopt);
}

// ICU message parsing under every option set: no crash, the same answer twice, and a parsed
// tree printed back as ICU text (with its own quoting) parses to the same tree.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/icu.hpp"
#include "core/text.hpp"

using namespace quillet;

namespace {

// Adjacent literals (a self-closing tag is a literal of its own) print as one text.
IcuElements mergeLiterals(const IcuElements& in) {
  // Runs at every level, inside tag children and option values too, so a tree compares equal after
  // printing, whatever literal splits the parser made.
  IcuElements out;
  for (const IcuElement& e : in) {
    if (e.type == IcuType::Literal && !out.empty() && out.back().type == IcuType::Literal) {
      out.back().value += e.value;
      continue;
    }
    IcuElement copy = e;
    copy.children = mergeLiterals(e.children);
    for (IcuOption& o : copy.options) o.value = mergeLiterals(o.value);
    out.push_back(std::move(copy));
  }
  return out;
}

// Each apostrophe is written twice, so "it's" becomes "it''s", which the parser reads back as one
// apostrophe.
void appendDoubled(std::string& out, std::string_view s) {
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
}

// Declared ahead because printOptions and print call each other for nested options.
void print(std::string& out, const IcuElements& elements, bool inPlural);

// Text up to the first syntax character as it is, the rest quoted; apostrophes doubled.
void printLiteral(std::string& out, std::string_view v, bool inPlural) {
  // '#' is syntax only directly inside plural options. "a{b}" becomes "a'{b}'", with everything
  // from the first syntax character to the end inside one quote.
  size_t i = v.find_first_of(inPlural ? "{}<>#" : "{}<>");
  if (i == std::string_view::npos) {
    appendDoubled(out, v);
    return;
  }
  appendDoubled(out, v.substr(0, i));
  out.push_back('\'');
  appendDoubled(out, v.substr(i));
  out.push_back('\'');
}

// Select options print with plural off and plural options with it on, so a '#' is quoted only
// where it could mean the count.
void printOptions(std::string& out, const IcuElement& e, bool plural) {
  for (const IcuOption& o : e.options) {
    out += ' ';
    out += o.selector;
    out += " {";
    print(out, o.value, plural);
    out += '}';
  }
}

void print(std::string& out, const IcuElements& elements, bool inPlural) {
  for (const IcuElement& e : elements) {
    switch (e.type) {
      case IcuType::Literal:
        printLiteral(out, e.value, inPlural);
        break;
      case IcuType::Argument:
        out += '{' + e.value + '}';
        break;
      case IcuType::Number:
      case IcuType::Date:
      case IcuType::Time:
        out += '{' + e.value;
        out += e.type == IcuType::Number ? ", number" : e.type == IcuType::Date ? ", date" : ", time";
        // Each token is written as its stem followed by its options, each after a '/'.
        if (e.skeleton && e.skeleton->kind == IcuSkeleton::Kind::Number) {
          out += ", ::";
          // U+200E separates tokens without being trimmed away, so no tokens stay no tokens.
          if (e.skeleton->tokens.empty()) out += "\xE2\x80\x8E";
          for (size_t t = 0; t < e.skeleton->tokens.size(); ++t) {
            if (t) out += ' ';
            out += e.skeleton->tokens[t].stem;
            for (const std::string& o : e.skeleton->tokens[t].options) out += '/' + o;
          }
        } else if (e.skeleton) {
          // A skeleton that is not a number skeleton prints its pattern text after "::".
          out += ", ::" + e.skeleton->pattern;
        } else if (e.style) {
          out += ", " + *e.style;
        }
        out += '}';
        break;
      case IcuType::Select:
        out += '{' + e.value + ", select,";
        printOptions(out, e, false);
        out += '}';
        break;
      case IcuType::Plural:
        out += '{' + e.value + (e.ordinal ? ", selectordinal," : ", plural,");
        // A zero offset is left out.
        if (e.offset != 0) out += " offset:" + std::to_string(e.offset);
        printOptions(out, e, true);
        out += '}';
        break;
      case IcuType::Pound:
        out += '#';
        break;
      case IcuType::Tag:
        out += '<' + e.value + '>';
        // Tag children keep the plural setting of the text around the tag.
        print(out, e.children, inPlural);
        out += "</" + e.value + '>';
        break;
    }
  }
}

// Results count as the same only when the error kind, error offset and element tree all match.
bool same(const IcuParseResult& a, const IcuParseResult& b) {
  return a.ok == b.ok && a.elements == b.elements && a.errorKind == b.errorKind && a.errorOffset == b.errorOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // errorOffset is checked against this count of UTF-16 units in the input.
  const size_t units = utf16Length(text);
  for (bool ignoreTag : {false, true}) {
    IcuParseResult quoting;
    // The unset setting comes first, so quoting already holds its result when the true setting is
    // compared with it.
    for (std::optional<bool> quote : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
      IcuOptions options{ignoreTag, quote};
      IcuParseResult first = parseIcu(text, options);
      if (!same(first, parseIcu(text, options))) abort();
      // A parse succeeds exactly when it has no error kind.
      if (first.ok != first.errorKind.empty() || first.errorOffset > units) abort();
      if (!quote) {
        quoting = std::move(first);
        continue;
      }
      // Unset and true both quote.
      if (*quote && !same(first, quoting)) abort();
    }
    // Only an accepted text under the default quoting is printed back.
    if (!quoting.ok) continue;
    IcuElements merged = mergeLiterals(quoting.elements);
    std::string printed;
    print(printed, merged, false);
    // The printed text is parsed with the same ignoreTag and the default quoting that print's
    // apostrophes are written for.
    IcuParseResult again = parseIcu(printed, IcuOptions{ignoreTag, std::nullopt});
    // Both sides are merged, because the reparse may split literals differently from the first
    // parse.
    if (!again.ok || mergeLiterals(again.elements) != merged) abort();
  }
  return 0;
}

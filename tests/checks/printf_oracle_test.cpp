// The printf comparison against GNU gettext: a generated table of base/target pairs is written as
// one PO file per flavour (objc-format with the Apple profile, c-format with the Android profile)
// and `msgfmt --check-format` gives its verdict per entry. Where the two verdicts differ by
// design, the table says why; every other pair must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <set>

#include "checks/text_checks.hpp"
#include "core/profile.hpp"
#include "core/regex.hpp"
#include "tests/support/files.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

struct Pair {
  std::string base, target;
};

// Bases, and the targets made from each: unchanged, reordered with indexes, one type changed, one
// specifier dropped, one added, and a specifier repeated.
std::vector<Pair> generatedPairs(const std::vector<std::string>& bases, const std::string& other) {
  static const Regex spec("%(?:\\d+\\$)?[-+ #0]*\\d*(?:\\.\\d+)?(?:hh|h|ll|l|z|q)?[a-zA-Z@]");
  std::vector<Pair> out;
  for (const auto& b : bases) {
    std::vector<std::string> specs;
    for (const auto& m : spec.matchAll(b)) specs.emplace_back(m.str());
    out.push_back({b, "T " + b});
    std::string joined;
    for (auto it = specs.rbegin(); it != specs.rend(); ++it) joined += *it + " ";
    out.push_back({b, "T " + joined});
    if (!specs.empty()) {
      std::string changed = b;
      std::string first = specs.front();
      std::string retyped = first.substr(0, first.size() - 1) + (first.back() == other[0] ? "s" : other);
      changed.replace(changed.find(first), first.size(), retyped);
      out.push_back({b, changed});
      std::string dropped = b;
      dropped.erase(dropped.find(specs.back()), specs.back().size());
      out.push_back({b, dropped});
      out.push_back({b, b + " " + specs.back()});
    }
    out.push_back({b, b + " %d"});
  }
  return out;
}

std::string poString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// msgfmt's verdict per pair: true when it accepts the translation.
std::vector<bool> msgfmtVerdicts(const std::vector<Pair>& pairs, const std::string& flag) {
  test::TempTree t;
  std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
  std::vector<std::pair<size_t, size_t>> lines;  // first and last line of each entry
  size_t line = 5;
  for (size_t i = 0; i < pairs.size(); ++i) {
    po += "#, " + flag + "\nmsgctxt \"" + std::to_string(i) + "\"\nmsgid " + poString(pairs[i].base) + "\nmsgstr " +
          poString(pairs[i].target) + "\n\n";
    lines.push_back({line, line + 3});
    line += 5;
  }
  t.write("table.po", po);
  std::string cmd = "msgfmt --check-format -o /dev/null " + t.path("table.po") + " 2>" + t.path("errors.txt");
  int status = std::system(cmd.c_str());
  (void)status;
  std::string errors = test::readFile(t.path("errors.txt"));
  std::set<size_t> bad;
  static const Regex at("table\\.po:(\\d+):");
  for (const auto& m : at.matchAll(errors)) bad.insert(std::stoul(std::string(m.group(1))));
  std::vector<bool> out;
  for (const auto& [first, last] : lines) {
    bool rejected = false;
    for (size_t l = first; l <= last; ++l) rejected = rejected || bad.count(l);
    out.push_back(!rejected);
  }
  return out;
}

bool haveMsgfmt() { return std::system("msgfmt --version >/dev/null 2>&1") == 0; }

struct Flavour {
  std::string flag;
  std::string format;
  std::vector<std::string> bases;
  std::string otherType;
};

TEST(PrintfOracle, VerdictsAgreeWithMsgfmtExceptWhereTheTableSaysWhy) {
  if (!haveMsgfmt()) GTEST_SKIP() << "msgfmt is not installed (package gettext)";
  const std::string repeatedIsFine =
      "msgfmt accepts a specifier used twice for one argument; the comparison counts specifiers and wants the same number";
  std::vector<Flavour> flavours = {
      {"objc-format",
       "ios-strings",
       {"%@ has %d", "%1$@ has %2$d", "%d of %d", "%ld items", "%.2f MB", "Hello %@", "No specifiers", "%1$@ and %2$@ and %3$d"},
       "@"},
      {"c-format",
       "android-xml",
       {"%s has %d", "%1$s has %2$d", "%d of %d", "%.2f MB", "Hello %s", "No specifiers", "%1$s and %2$s and %3$d"},
       "f"},
  };
  for (auto& f : flavours) {
    SCOPED_TRACE(f.flag);
    const FormatProfile& profile = profileFor(f.format);
    std::vector<Pair> pairs = generatedPairs(f.bases, f.otherType);
    std::vector<bool> theirs = msgfmtVerdicts(pairs, f.flag);
    ASSERT_EQ(theirs.size(), pairs.size());
    size_t agree = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
      bool ours = printfEqual(profile, profile.extractPlaceholders(pairs[i].base),
                              profile.extractPlaceholders(pairs[i].target), false);
      if (ours == theirs[i]) {
        ++agree;
        continue;
      }
      // A disagreement must be one the comparison makes on purpose.
      std::string why;
      auto b = profile.extractPlaceholders(pairs[i].base), t = profile.extractPlaceholders(pairs[i].target);
      if (theirs[i] && !ours && t.size() > b.size() && std::set(b.begin(), b.end()) == std::set(t.begin(), t.end()))
        why = repeatedIsFine;
      std::cout << f.flag << ": \"" << pairs[i].base << "\" → \"" << pairs[i].target << "\" differs: " << why << "\n";
      EXPECT_FALSE(why.empty()) << "\"" << pairs[i].base << "\" → \"" << pairs[i].target << "\": msgfmt "
                                << (theirs[i] ? "accepts" : "rejects") << ", the comparison "
                                << (ours ? "accepts" : "rejects");
    }
    std::cout << f.flag << ": " << agree << " of " << pairs.size() << " verdicts agree with msgfmt\n";
    // Most of the table must agree, or the oracle is not being read right.
    EXPECT_GT(agree * 4, pairs.size() * 3) << agree << " of " << pairs.size();
  }
}

}  // namespace
}  // namespace quillet

// Generated plural and select messages: taking them apart and putting them back loses nothing.
#include <gtest/gtest.h>

#include <random>

#include "core/message.hpp"

using namespace quillet;

namespace {

// The flags say what the generator may treat as plain text: apostrophe tokens only when
// apostrophes do not quote, tag tokens only when tags are ignored, so every generated text reads
// back as itself.
struct Mode {
  const char* name;
  IcuOptions options;
  bool apostrophesAreText;
  bool tagsAreText;
};

const Mode kModes[] = {
    {"ICU quoting, tags parsed", {false, true}, false, false},
    {"ARB default", {true, false}, true, true},
    {"ARB with use-escaping", {true, true}, false, true},
};

// Every random choice comes from one seeded mt19937, so a seed always yields the same messages;
// the mode is held by reference and must outlive the generator.
class Generator {
 public:
  Generator(uint32_t seed, const Mode& mode) : rng_(seed), mode_(mode) {}

  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng_)];
  }
  bool coin(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }

  std::string space() { return pick<std::string>({"", "", " ", "  ", "\n", "\t "}); }

  // Text that reads back as itself in every position of the message.
  std::string text(bool allowArguments) {
    // "#" is safe because a branch renders a pound back as "#", and "it's" because an apostrophe
    // before a letter does not start an ICU quote.
    std::vector<std::string> tokens = {"item", "Datei", " ", "  ", ".", "-", ",", "\xC3\xBC", "\xF0\x9F\x98\x80",
                                       "#", "it's", "x", "\n", ":"};
    // Arguments are allowed only inside branches; prefix and suffix are generated without them
    // because decomposeMessage refuses arguments around the block.
    if (allowArguments) tokens.insert(tokens.end(), {"{name}", "{count}", "{x_1}"});
    if (mode_.apostrophesAreText) tokens.insert(tokens.end(), {"'", "''", "a'", "'b"});
    if (mode_.tagsAreText) tokens.insert(tokens.end(), {"<b>", "</b>", "<br/>"});
    std::string out;
    int n = std::uniform_int_distribution<int>(0, 5)(rng_);
    for (int i = 0; i < n; ++i) out += pick(tokens);
    return out;
  }

  MessageParts parts() {
    MessageParts p;
    p.variable = pick<std::string>({"count", "n", "g", "x_1", "Gender", "a"});
    p.type = pick<std::string>({"plural", "plural", "selectordinal", "select"});
    std::vector<std::string> pool =
        p.type == "select" ? std::vector<std::string>{"male", "female", "neuter", "a", "b_2", "X", "zero"}
                           : std::vector<std::string>{"zero", "one", "two", "few", "many", "=0", "=1", "=12"};
    // Shuffling and then taking a random-length prefix gives distinct selectors in random order,
    // from none up to the whole pool.
    std::shuffle(pool.begin(), pool.end(), rng_);
    size_t count = std::uniform_int_distribution<size_t>(0, pool.size())(rng_);
    std::vector<std::string> selectors(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(count));
    // "other" goes in at a random position, so every message has exactly one "other" and it is not
    // always last.
    selectors.insert(selectors.begin() + static_cast<std::ptrdiff_t>(
                                             std::uniform_int_distribution<size_t>(0, selectors.size())(rng_)),
                     "other");
    for (const auto& s : selectors) p.categories.push_back(Branch{s, text(true)});
    // The added "x" keeps a chosen prefix or suffix non-empty: an empty one builds the same text
    // as none and would read back as absent.
    if (coin(40)) p.prefixText = text(false) + "x";
    if (coin(40)) p.suffixText = "x" + text(false);
    // Offsets run from 1 to 3, only for plural kinds; zero is left out because "offset:0" reads
    // back as no offset.
    if (p.type != "select" && coin(30)) p.offset = std::uniform_int_distribution<int64_t>(1, 3)(rng_);
    return p;
  }

  // The same message written the way people write it: any spacing, no space before "{".
  std::string write(const MessageParts& p) {
    std::string out = p.prefixText.value_or("") + "{" + space() + p.variable + space() + "," + space() + p.type +
                      space() + "," + space();
    if (p.offset) out += "offset:" + std::to_string(*p.offset) + " " + space();
    for (const auto& b : p.categories) out += b.key + (coin(50) ? "" : space()) + "{" + b.value + "}" + space();
    return out + "}" + p.suffixText.value_or("");
  }

 private:
  std::mt19937 rng_;
  const Mode& mode_;
};

}  // namespace

// Each random message must decompose into the parts it was written from and match them by parsed
// tree; building, re-decomposing and building again must give the same parts and text, so the
// built form is a fixed point.
TEST(MessageRoundTrip, DecomposeBuildDecompose) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Generator gen(20240611, mode);
    for (int i = 0; i < 400; ++i) {
      MessageParts expected = gen.parts();
      std::string written = gen.write(expected);
      SCOPED_TRACE(written);

      auto parts = decomposeMessage(written, mode.options);
      ASSERT_TRUE(parts);
      EXPECT_EQ(*parts, expected);
      EXPECT_TRUE(sameMessage(written, *parts, mode.options));

      std::string built = buildMessage(*parts);
      auto again = decomposeMessage(built, mode.options);
      ASSERT_TRUE(again) << built;
      EXPECT_EQ(*again, *parts);
      EXPECT_EQ(decomposeMessageWithArguments(built, mode.options), parts);
      EXPECT_EQ(buildMessage(*again), built);

      // Only a plural with no prefix or suffix counts as a whole-message plural; an offset does
      // not disqualify it.
      if (expected.type == "plural" && !expected.prefixText && !expected.suffixText) {
        auto whole = wholeMessagePlural(written, mode.options);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->variable, expected.variable);
        ASSERT_EQ(whole->forms.size(), expected.categories.size());
        for (size_t k = 0; k < expected.categories.size(); ++k) {
          EXPECT_EQ(whole->forms.keyAt(k), expected.categories[k].key);
          EXPECT_EQ(whole->forms.valueAt(k), expected.categories[k].value);
        }
      } else {
        EXPECT_EQ(wholeMessagePlural(written, mode.options), std::nullopt);
      }
    }
  }
}

// "{name} " in the prefix puts an argument outside the block: the plain decomposer must refuse the
// text and the argument-aware one must still return the exact parts.
TEST(MessageRoundTrip, ArgumentsAroundTheBlock) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Generator gen(7, mode);
    for (int i = 0; i < 200; ++i) {
      MessageParts expected = gen.parts();
      expected.prefixText = expected.prefixText.value_or("") + "{name} ";
      std::string built = buildMessage(expected);
      SCOPED_TRACE(built);
      EXPECT_EQ(decomposeMessage(built, mode.options), std::nullopt);
      auto parts = decomposeMessageWithArguments(built, mode.options);
      ASSERT_TRUE(parts);
      EXPECT_EQ(*parts, expected);
    }
  }
}

TEST(MessageRoundTrip, SelectEditsReadBack) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Generator gen(99, mode);
    for (int i = 0; i < 200; ++i) {
      MessageParts p = gen.parts();
      while (p.type == "plural") p = gen.parts();
      std::string text = gen.write(p);
      SCOPED_TRACE(text);
      auto c = classifySelect(text, mode.options);
      ASSERT_TRUE(c.ok) << c.reason;
      EXPECT_EQ(c.branches, p.categories);
      EXPECT_EQ(c.offset, p.offset);

      std::string newText = gen.text(true);
      const std::string& selector = p.categories[static_cast<size_t>(i) % p.categories.size()].key;
      auto set = setBranchText(text, selector, newText, mode.options);
      ASSERT_TRUE(set.ok) << set.reason;
      auto after = classifySelect(set.value, mode.options);
      ASSERT_TRUE(after.ok);
      for (size_t k = 0; k < p.categories.size(); ++k) {
        EXPECT_EQ(after.branches[k].key, p.categories[k].key);
        EXPECT_EQ(after.branches[k].value, p.categories[k].key == selector ? newText : p.categories[k].value);
      }
      EXPECT_EQ(after.prefixText, p.prefixText);
      EXPECT_EQ(after.suffixText, p.suffixText);

      // "added_1" is never in a selector pool, so the add always appends a new branch and the
      // remove takes that branch out again.
      auto added = addBranch(set.value, "added_1", newText, mode.options);
      ASSERT_TRUE(added.ok) << added.reason;
      auto removed = removeBranch(added.value, "added_1", mode.options);
      ASSERT_TRUE(removed.ok) << removed.reason;
      // Adding and removing a branch leaves the normalized form of the edited message.
      EXPECT_EQ(removed.value, buildMessage(after.variable, after.type, after.branches, after.prefixText,
                                            after.suffixText, after.offset));
      // A changed edit has already rebuilt the text in normalized spacing, so the add-remove cycle
      // gives it back exactly; an unchanged edit returns the written text with its random spacing.
      if (set.changed) EXPECT_EQ(removed.value, set.value);
    }
  }
}

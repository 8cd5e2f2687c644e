// The i18next runtime reads the plain fixtures with the same plural rules: for every key it
// resolves as a plural, the form it picks for a count is the form of that count's category in our
// model (or "other", which i18next falls back on when the category's form is missing).
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/i18next.hpp"
#include "formats/registry.hpp"
#include "tests/support/files.hpp"

using namespace quillet;

TEST(I18nextOracle, PluralFormsAreTheOnesTheRuntimePicks) {
  const std::string answersPath = std::string(QUILLET_ORACLE_OUT) + "/i18next-plurals.json";
  ASSERT_TRUE(std::filesystem::exists(answersPath)) << "run the oracles first (ctest runs oracles.generate)";
  JsonValue answers = test::readJsonFile(answersPath);
  const auto& adapter = formatRegistry().adapterFor("i18next-json");
  size_t compared = 0;
  for (auto&& [file, list] : answers.asObject()) {
    LocaleFile f = adapter.parse(test::readFile(std::string(QUILLET_FIXTURES) + "/i18next/" + file), file);
    ASSERT_TRUE(f.plurals) << file;
    std::vector<std::string> stems;
    for (const auto& answer : list.asArray()) {
      const auto& a = answer.asObject();
      const std::string& stem = a.at("stem").asString();
      if (stems.empty() || stems.back() != stem) stems.push_back(stem);
      const PluralForms* forms = f.plurals->find(stem);
      ASSERT_TRUE(forms) << file << ": i18next resolves " << stem << " as a plural";
      const std::string& category = a.at("category").asString();
      const std::string* text = forms->find(category);
      if (!text) text = forms->find("other");
      ASSERT_TRUE(text) << file << " " << stem;
      EXPECT_EQ(*text, a.at("text").asString())
          << file << " " << stem << " count " << formatJsonNumber(a.at("count").asNumber());
      ++compared;
    }
    // And we hold no plural key the runtime would not resolve as one.
    EXPECT_EQ(f.plurals->size(), stems.size()) << file;
  }
  EXPECT_GT(compared, 0u);
}

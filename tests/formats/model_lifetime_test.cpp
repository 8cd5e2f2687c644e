// A parsed model owns its text: it stays whole after the text it was parsed from is overwritten and
// freed (a model holding views into that text would read garbage here, and ASan builds would stop
// at the first freed byte).
#include <gtest/gtest.h>

#include <memory>

#include "formats/registry.hpp"
#include "formats/stringsdict.hpp"
#include "tests/support/files.hpp"

using namespace quillet;

namespace {

const std::string kLayouts = std::string(QUILLET_FIXTURES) + "/layouts/";

// The text in a heap block of its own, which the test can scribble over and free.
std::unique_ptr<char[]> heapCopy(const std::string& text) {
  auto block = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), block.get());
  return block;
}

TEST(ModelLifetime, ModelOutlivesTheTextItWasParsedFrom) {
  struct Case {
    const char* format;
    const char* path;
  };
  const Case cases[] = {
      {"arb", "arb-inline-metadata/lib/l10n/app_en.arb"},
      {"i18next-json", "json-escapes/locales/en.json"},
      {"i18next-json+dialect", "json-escapes/locales/en.json"},
      {"android-xml", "android-comments/app/src/main/res/values/strings.xml"},
      {"ios-strings", "strings-header/en.lproj/Localizable.strings"},
      {"xcstrings", "xcstrings-xcode-spacing/Localizable.xcstrings"},
      {"stringsdict", "stringsdict-tabs/en.lproj/Localizable.stringsdict"},
  };
  const auto& registry = formatRegistry();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string text = test::readFile(kLayouts + c.path);
    ASSERT_FALSE(text.empty());
    const std::string format = c.format;
    auto parse = [&](std::string_view t) -> LocaleFileMap {
      LocaleFileMap out;
      if (format == "stringsdict") {
        out.set("en", readStringsdict(t, c.path));
        return out;
      }
      const FormatAdapter& adapter = registry.adapterFor(format == "i18next-json+dialect" ? "i18next-json" : format,
                                                         format == "i18next-json+dialect" ? std::optional<std::string>("slang") : std::nullopt);
      if (adapter.multiLocale()) return adapter.parseMultiLocale(t, c.path);
      out.set("en", adapter.parse(t, c.path));
      return out;
    };
    const LocaleFileMap expected = parse(text);

    auto block = heapCopy(text);
    LocaleFileMap parsed = parse(std::string_view(block.get(), text.size()));
    std::fill(block.get(), block.get() + text.size(), '#');
    block.reset();

    ASSERT_EQ(parsed.keys(), expected.keys());
    for (size_t i = 0; i < parsed.size(); ++i) {
      const LocaleFile& got = parsed.valueAt(i);
      const LocaleFile& want = expected.valueAt(i);
      // Compares every text the model holds, so a view into the freed block would show.
      EXPECT_EQ(got, want) << parsed.keyAt(i);
      EXPECT_FALSE(got.entries.empty() && got.plurals.value_or(OrderedMap<PluralForms>{}).empty()) << parsed.keyAt(i);
    }
  }
}

}  // namespace

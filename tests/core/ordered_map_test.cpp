/*
 * Tests OrderedMap's key order and lookups after replacement, erasure and insertion, plus the text
 * helpers for UTF-16 length, UTF-16 ordering, round-trip conversion and UTF-8 validation.
 */
#include "core/ordered_map.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace quillet;

TEST(OrderedMap, ArrayIndexKeysFirstThenInsertionOrder) {
  OrderedMap<int> m;
  // Keys follow JavaScript property order. Canonical array indexes up to 4294967294 come first in
  // numeric order, then every other key in insertion order, so "01" and "4294967295" stay among
  // the strings.
  for (const char* k : {"b", "10", "a", "2", "01", "4294967295", "4294967294", "__proto__", "constructor"}) m.set(k, 1);
  std::vector<std::string> expected = {"2", "10", "4294967294", "b", "a", "01", "4294967295", "__proto__", "constructor"};
  EXPECT_EQ(m.keys(), expected);
}

TEST(OrderedMap, ResettingKeepsPlaceAndEraseWorksAcrossIndexRebuilds) {
  OrderedMap<int> m;
  for (int i = 0; i < 100; ++i) m.set("k" + std::to_string(i), i);
  // Setting an existing key replaces its value but keeps its position, 5.
  m.set("k5", 500);
  EXPECT_EQ(m.keyAt(5), "k5");
  EXPECT_EQ(m.at("k5"), 500);
  EXPECT_TRUE(m.erase("k99"));
  EXPECT_TRUE(m.erase("k0"));
  EXPECT_FALSE(m.contains("k0"));
  EXPECT_EQ(*m.find("k50"), 50);
  // A new index-like key moves to position 0 ahead of every "k" key, and lookups still find the
  // shifted entries afterwards.
  m.set("7", 7);
  EXPECT_EQ(m.keyAt(0), "7");
  EXPECT_EQ(*m.find("k98"), 98);
  EXPECT_EQ(m.size(), 99u);
}

TEST(Text, Utf16LengthsAndOrder) {
  EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80"), 3u);  // a + U+1F600 (two units)
  // U+FF01 sorts after U+1F600 by UTF-16 units, before it by code points.
  EXPECT_TRUE(utf16Less("\xF0\x9F\x98\x80", "\xEF\xBC\x81"));
  EXPECT_FALSE(utf16Less("\xEF\xBC\x81", "\xF0\x9F\x98\x80"));
  EXPECT_TRUE(utf16Less("ab", "abc"));
  // A lone surrogate survives conversion both ways.
  std::u16string lone = {u'x', char16_t(0xD800), u'y'};
  EXPECT_EQ(toUtf16(fromUtf16(lone)), lone);
  // firstInvalidUtf8 reports the byte offset of the first invalid sequence: 1 for the encoded lone
  // surrogate after "x", 4 after "bad ", and nullopt when every byte is valid.
  EXPECT_EQ(firstInvalidUtf8(fromUtf16(lone)), std::optional<size_t>(1));
  EXPECT_EQ(firstInvalidUtf8("ok \xEF\xBF\xBD"), std::nullopt);
  EXPECT_EQ(firstInvalidUtf8("bad \xC0\xAF"), std::optional<size_t>(4));
}

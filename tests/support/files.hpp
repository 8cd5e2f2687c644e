#pragma once
// File helpers shared by the test suites.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"

namespace quillet::test {

// The bytes of a file; a file that cannot be opened fails the calling test.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline JsonValue readJsonFile(const std::string& path) { return readJson(readFile(path)); }

}  // namespace quillet::test

#pragma once
// Shared by the .strings and .stringsdict tests: fixtures, the registry adapter and the outside
// tools used as oracles (GNUstep's plget for .strings, xmllint for .stringsdict).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/model.hpp"
#include "formats/registry.hpp"
#include "tests/support/files.hpp"

namespace quillet::apple_test {

inline std::string fixture(const std::string& name) {
  return test::readFile(std::string(QUILLET_FIXTURES) + "/ios-strings/" + name);
}

inline const FormatAdapter& strings() { return formatRegistry().adapterFor("ios-strings"); }

struct ToolResult {
  int status = -1;
  std::string output;
};

// Runs a shell command and collects its standard output. A missing tool gives status 127, which
// the callers assert against, so an absent oracle fails the test instead of skipping it.
inline ToolResult runTool(const std::string& command) {
  ToolResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string writeTemp(const std::string& name, const std::string& bytes) {
  std::string path = std::string(QUILLET_ORACLE_OUT) + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path;
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// xmllint's verdict on a text: empty when it is well-formed, else what it printed.
inline std::string xmllintProblems(const std::string& text, const std::string& name) {
  std::string path = writeTemp(name, text);
  ToolResult r = runTool("xmllint --noout --nonet " + shellQuote(path) + " 2>&1");
  if (r.status == 0) return "";
  return "xmllint status " + std::to_string(r.status) + ": " + r.output;
}

}  // namespace quillet::apple_test

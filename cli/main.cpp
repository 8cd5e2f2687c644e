/*
 * Entry point: passes the arguments after "check" to runCheck with the standard streams; any other
 * first argument prints usage and exits with 2.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/check.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "check") {
    args.erase(args.begin());
    return quillet::runCheck(args, std::cout, std::cerr);
  }
  std::cerr << "usage: quillet check FOLDER [--json] [--roundtrip]\n";
  return 2;
}

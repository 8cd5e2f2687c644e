#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/accept.hpp"
#include "cli/check.hpp"
#include "cli/scan.hpp"
#include "cli/set.hpp"
#include "checks/catalog.hpp"
#include "host/host.hpp"

// GTK, fontconfig and WebKit keep process-lifetime allocations that LeakSanitizer reports at every
// exit; they drown real findings, so the host binary runs without leak detection. Unit tests keep it.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

constexpr const char* kUsage =
    "usage: quillet [FOLDER] [--automation] [--data-dir=DIR]\n"
    "       quillet check FOLDER [--json] [--roundtrip] [--fail-on error|warning] [--fix]\n"
    "       quillet init FOLDER\n"
    "       quillet accept FOLDER --all | --key K [--locale L]\n"
    "       quillet scan FOLDER [--json] [--key K] [--sites] [--max-source-files N] [--ignore-key P]... "
    "[--ignore-file P]...\n"
    "       quillet set FOLDER --locale L --key K --value V [--form Q] [--json]\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The headless commands never touch the display.
  if (!args.empty() && args[0] == "check") {
    args.erase(args.begin());
    return quillet::runCheck(args, std::cout, std::cerr);
  }
  if (!args.empty() && args[0] == "scan") {
    args.erase(args.begin());
    return quillet::runScan(args, std::cout, std::cerr);
  }
  if (!args.empty() && args[0] == "init") {
    args.erase(args.begin());
    return quillet::runInit(args, std::cout, std::cerr);
  }
  if (!args.empty() && args[0] == "accept") {
    args.erase(args.begin());
    return quillet::runAccept(args, std::cout, std::cerr);
  }
  if (!args.empty() && args[0] == "set") {
    args.erase(args.begin());
    // The save gate refuses an edit that writes a new error, as the editor's saves do.
    return quillet::runSet(args, std::cout, std::cerr, quillet::catalogCheckFunction());
  }
  quillet::host::HostOptions options;
  for (const auto& a : args) {
    if (a == "--automation") {
      options.automation = true;
    } else if (a.rfind("--data-dir=", 0) == 0 && a.size() > std::strlen("--data-dir=")) {
      options.dataDir = a.substr(std::strlen("--data-dir="));
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      // Launchers may add options of their own; they are not ours to refuse.
      std::cerr << "[Quillet] ignoring unknown option " << a << "\n";
    } else if (!options.folder) {
      options.folder = a;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  return quillet::host::runHost(options, argv[0]);
}

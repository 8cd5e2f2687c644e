#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/usage.hpp"

// GTK, fontconfig and WebKit keep process-lifetime allocations that LeakSanitizer reports at every
// exit; they drown real findings, so the host binary runs without leak detection. Unit tests keep it.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  // The window side of `quillet`: the headless commands never reach this binary (host/main.cpp).
  std::vector<std::string> args(argv + 1, argv + argc);
  quillet::host::HostOptions options;
  for (const auto& a : args) {
    if (a == "--automation") {
      options.automation = true;
    } else if (a.rfind("--data-dir=", 0) == 0 && a.size() > std::strlen("--data-dir=")) {
      options.dataDir = a.substr(std::strlen("--data-dir="));
    } else if (a == "--help" || a == "-h") {
      std::cout << quillet::host::kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      // Launchers may add options of their own; they are not ours to refuse.
      std::cerr << "[Quillet] ignoring unknown option " << a << "\n";
    } else if (!options.folder) {
      options.folder = a;
    } else {
      std::cerr << quillet::host::kUsage;
      return 2;
    }
  }
  return quillet::host::runHost(options, argv[0]);
}

// `quillet`: the headless commands run here, in a process that links the engine and nothing of GTK
// or WebKit; anything else replaces this process with the window binary beside it, so that users
// keep one command line and a check in CI does not pay for relocating the GUI libraries.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "checks/catalog.hpp"
#include "cli/accept.hpp"
#include "cli/check.hpp"
#include "cli/scan.hpp"
#include "cli/set.hpp"

// Same sanitizer defaults as the window binary, so a command behaves alike whichever binary runs it.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

constexpr const char* kWindowBinary = "quillet-gui";

// The window binary installed beside this one.
std::string windowBinaryPath(const char* argv0) {
  std::string self;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) self.assign(buf, static_cast<size_t>(n));
  else self = argv0;
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + kWindowBinary;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty()) {
    std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "check") return quillet::runCheck(rest, std::cout, std::cerr);
    if (command == "scan") return quillet::runScan(rest, std::cout, std::cerr);
    if (command == "init") return quillet::runInit(rest, std::cout, std::cerr);
    if (command == "accept") return quillet::runAccept(rest, std::cout, std::cerr);
    // The save gate refuses an edit that writes a new error, as the editor's saves do.
    if (command == "set") return quillet::runSet(rest, std::cout, std::cerr, quillet::catalogCheckFunction());
  }
  std::string gui = windowBinaryPath(argv[0]);
  execv(gui.c_str(), argv);
  std::cerr << "[Quillet] cannot start " << gui << ": " << std::strerror(errno) << "\n";
  return 1;
}

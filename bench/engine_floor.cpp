// The floor for a headless command's start: a process that links the engine libraries the `quillet`
// binary links (the check is referenced, so the linker keeps it and everything under it) and exits.
#include <cstdio>

#include "cli/check.hpp"

int main(int argc, char**) {
  auto* volatile check = &quillet::runCheck;
  if (argc > 99) std::printf("%p\n", reinterpret_cast<void*>(check));
  return 0;
}

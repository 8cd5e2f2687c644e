// The floor of a warm usage scan: what any size-and-time check of a tree costs at the least. One
// thread lists every folder (depth first, entries sorted by name, dot folders skipped) and lstats
// every file under its full path, with nothing else: no extension test, no cache, no pool. Best of
// five walks; prints {"files":N,"folders":N,"ms":T}.
//
//   walk_floor DIR
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

size_t files = 0, folders = 0;

void walk(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  ++folders;
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    entries.emplace_back(e->d_name, e->d_type == DT_DIR);
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isDir] : entries) {
    std::string path = dir + "/" + name;
    if (isDir) {
      walk(path);
    } else {
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0) ++files;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: walk_floor DIR\n";
    return 2;
  }
  double best = 1e18;
  for (int i = 0; i < 5; ++i) {
    files = folders = 0;
    auto t0 = std::chrono::steady_clock::now();
    walk(argv[1]);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("{\"files\":%zu,\"folders\":%zu,\"ms\":%.2f}\n", files, folders, best);
  return 0;
}

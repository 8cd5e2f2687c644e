#pragma once
// A copy of the open project for work off the main thread. Copying a large catalog whole takes
// hundreds of milliseconds on the main thread; after an edit only the locale files whose version
// moved are copied again, and the project's own fields, which are small.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/catalog_ops.hpp"

namespace quillet::app {

class ProjectSnapshot {
 public:
  // A project equal to the state's. The one returned last is brought up to date in place when
  // nobody holds it any more; otherwise, or when `fresh`, a whole new copy is made.
  std::shared_ptr<const Project> take(const EditorState& state, bool fresh = false);
  void reset();

 private:
  std::shared_ptr<Project> copy_;
  uint64_t generation_ = 0;
  uint64_t catalogVersion_ = 0;
  std::map<std::string, uint64_t> versions_;
};

}  // namespace quillet::app

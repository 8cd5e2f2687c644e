#pragma once
// The editor's save for commands that have no window (quillet set, check --fix, accept): the
// loaded project becomes an editor state as the session opens it (format, stamps view, load
// health), the command changes it with the editor's own operations, and the save scheduler writes
// it at once on the calling thread — the same plan, stamps file, review confirmations and staged,
// locked commit an edit in the editor gets.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/catalog_ops.hpp"
#include "app/save_scheduler.hpp"
#include "platform/clock.hpp"
#include "project/loader.hpp"

namespace quillet::app {

class HeadlessSave {
 public:
  // `project` is the loaded project with its sidecar read; `load` what loading said of it.
  HeadlessSave(const std::string& root, const LoadResult& load, Project project, ProjectSettings settings);
  HeadlessSave(const HeadlessSave&) = delete;
  HeadlessSave& operator=(const HeadlessSave&) = delete;

  EditorState& state() { return state_; }
  // Writes every dirty locale, then the pending accepts, as the editor's flush does.
  SaveResult save();
  // What the save logged: refusals, files written in the standard layout, a stamps plan that failed.
  const std::vector<std::string>& logs() const { return logs_; }
  // The files whose text the save changed, relative to the project root, in the order read.
  std::vector<std::string> written() const;

 private:
  ManualClock clock_;
  EditorState state_;
  ProjectSettings settings_;
  std::shared_ptr<CommitSession> commits_;
  std::unique_ptr<SaveScheduler> saves_;
  std::vector<std::string> logs_;
  std::vector<std::pair<std::string, std::optional<std::string>>> before_;  // path → text before the save
};

}  // namespace quillet::app

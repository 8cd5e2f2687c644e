/*
 * Builds an editor state from a loaded project and saves it synchronously. The constructor fixes
 * the format, load health and optional stamps view, and records each file's text before the save.
 * It then wires a save scheduler whose background and post hooks run every job at once on the
 * calling thread. `save` flushes dirty work and returns the result the scheduler reports.
 * `written` compares the commit session's current texts against the recorded ones.
 */
#include "app/headless_save.hpp"

#include "project/paths.hpp"
#include "stamps/stamps.hpp"

namespace quillet::app {

HeadlessSave::HeadlessSave(const std::string& root, const LoadResult& load, Project project, ProjectSettings settings)
    : settings_(std::move(settings)), commits_(std::make_shared<CommitSession>(realFileSystem())) {
  // The format comes from the settings first, then from what loading found, then "arb". It is
  // written back so the scheduler's settings hook returns the same value.
  const std::string format = settings_.format.value_or(load.effectiveFormat.value_or("arb"));
  settings_.format = format;
  setProject(state_, std::move(project), load.detectedProjectType, format);
  state_.loadHealth.errors = load.errors.size();
  state_.loadHealth.loadIssues = load.loadIssues.size();
  state_.loadHealth.unloadedOrigins = !state_.project->unloadedOrigins.empty();
  for (const auto& w : load.warnings) state_.loadHealth.warningCodes.push_back(w.code);
  commits_->texts().adopt(root, load.textsRead);
  state_.sourceStamps = settings_.sourceStamps.value_or(false);
  if (state_.sourceStamps) {
    ListingCache listing(realFileSystem());
    StampsRead read = readStampsFile(listing, root);
    if (read.ok) {
      state_.stampsView.status = "ready";
      state_.stampsView.stamps = std::make_shared<const Stamps>(std::move(read.stamps));
      commits_->texts().set(kStampsFile, std::move(read.text));
    } else {
      state_.stampsView.status = "refused";
      state_.stampsView.reason = read.reason;
      state_.stampsView.message = read.message;
    }
  }
  for (auto&& [path, text] : load.textsRead) before_.emplace_back(path, text);
  // The stamps file is always in the before-list. With no text at construction it counts as
  // absent, so `written` reports it as soon as any text for it exists.
  if (!commits_->texts().get(kStampsFile)) before_.emplace_back(kStampsFile, std::nullopt);
  else before_.emplace_back(kStampsFile, *commits_->texts().get(kStampsFile));

  saves_ = std::make_unique<SaveScheduler>(SaveSchedulerDeps{
      .clock = clock_,
      .state = state_,
      .commits = commits_,
      .fs = &realFileSystem(),
      .root = root,
      .background = [](std::function<void()> job) { job(); },
      .post = [](std::function<void()> fn) { fn(); },
      .changed = nullptr,
      .log = [this](const std::string& line) { logs_.push_back(line); },
      .flushSidecar = nullptr,
      .settings = [this] { return settings_; },
  });
}

SaveResult HeadlessSave::save() {
  std::optional<SaveResult> result;
  saves_->saveDirty({}, [&](SaveResult r) { result = r; });
  // Both hooks run jobs immediately, so the callback normally fires inside `saveDirty`. If it
  // never fires, the result is `Failed`.
  return result.value_or(SaveResult::Failed);
}

std::vector<std::string> HeadlessSave::written() const {
  std::vector<std::string> out;
  for (const auto& [path, text] : before_) {
    const std::string* now = commits_->texts().get(path);
    if (now && (!text || *now != *text)) out.push_back(path);
  }
  return out;
}

}  // namespace quillet::app

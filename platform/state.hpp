#pragma once
// The per-user state folder that holds each project's save lock and state (outside the project),
// and the identity of this process in lock records and temporary file names.
#include <optional>
#include <string>
#include <vector>

namespace quillet {

struct ProcessIdentity {
  long long pid = 0;
  std::string startedAt;  // milliseconds since the Unix epoch at process start, as decimal text
  bool operator==(const ProcessIdentity&) const = default;
};
// Recorded once, the first time it is asked for (the host asks at startup).
const ProcessIdentity& processIdentity();

// Signal 0: true when the process exists (also when it belongs to another user); false for pids
// outside 1..2147483647.
bool pidAlive(long long pid);

// The state base folder from QUILLET_STATE_HOME ("{value}/Quillet"), XDG_STATE_HOME
// ("{value}/quillet") or the home folder ("{home}/.local/state/quillet"); an error sentence when
// the home folder cannot be resolved.
struct StateBase {
  std::optional<std::string> base;
  std::string error;
};
StateBase stateBaseFolder();

struct StateLocation {
  bool ok = false;
  std::string canonicalRoot;
  std::string base;
  std::string error;  // one of the fixed sentences
};
// Resolves the project folder (links followed) and creates the base folder (mode 0700).
StateLocation projectStateLocation(const std::string& projectRoot);

// Creates base/segments… (mode 0700, existing folders tightened). Nothing on success, else the
// fixed error sentence.
std::optional<std::string> ensureProjectStateDir(const std::vector<std::string>& segments);

// The state folder of one project: "{base}/projects/{stampHash of the length-prefixed canonical
// root}", created. Nothing with `error` set when any step fails.
struct ProjectStateFolder {
  std::optional<std::string> path;
  std::string canonicalRoot;
  std::string error;
};
ProjectStateFolder projectStateFolder(const std::string& projectRoot);

}  // namespace quillet

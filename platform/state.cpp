/*
 * Finds and creates the per-user state folder and records this process's identity. stateBaseFolder
 * picks the base from two environment variables or the home folder; projectStateLocation resolves
 * the project root and creates the base; ensureProjectStateDir creates validated subfolders below
 * it; projectStateFolder chains them into "{base}/projects/{hash}". Failures are reported as fixed
 * sentences rather than errno details, and folders are made through makeDirs with mode 0700.
 */
#include "platform/state.hpp"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace quillet {
namespace {

constexpr const char* kHomeUnresolved = "the home directory could not be resolved";
constexpr const char* kCannotCreate = "Quillet's state folder could not be created";

bool validUtf8(std::string_view s) { return !firstInvalidUtf8(s).has_value(); }

// Unicode White_Space.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The variable's value when it names an absolute folder; blank and relative values are ignored.
std::optional<std::string> usableVariable(const char* name) {
  // Examples: unset or only white space is ignored; "state" and " /s" are ignored because they do
  // not start with "/"; "/s" is used.
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string value = replaceInvalidUtf8(raw);
  bool anyText = false;
  for (size_t i = 0; i < value.size() && !anyText;) anyText = !isWhiteSpace(decodeWtf8(value, i));
  if (!anyText || value.front() != '/') return std::nullopt;
  return value;
}

std::optional<std::string> homeFolder() {
  const char* home = std::getenv("HOME");
  // A non-empty HOME is taken as it stands, relative or not; stateBaseFolder rejects a relative
  // result later.
  if (home && *home) return std::string(home);
  // sysconf may give -1, hence the 16384 fallback. On ERANGE the buffer doubles while under 1 MiB:
  // 16384 reaches 1048576 after six doublings.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  // No entry, another lookup error or an empty home field all give nothing.
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

// Creates the folder and its parents owner-only, then narrows the folder itself again in case it
// already existed with wider bits (a failure of that last step does not matter).
bool makePrivateFolder(const std::string& path) {
  if (!realFileSystem().makeDirs(path, nullptr, 0700)) return false;
  ::chmod(path.c_str(), 0700);
  return true;
}

bool plainFolderName(const std::string& segment) {
  // Rejects "", ".", ".." and anything with "/" or NUL, so each segment adds exactly one level
  // below the base and cannot climb out of it.
  return !segment.empty() && segment != "." && segment != ".." && segment.find('/') == std::string::npos &&
         segment.find('\0') == std::string::npos;
}

}  // namespace

const ProcessIdentity& processIdentity() {
  static const ProcessIdentity identity = [] {
    ProcessIdentity id;
    id.pid = static_cast<long long>(::getpid());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock before the epoch is clamped to 0, so the text never has a minus sign.
    id.startedAt = std::to_string(ms < 0 ? 0 : ms);
    return id;
  }();
  return identity;
}

bool pidAlive(long long pid) {
  // kill with 0 or a negative pid signals a process group, and values above INT_MAX would not fit
  // pid_t, so both are refused first.
  if (pid < 1 || pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // EPERM means the process exists but belongs to someone else; ESRCH and any other error count as
  // gone.
  return errno == EPERM;
}

StateBase stateBaseFolder() {
  StateBase result;
  // The home folder must resolve even when a variable decides the base.
  auto home = homeFolder();
  if (!home) {
    result.error = kHomeUnresolved;
    return result;
  }
  std::string base;
  if (auto v = usableVariable("QUILLET_STATE_HOME")) {
    // Examples: QUILLET_STATE_HOME=/s gives "/s/Quillet"; XDG_STATE_HOME=/x gives "/x/quillet";
    // HOME=/h gives "/h/.local/state/quillet".
    base = joinPath(*v, "Quillet");
  } else if (auto v = usableVariable("XDG_STATE_HOME")) {
    base = joinPath(*v, "quillet");
  } else {
    base = joinPath(joinPath(joinPath(*home, ".local"), "state"), "quillet");
  }
  // Only a relative HOME reaches this: HOME="h" gives "h/.local/state/quillet", which is refused.
  if (base.empty() || base.front() != '/') {
    result.error = kHomeUnresolved;
    return result;
  }
  result.base = std::move(base);
  return result;
}

StateLocation projectStateLocation(const std::string& projectRoot) {
  StateLocation result;
  // realpath follows every link and allocates the result, which is freed once copied; a missing
  // project folder fails here.
  char* resolved = ::realpath(projectRoot.c_str(), nullptr);
  if (!resolved) {
    result.error = "the project folder could not be resolved";
    return result;
  }
  std::string canonical(resolved);
  std::free(resolved);
  if (!validUtf8(canonical)) {
    result.error = "the project folder's path is not valid UTF-8";
    return result;
  }
  auto base = stateBaseFolder();
  if (!base.base) {
    result.error = base.error;
    return result;
  }
  // The base is created before its UTF-8 check, so it may exist even when that check fails below.
  if (!makePrivateFolder(*base.base)) {
    result.error = kCannotCreate;
    return result;
  }
  if (!validUtf8(*base.base)) {
    result.error = "Quillet's state folder path is not valid UTF-8";
    return result;
  }
  result.ok = true;
  result.canonicalRoot = std::move(canonical);
  result.base = std::move(*base.base);
  return result;
}

std::optional<std::string> ensureProjectStateDir(const std::vector<std::string>& segments) {
  auto base = stateBaseFolder();
  if (!base.base) return base.error;
  // An empty list is refused rather than creating the base alone.
  if (segments.empty()) return std::string("the state folder name is not a plain folder name");
  std::string path = *base.base;
  for (const auto& segment : segments) {
    if (!plainFolderName(segment)) return std::string("the state folder name is not a plain folder name");
    path = joinPath(path, segment);
  }
  // New levels get 0700 from makeDirs, but only the last one is narrowed again, so an existing
  // "projects" keeps its bits.
  if (!makePrivateFolder(path)) return std::string(kCannotCreate);
  return std::nullopt;
}

ProjectStateFolder projectStateFolder(const std::string& projectRoot) {
  ProjectStateFolder result;
  auto location = projectStateLocation(projectRoot);
  if (!location.ok) {
    result.error = location.error;
    return result;
  }
  result.canonicalRoot = location.canonicalRoot;
  // The second segment is built only from the canonical root, so every path that resolves to the
  // same folder gives the same input.
  std::vector<std::string> segments = {"projects", stampHash(lengthPrefixed(std::vector<std::string>{location.canonicalRoot}))};
  if (auto error = ensureProjectStateDir(segments)) {
    result.error = *error;
    return result;
  }
  // Built from the base recorded by projectStateLocation; ensureProjectStateDir reads the
  // environment again on its own.
  result.path = joinPath(joinPath(location.base, segments[0]), segments[1]);
  return result;
}

}  // namespace quillet

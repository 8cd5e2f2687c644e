#include "platform/tools.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace quillet {
namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(fallback);
}

// An existing regular file that we may execute. Root passes access(X_OK) for any file with one
// execute bit, so the bits are checked as well.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t colon = path.find(':', start);
    parts.push_back(path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

// Where the child reports its process id, mapped by the launcher.
constexpr int kReportFd = 3;

// A new session makes the child the leader of its own process group, so one kill reaches every
// process it started; it also leaves the terminal, so an interactive login shell cannot stop on
// job-control signals. The child then reports its id: GSubprocess forgets the id as soon as it
// reaps the child, which can happen before we ask, while a descendant still holds the pipes.
void detachChild(gpointer) {
  if (::setsid() < 0) ::setpgid(0, 0);
  pid_t self = ::getpid();
  ssize_t written = ::write(kReportFd, &self, sizeof self);
  (void)written;
  ::close(kReportFd);
}

// The id the child reported, or 0 when it reported none.
pid_t readReportedId(int fd) {
  pid_t id = 0;
  size_t got = 0;
  while (got < sizeof id) {
    ssize_t n = ::read(fd, reinterpret_cast<char*>(&id) + got, sizeof id - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
  }
  return id;
}

struct RunSpec {
  std::vector<std::string> argv;
  std::string cwd;  // empty: ours
  std::vector<std::pair<std::string, std::string>> setEnv;
  std::vector<std::string> unsetEnv;
  std::chrono::milliseconds timeout{0};
};

struct RunOutcome {
  enum class Kind { Exited, Signalled, NotFound, StartFailed, TimedOut, ReadFailed };
  Kind kind = Kind::StartFailed;
  int status = -1;  // exit status, or the signal number
  std::string out;
  std::string err;
  std::string message;  // start and read failures
};

struct Pending {
  bool done = false;
  bool timedOut = false;
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  GSubprocess* process = nullptr;
  pid_t group = 0;
  GCancellable* cancel = nullptr;
};

void onCommunicated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &p->out, &p->err, &p->error);
  p->done = true;
}

// The child leads its own group (see detachChild). The group outlives the child while a descendant
// is left, so it is killed by the number taken at start even when the child is already gone.
void killGroup(GSubprocess* process, pid_t group) {
  if (group > 0) ::kill(-group, SIGKILL);
  g_subprocess_force_exit(process);
}



gboolean onTimeout(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (p->done) return G_SOURCE_REMOVE;
  p->timedOut = true;
  killGroup(p->process, p->group);
  // A descendant that left the group could still hold the pipes open.
  g_cancellable_cancel(p->cancel);
  return G_SOURCE_REMOVE;
}

std::string bytesToString(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data ? std::string(data, size) : std::string();
}

// Runs a program with empty standard input, both outputs captured, and a time limit. Blocking; the
// asynchronous pieces run on a main context private to this call.
RunOutcome runProgram(const RunSpec& spec) {
  RunOutcome outcome;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  if (!spec.cwd.empty()) g_subprocess_launcher_set_cwd(launcher, spec.cwd.c_str());
  for (const auto& [name, value] : spec.setEnv) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  for (const auto& name : spec.unsetEnv) g_subprocess_launcher_unsetenv(launcher, name.c_str());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    g_object_unref(launcher);
    outcome.message = g_strerror(errno);
    return outcome;
  }
  g_subprocess_launcher_take_fd(launcher, report[1], kReportFd);
  g_subprocess_launcher_set_child_setup(launcher, detachChild, nullptr, nullptr);

  std::vector<const gchar*> argv;
  for (const auto& a : spec.argv) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  // Closes our copy of the report pipe's writing end, so the read below ends.
  g_object_unref(launcher);
  const pid_t group = process ? readReportedId(report[0]) : 0;
  ::close(report[0]);
  if (!process) {
    outcome.kind = g_error_matches(error, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT) ? RunOutcome::Kind::NotFound
                                                                               : RunOutcome::Kind::StartFailed;
    outcome.message = error ? error->message : "the program could not be started";
    g_clear_error(&error);
    return outcome;
  }

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Pending pending;
  pending.process = process;
  pending.group = group;
  pending.cancel = g_cancellable_new();
  GBytes* noInput = g_bytes_new(nullptr, 0);
  g_subprocess_communicate_async(process, noInput, pending.cancel, onCommunicated, &pending);
  g_bytes_unref(noInput);
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, spec.timeout.count())));
  g_source_set_callback(timer, onTimeout, &pending, nullptr);
  g_source_attach(timer, context);
  while (!pending.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);

  if (pending.timedOut) {
    // The group is dead; reap it here so nothing of this run outlives the call.
    g_subprocess_wait(process, nullptr, nullptr);
    outcome.kind = RunOutcome::Kind::TimedOut;
  } else if (pending.error) {
    // Nobody reads its output any more; it must not run on unseen.
    killGroup(process, pending.group);
    g_subprocess_wait(process, nullptr, nullptr);
    outcome.kind = RunOutcome::Kind::ReadFailed;
    outcome.message = pending.error->message;
  } else {
    // communicate finishes only once the process has been waited for.
    outcome.out = bytesToString(pending.out);
    outcome.err = bytesToString(pending.err);
    if (g_subprocess_get_if_exited(process)) {
      outcome.kind = RunOutcome::Kind::Exited;
      outcome.status = g_subprocess_get_exit_status(process);
    } else {
      outcome.kind = RunOutcome::Kind::Signalled;
      outcome.status = g_subprocess_get_term_sig(process);
    }
  }
  g_clear_error(&pending.error);
  if (pending.out) g_bytes_unref(pending.out);
  if (pending.err) g_bytes_unref(pending.err);
  g_object_unref(pending.cancel);
  g_object_unref(process);
  g_main_context_pop_thread_default(context);
  // Drop anything still queued for this context (a late wait completion) before it goes away.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  return outcome;
}

// "300 seconds", "1 second", "0.25 seconds".
std::string describeSeconds(std::chrono::milliseconds d) {
  long long ms = d.count();
  std::string text = std::to_string(ms / 1000);
  if (long long frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + (ms == 1000 ? " second" : " seconds");
}

// "SHELL -l -i -c COMMAND" with HOME as given; the standard output, or nothing when the shell could
// not be run, read or did not answer in time.
std::optional<std::string> loginShellOutput(const std::string& shell, const std::string& home, const std::string& command,
                                            std::chrono::milliseconds timeout) {
  RunSpec spec;
  spec.argv = {shell, "-l", "-i", "-c", command};
  spec.setEnv = {{"HOME", home}};
  spec.timeout = timeout;
  RunOutcome r = runProgram(spec);
  if (r.kind != RunOutcome::Kind::Exited && r.kind != RunOutcome::Kind::Signalled) return std::nullopt;
  return replaceInvalidUtf8(r.out);
}

// The first non-empty line of the probe's answer, when it names an executable file by absolute path.
std::optional<std::string> probedFlutter(const std::string& output) {
  std::string_view rest = output;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string path(trimJs(line));
    if (!path.empty() && path.front() == '/' && isExecutableFile(path)) return path;
    return std::nullopt;
  }
  return std::nullopt;
}

// Only absolute folders take part: an empty or relative element would resolve against the folder
// the generator runs in, which is the project being edited.
std::optional<std::string> lookUpFlutter(const std::string& searchPath) {
  for (std::string_view folder : splitPath(searchPath)) {
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += "flutter";
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// 32 hexadecimal digits, surrounding white space ignored.
std::optional<std::string> readMachineId(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string valid = replaceInvalidUtf8(text);
  std::string_view id = trimJs(valid);
  if (id.size() != 32) return std::nullopt;
  for (char c : id)
    if (!g_ascii_isxdigit(c)) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> currentHostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

std::string gitBranch(const std::string& folder, std::chrono::milliseconds timeout) {
  RunSpec spec;
  // fsmonitor names a program to run; a cloned repository's config must not get to run it.
  spec.argv = {"git", "-c", "core.fsmonitor=false", "-C", folder, "rev-parse", "--abbrev-ref", "HEAD"};
  spec.setEnv = {{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}};
  // Inherited repository overrides would point git away from `folder`.
  spec.unsetEnv = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"};
  spec.timeout = timeout;
  RunOutcome r = runProgram(spec);
  if (r.kind != RunOutcome::Kind::Exited || r.status != 0) return "";
  return std::string(trimJs(replaceInvalidUtf8(r.out)));
}

std::string extendedFlutterPath(const std::string& base, const std::string& home) {
  const std::string extra[] = {home + "/flutter/bin", home + "/development/flutter/bin", home + "/.local/bin",
                               "/usr/local/flutter/bin", "/Applications/flutter/bin", "/opt/homebrew/bin",
                               "/snap/bin", "/opt/flutter/bin", "/usr/local/bin"};
  std::string path = base;
  for (const auto& folder : extra) {
    bool present = false;
    for (std::string_view element : splitPath(path)) present = present || element == folder;
    if (present) continue;
    if (!path.empty()) path += ':';
    path += folder;
  }
  return path;
}

FlutterGenResult runFlutterGen(const std::string& projectRoot, const FlutterGenOptions& options) {
  const std::string home = envOr("HOME", "");
  const char* shellVar = std::getenv("SHELL");

  std::optional<std::string> found;
  const std::string probeShell = shellVar ? shellVar : "/bin/zsh";
  if (auto out = loginShellOutput(probeShell, home, "command -v flutter", options.probeTimeout)) found = probedFlutter(*out);

  std::optional<std::string> base =
      loginShellOutput(shellVar ? shellVar : "/bin/sh", home, "printf '%s' \"$PATH\"", options.probeTimeout);
  if (!base) base = envOr("PATH", "");
  const std::string searchPath = extendedFlutterPath(*base, home);

  const std::string notFound = "not_found: shell=" + probeShell + "; PATH=" + searchPath;
  if (!found) found = lookUpFlutter(searchPath);
  if (!found) return {false, notFound};

  RunSpec spec;
  spec.argv = {*found, "gen-l10n"};
  spec.cwd = projectRoot;
  spec.setEnv = {{"PATH", searchPath}};
  spec.timeout = options.runTimeout;
  RunOutcome r = runProgram(spec);
  switch (r.kind) {
    case RunOutcome::Kind::Exited:
      if (r.status == 0) return {true, replaceInvalidUtf8(r.out)};
      return {false, replaceInvalidUtf8(r.err)};
    case RunOutcome::Kind::Signalled:
      if (!r.err.empty()) return {false, replaceInvalidUtf8(r.err)};
      return {false, "flutter gen-l10n was ended by signal " + std::to_string(r.status) + "."};
    case RunOutcome::Kind::TimedOut:
      return {false, "flutter gen-l10n did not finish within " + describeSeconds(options.runTimeout) +
                         " and was stopped."};
    case RunOutcome::Kind::NotFound:
      return {false, notFound};
    case RunOutcome::Kind::StartFailed:
    case RunOutcome::Kind::ReadFailed:
      break;
  }
  return {false, r.message};
}

std::string deviceIdFrom(const std::string& dbusMachineIdPath, const std::string& etcMachineIdPath,
                         const std::optional<std::string>& hostName) {
  std::optional<std::string> id = readMachineId(dbusMachineIdPath);
  if (!id) id = readMachineId(etcMachineIdPath);
  if (!id && hostName && !hostName->empty()) id = replaceInvalidUtf8(*hostName);
  if (!id) id = "unknown-host";
  const std::string input = *id + "quillet";

  if (sodium_init() < 0) return "";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string deviceId() { return deviceIdFrom("/var/lib/dbus/machine-id", "/etc/machine-id", currentHostName()); }

}  // namespace quillet

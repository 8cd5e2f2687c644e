#pragma once
// The outside programs and machine facts the editor needs: the project's git branch, Flutter's
// localization code generator, and an anonymous identifier of this machine. Every run is bounded in
// time and kills its whole process group when it overruns.
#include <chrono>
#include <optional>
#include <string>

namespace quillet {

// "git -c core.fsmonitor=false -C FOLDER rev-parse --abbrev-ref HEAD", trimmed; "" when git is
// missing, fails, or does not answer within `timeout`. A detached head reads "HEAD".
std::string gitBranch(const std::string& folder, std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct FlutterGenResult {
  bool ok = false;
  std::string output;  // ok: the generator's standard output; otherwise the error text
};

struct FlutterGenOptions {
  std::chrono::milliseconds probeTimeout = std::chrono::seconds(5);  // each login-shell probe
  std::chrono::milliseconds runTimeout = std::chrono::minutes(5);    // the generator itself
};

// Runs "flutter gen-l10n" in `projectRoot`. Blocking: call it from a worker thread.
FlutterGenResult runFlutterGen(const std::string& projectRoot, const FlutterGenOptions& options = {});

// The search path the generator runs with: `base` extended with the usual installation folders.
std::string extendedFlutterPath(const std::string& base, const std::string& home);

// 64 lower-case hex digits: SHA-256 of the machine identifier (or the host name) followed by "quillet".
std::string deviceId();
// The same from explicit sources, for tests: the two machine-id files and the host name.
std::string deviceIdFrom(const std::string& dbusMachineIdPath, const std::string& etcMachineIdPath,
                         const std::optional<std::string>& hostName);

}  // namespace quillet

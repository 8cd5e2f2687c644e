#pragma once
// The desktop host: GTK windows with a web view each, the menu, the bridge, quitting.
#include <optional>
#include <string>

namespace quillet::host {

struct HostOptions {
  std::optional<std::string> folder;  // opened in the main window at start
  bool automation = false;
  std::optional<std::string> dataDir;  // replaces the data and configuration folders
};

inline constexpr const char* kProductName = "Quillet";
inline constexpr const char* kAppId = "dev.corvane.quillet.desktop";
inline constexpr const char* kVersion = "1.6.2";

// Runs the application; returns the process exit status.
int runHost(const HostOptions& options, const char* argv0);

}  // namespace quillet::host

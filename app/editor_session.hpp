#pragma once
// One window's session: which project is open (or opening), why the last open failed, and the
// requests the page makes about it. Lives on the main thread; loading runs on its own thread and
// comes back through the host's `post`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_store.hpp"
#include "app/protocol.hpp"
#include "core/json.hpp"
#include "platform/fs.hpp"
#include "project/loader.hpp"

namespace quillet::app {

// What the session needs from its window.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Runs `fn` on the main thread later. Callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // A function doing the same that stays valid after this object is gone: loading threads keep it
  // while their window may close.
  virtual std::function<void(std::function<void()>)> poster() = 0;
  virtual void emit(std::string_view event, const JsonValue& payload) = 0;
  // Shows the native folder picker (starting in `startAt` when given); `done` gets the chosen
  // folder, or nothing when cancelled.
  virtual void pickFolder(const std::optional<std::string>& startAt,
                          std::function<void(std::optional<std::string>)> done) = 0;
};

enum class OpenSource { Picker, Recent, DragDrop, CommandLine };
std::string_view openSourceName(OpenSource source);

inline constexpr const char* kOpenFolderFailed =
    "Could not open folder. Check that it exists and the app has permission to read it.";
inline constexpr const char* kNoLocalizationFilesHint =
    "No localization files found. Add a quillet.yaml with a path field pointing to your localization folder.";
inline constexpr const char* kConfigWriteFailed = "Could not write quillet.yaml. Check folder permissions.";
inline constexpr const char* kNotRecent = "That folder is not in the recent projects list.";

struct DetectedType {
  std::string id;
  std::string label;
  std::string failureHint;
};

struct OpenError {
  std::string folderPath;
  std::string message;
  OpenSource source = OpenSource::Picker;
  bool notFound = false;
  std::optional<DetectedType> detectedProjectType;
  bool offerChooseFolder = false;
};
JsonValue openErrorToJson(const OpenError& e);

// The page's view of a loaded project.
JsonValue projectSummary(const OpenedProject& opened, const std::string& root);

// The drop rule: the first path; a folder is itself, anything else its parent folder (the path
// itself when it cannot be examined). Nothing for an empty list.
std::optional<std::string> dropTarget(const std::vector<std::string>& paths);

// An absolute, normalised folder path (no trailing "/").
std::string normaliseFolder(const std::string& path);

class EditorSession {
 public:
  EditorSession(std::string label, AppStore& store, SessionHost& host, const FileSystem& fs = realFileSystem());
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  const std::string& label() const { return label_; }
  // One id for the window's whole life: the session outlives a page reload, so its events stay
  // true for the reloaded page, and a second hello (a test script) does not cut the page off.
  const std::string& sessionId() const { return sessionId_; }

  // Starts opening `folder`; a later open overtakes this one.
  void open(const std::string& folder, OpenSource source);
  void openDropped(const std::vector<std::string>& paths);
  void close();

  enum class Phase { Welcome, Loading, Project };
  Phase phase() const { return phase_; }
  const std::optional<OpenError>& error() const { return error_; }
  const OpenedProject* project() const { return opened_ ? &*opened_ : nullptr; }
  const std::string& projectRoot() const { return root_; }
  JsonValue stateJson() const;

  // Registers session.*, recent.* and project.* methods. `hello` fills the members the host knows.
  void registerMethods(Dispatcher& dispatcher, std::function<JsonObject()> helloExtras);

  // Picker result handling, public for the host's menu path and for tests.
  void chooseLocalizationFolder(Respond respond);

 private:
  void finishOpen(uint64_t generation, const std::string& root, OpenSource source,
                  std::optional<OpenedProject> opened, bool threw);
  void failOpen(OpenError error);

  std::string label_;
  std::string sessionId_;
  AppStore& store_;
  SessionHost& host_;
  const FileSystem& fs_;
  std::shared_ptr<bool> alive_;
  uint64_t generation_ = 0;
  Phase phase_ = Phase::Welcome;
  std::optional<OpenError> error_;
  std::optional<OpenedProject> opened_;
  std::string root_;
  // The root for which "Choose localization folder" is offered, and the source of that open.
  std::optional<std::string> offerRoot_;
  std::optional<DetectedType> offerType_;
  OpenSource offerSource_ = OpenSource::Picker;
};

}  // namespace quillet::app

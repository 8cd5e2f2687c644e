#pragma once
// The bridge between a window's page and its session: the one list of request methods (with the
// members each takes) and events, and the dispatcher that turns a request text into a reply text.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quillet::app {

enum class ParamType { String, Number, Boolean, Object, Array };

struct ParamSpec {
  std::string_view name;
  ParamType type = ParamType::String;
  bool optional = false;  // may be absent (or null)
  bool nullable = false;  // may be null when present
};

inline constexpr size_t kMaxParams = 8;

struct MethodSpec {
  std::string_view name;
  ParamSpec params[kMaxParams]{};  // the members a method takes; unused slots have no name
  bool automationOnly = false;     // refused with NOT_ALLOWED outside automation mode
  size_t paramCount() const {
    size_t n = 0;
    while (n < kMaxParams && !params[n].name.empty()) ++n;
    return n;
  }
};

// Shorthands for the table: a required member, an optional one, one that may be null.
constexpr ParamSpec req(std::string_view name, ParamType type = ParamType::String) { return {name, type, false, false}; }
constexpr ParamSpec opt(std::string_view name, ParamType type = ParamType::String) { return {name, type, true, true}; }
constexpr ParamSpec orNull(std::string_view name, ParamType type = ParamType::String) { return {name, type, false, true}; }

// Every method a page may call, with the members of its params object.
inline constexpr MethodSpec kMethods[] = {
    // protocol:methods-begin
    {"session.hello"},
    {"session.state"},
    {"ack_quit"},
    {"close_window"},
    {"open_new_window"},
    {"is_debug_build"},
    {"updater_supported"},
    {"window.setTheme", {req("dark", ParamType::Boolean)}},
    {"recent.list"},
    {"recent.remove", {req("folderPath")}},
    {"project.pickFolder", {opt("discardEdits", ParamType::Boolean)}},
    {"project.openRecent", {req("folderPath"), opt("discardEdits", ParamType::Boolean)}},
    {"project.close", {opt("discardEdits", ParamType::Boolean)}},
    {"project.reload", {opt("discardEdits", ParamType::Boolean)}},
    {"project.chooseLocalizationFolder"},
    {"project.openMember", {req("member"), opt("discardEdits", ParamType::Boolean)}},
    {"session.leave"},
    {"catalog.keys", {opt("offset", ParamType::Number), opt("limit", ParamType::Number)}},
    {"catalog.key", {req("key")}},
    {"catalog.setActiveKey", {orNull("key")}},
    {"catalog.updateTranslation", {req("locale"), req("key"), req("value"), opt("trigger")}},
    {"catalog.applyTranslations", {req("locale"), req("pairs", ParamType::Array), opt("trigger")}},
    {"catalog.updatePluralTranslation", {req("locale"), req("key"), req("quantity"), req("value"), opt("trigger")}},
    {"catalog.removePluralQuantity", {req("locale"), req("key"), req("quantity")}},
    {"catalog.addKey", {req("key"), opt("origin"), opt("plural", ParamType::Boolean)}},
    {"catalog.convertKeyToPlural", {req("key")}},
    {"catalog.convertKeyFromPlural", {req("key")}},
    {"catalog.removeKey", {req("key")}},
    {"catalog.renameKey", {req("oldKey"), req("newKey")}},
    {"catalog.updateKeyMetadata", {req("key"), req("metadata", ParamType::Object)}},
    {"catalog.setKeyMetadata", {req("key"), req("metadata", ParamType::Object)}},
    {"catalog.pluralizeKey", {req("key"), req("forms", ParamType::Object), opt("dryRun", ParamType::Boolean), opt("expectVersion", ParamType::Number)}},
    {"catalog.addLocale", {req("locale"), opt("origins", ParamType::Array)}},
    {"catalog.removeLocale", {req("locale"), opt("rewrite", ParamType::Boolean)}},
    {"save.flush"},
    {"save.resolveConflict", {req("resolution")}},
    {"save.dismissConflict"},
    {"save.clearLock"},
    {"save.dismissLockReclaimed"},
    {"usage.key", {req("key")}},
    {"issues.summary"},
    {"stamps.state"},
    {"stamps.cells", {req("key")}},
    {"stamps.accept", {req("key"), req("locale"), opt("quantity"), opt("seenBase"), opt("seenTranslation")}},
    {"stamps.previewOn", {req("mode")}},
    {"stamps.turnOn", {req("mode")}},
    {"stamps.turnOff"},
    {"stamps.hideBanner"},
    {"stamps.showBanner"},
    {"issues.rows", {req("start", ParamType::Number), req("count", ParamType::Number)}},
    {"issues.fix", {req("key"), req("locale"), req("code"), opt("quantity")}},
    {"view.editBranch", {req("key"), req("locale"), req("op"), req("branch"), opt("text")}},
    {"view.rows", {opt("filters", ParamType::Object), opt("grouping"), opt("collapsed", ParamType::Array), req("start", ParamType::Number), req("count", ParamType::Number), opt("activeKey"), opt("topRow", ParamType::Number)}},
    {"view.neighbourKey", {req("key"), req("step", ParamType::Number), opt("filters", ParamType::Object), opt("grouping"), opt("collapsed", ParamType::Array)}},
    {"view.keyPanel", {req("key"), opt("start", ParamType::Number), opt("count", ParamType::Number)}},
    {"view.projectInfo"},
    {"view.packages"},
    {"view.pluralForms", {req("key")}},
    {"view.addKey", {req("name"), opt("origin"), opt("plural", ParamType::Boolean)}},
    {"settings.get"},
    {"settings.update", {req("changes", ParamType::Object)}},
    {"open_external", {req("url")}},
    {"get_git_branch"},
    {"run_flutter_gen"},
    {"get_device_id"},
    {"process_identity"},
    {"pid_alive", {req("pid", ParamType::Number)}},
    {"test.menu", {req("id")}, true},
    // protocol:methods-end
};

// Every event the host pushes to a page.
inline constexpr std::string_view kEvents[] = {
    // protocol:events-begin
    "menu",
    "quit-requested",
    "project.loading",
    "project.opened",
    "project.openFailed",
    "project.closed",
    "drop.hover",
    "close-requested",
    "catalog.changed",
    "save.status",
    "settings.changed",
    "usage.changed",
    "issues.changed",
    "stamps.changed",
    // protocol:events-end
};

const MethodSpec* findMethod(std::string_view name);
bool isEvent(std::string_view name);

// A request text larger than this is refused unread.
inline constexpr size_t kMaxRequestBytes = 1u << 20;

struct Reply {
  bool ok = true;
  JsonValue result;
  std::string code;  // "UNKNOWN_METHOD", "BAD_PARAMS", "TOO_LARGE", "FAILED", "NOT_ALLOWED"
  std::string message;

  static Reply success(JsonValue result = nullptr) { return Reply{true, std::move(result), {}, {}}; }
  static Reply failure(std::string code, std::string message) {
    return Reply{false, nullptr, std::move(code), std::move(message)};
  }
  static Reply failed(std::string message) { return failure("FAILED", std::move(message)); }
  // {"ok":true,"result":…} or {"ok":false,"code":…,"message":…}
  JsonValue toJson() const;
};

// Handlers answer through `Respond` exactly once, now or later (on the main loop). A handler that
// throws answers FAILED with the exception's text.
using Respond = std::function<void(Reply)>;
using Handler = std::function<void(const JsonObject& params, Respond respond)>;

class Dispatcher {
 public:
  explicit Dispatcher(bool automation = false) : automation_(automation) {}

  // Throws std::logic_error for a name that is not in kMethods: the table is the contract.
  void on(std::string_view method, Handler handler);
  // A handler that answers at once.
  void onSync(std::string_view method, std::function<Reply(const JsonObject& params)> handler);

  // Parses and validates `request` ({id, method, params}) and runs the handler. Never throws;
  // `respond` is called exactly once (possibly later, by the handler).
  void dispatch(std::string_view request, Respond respond) const;
  // For an already parsed request (the size rule is the caller's).
  void dispatchValue(const JsonValue& request, Respond respond) const;

  bool automation() const { return automation_; }

 private:
  bool automation_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The text the page receives for a reply.
std::string replyText(const Reply& reply);

}  // namespace quillet::app

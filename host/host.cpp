#include "host/host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/app_store.hpp"
#include "app/editor_session.hpp"
#include "app/protocol.hpp"
#include "app/quit.hpp"
#include "app/window_state.hpp"
#include "platform/fs.hpp"
#include "platform/state.hpp"

// C-linkage registration calls for the resource bundles; run makes both calls before the icon load
// and before serveBundle can look anything up.
extern "C" void quillet_ui_register_resource(void);
extern "C" void quillet_host_register_resource(void);

namespace quillet::host {
namespace {

// Prefix that every page check compares against: bridge messages from any other URI are refused,
// and navigations elsewhere are ignored.
constexpr const char* kOrigin = "quillet://app/";
constexpr const char* kIconResource = "/dev/corvane/quillet/quillet.svg";
// Sent on every scheme response; connect-src 'none' leaves the page no network access, so all work
// goes through the bridge.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 800;

#ifdef QUILLET_DEBUG_BUILD
constexpr bool kDebugBuild = true;
#else
constexpr bool kDebugBuild = false;
#endif

// Distribution packages update through their package manager, never through the app.
bool updaterSupported() {
  // The package kind is a compile-time macro; only deb and rpm builds turn the updater off.
  std::string kind = QUILLET_PACKAGE_KIND;
  return kind != "deb" && kind != "rpm";
}

// Wall-clock milliseconds, used only as the seed for the next window label.
long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Moves fn to the heap and runs it once from the main loop at idle, after the current handler has
// returned; the destroy notify frees it whether or not it ran.
void postToMain(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source after one call makes each posted function run exactly once.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// compare limits itself to the string's length, so a string shorter than the prefix compares
// unequal rather than reading past its end.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Used for links the page navigates to; http is accepted here, while open_external accepts only
// https and mailto.
bool isExternalUrl(const std::string& uri) {
  return startsWith(uri, "https:") || startsWith(uri, "http:") || startsWith(uri, "mailto:");
}

// ---- menu ----

struct MenuItem {
  // Ids double as the payload of the "menu" event, as widget names, and as the values that
  // test.menu accepts.
  const char* id;  // nullptr: separator
  const char* label;
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};
struct Submenu {
  const char* title;
  std::vector<MenuItem> items;
};

// Built once and kept for the whole process, so the id pointers handed to menu signals stay valid;
// entries with a key get a visible accelerator.
const std::vector<Submenu>& menuTable() {
  static const auto ctrl = GDK_CONTROL_MASK;
  static const auto ctrlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  static const MenuItem sep{nullptr, nullptr};
  static const std::vector<Submenu> table = {
      {"Quillet",
       {{"about", "About Quillet"},
        sep,
        {"preferences", "Preferences…", GDK_KEY_comma, ctrl},
        sep,
        {"quit", "Quit Quillet", GDK_KEY_q, ctrl}}},
      {"File",
       {{"new-window", "New Window", GDK_KEY_n, ctrl},
        {"open-folder", "Open Folder…", GDK_KEY_o, ctrl},
        {"close-project", "Close Project", GDK_KEY_w, ctrl},
        sep,
        {"reload-project", "Reload from Disk", GDK_KEY_r, ctrl},
        sep,
        {"add-key", "Add Key…", GDK_KEY_k, ctrl}}},
      {"View",
       {{"view-detail-grid", "Grid View", GDK_KEY_g, ctrlShift},
        {"view-detail-list", "List View", GDK_KEY_l, ctrlShift},
        sep,
        {"view-issues-panel", "Toggle Issues Panel", GDK_KEY_j, ctrl},
        {"view-issues-right", "Issues on Right"},
        {"view-issues-bottom", "Issues on Bottom"},
        sep,
        {"view-collapse-sidebar", "Collapse Sidebar", GDK_KEY_s, ctrlShift},
        sep,
        {"keyboard-shortcuts", "Keyboard Shortcuts", GDK_KEY_slash, GDK_SHIFT_MASK}}},
      {"Help", {{"documentation", "Help & Support"}, sep, {"about-help", "About Quillet"}}},
  };
  return table;
}

// Linear scan that skips separators; only this check stands between test.menu and menuChosen.
bool isMenuId(const std::string& id) {
  for (const auto& sub : menuTable())
    for (const auto& item : sub.items)
      if (item.id && id == item.id) return true;
  return false;
}

// ---- windows ----

class Host;

// One application window with its view, session and dispatcher. Host::windows_ holds the owning
// shared_ptr, and signal handlers receive the raw pointer, which stays valid until onDestroy's
// posted erase runs.
class Window : public app::SessionHost, public std::enable_shared_from_this<Window> {
 public:
  Window(Host& host, std::string label) : host_(host), label_(std::move(label)) {}

  void post(std::function<void()> fn) override { postToMain(std::move(fn)); }
  std::function<void(std::function<void()>)> poster() override { return postToMain; }
  void emit(std::string_view event, const JsonValue& payload) override;
  void pickFolder(const std::optional<std::string>& startAt,
                  std::function<void(std::optional<std::string>)> done) override;

  Host& host_;
  std::string label_;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<app::EditorSession> session;
  std::unique_ptr<app::Dispatcher> dispatcher;
  // Set when the page calls the hello method; until then onDeleteEvent closes the window without
  // asking the page.
  bool helloSeen = false;
  bool picking = false;  // a folder picker of this window is open
  // True from an external file drag's first motion until its data arrives, so the leave and data
  // handlers know the drag belongs to the host and not to WebKit.
  bool interceptingDrag = false;
  // The hover state last sent to the page, so "drop.hover" is emitted only when it changes.
  bool dropHover = false;
  // Set in onDestroy; emit, destroyWindow and exitProcess then skip this window while it waits to
  // be erased.
  bool destroyed = false;
};

// The process-wide owner of windows and stores. Its fields are public because free C callbacks and
// lambdas reach them through g_host or a captured this.
class Host {
 public:
  explicit Host(HostOptions options) : options_(std::move(options)) {}

  int run(const char* argv0);
  std::shared_ptr<Window> createWindow();
  void menuChosen(const std::string& id);
  void requestQuit();
  void closeWindow(Window& w);
  void destroyWindow(const std::string& label);
  [[noreturn]] void exitProcess();
  void emitAll(std::string_view event, const JsonValue& payload);
  void rememberGeometry(Window& w);
  void scheduleStateSave();
  Window* find(const std::string& label);

  HostOptions options_;
  GtkApplication* app_ = nullptr;
  // One web context shared by every view, carrying the quillet scheme and the website data
  // location.
  WebKitWebContext* context_ = nullptr;
  std::string dataDir_, configDir_, cacheDir_;
  std::unique_ptr<app::AppStore> store_;
  std::unique_ptr<app::WindowStateStore> windowState_;
  app::QuitState quit_;
  // Owning map from label to window; erasing an entry may delete the Window.
  std::map<std::string, std::shared_ptr<Window>> windows_;
  app::WindowLabels labels_;
  // Only the first window created loads index.html by name, gets the taller minimum height and
  // opens the command-line folder.
  bool mainCreated_ = false;
  bool saveScheduled_ = false;
  // True while an automation session holds the application; onDestroy releases the hold once the
  // last window is erased.
  bool held_ = false;

  void setUpContext();

 private:
  void registerMethods(Window& w);
  GtkWidget* buildMenuBar(GtkAccelGroup* accel);
};

// Set by runHost before any signal can fire; the static callbacks that receive no user data depend
// on it.
Host* g_host = nullptr;

// Does nothing before the view exists or after destruction. The payload travels as JSON text and
// is parsed in the page, and the session id is empty when the window has no session.
void Window::emit(std::string_view event, const JsonValue& payload) {
  if (destroyed || !view) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  std::string ev(event);
  std::string text = writeJson(payload);
  const std::string& sid = session ? session->sessionId() : std::string();
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(ev.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
  g_variant_builder_add(&args, "{sv}", "sessionId", g_variant_new_string(sid.c_str()));
  // A page that is not (yet) listening simply misses the event; it reads session.state on load.
  webkit_web_view_call_async_javascript_function(
      view,
      "if (window.__host && typeof window.__host.emit === 'function') "
      "window.__host.emit(event, JSON.parse(payload), sessionId); return null;",
      -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Keeps the window alive while its dialog is open; the response handler takes ownership and frees
// it.
struct PickerCall {
  std::shared_ptr<Window> window;
  std::function<void(std::optional<std::string>)> done;
};

void Window::pickFolder(const std::optional<std::string>& startAt,
                        std::function<void(std::optional<std::string>)> done) {
  // One picker per window: a second request (a double click, Ctrl+O while it is open) answers as
  // cancelled rather than stacking another dialog on the first.
  if (picking) return done(std::nullopt);
  // Cleared in the response handler before done runs, so done itself may open another picker.
  picking = true;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Open Folder", window ? GTK_WINDOW(window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (startAt) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), startAt->c_str());
  auto* call = new PickerCall{shared_from_this(), std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     // Taking ownership here frees the call on every response, accept or cancel.
                     std::unique_ptr<PickerCall> call(static_cast<PickerCall*>(data));
                     std::optional<std::string> picked;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         picked = name;
                         g_free(name);
                       }
                     }
                     // Drops the reference that gtk_file_chooser_native_new returned; nothing else
                     // keeps the dialog.
                     g_object_unref(dialog);
                     call->window->picking = false;
                     call->done(picked);
                   }),
                   call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Null when the label was never created or has already been erased after destruction.
Window* Host::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Host::emitAll(std::string_view event, const JsonValue& payload) {
  for (auto& [label, w] : windows_) w->emit(event, payload);
}

// Quit and New Window are handled by the host itself; every other id goes to all windows as a
// "menu" event for their pages to act on.
void Host::menuChosen(const std::string& id) {
  if (id == "quit") {
    requestQuit();
  } else if (id == "new-window") {
    createWindow();
  } else {
    JsonObject payload;
    payload.set("id", id);
    emitAll("menu", JsonValue(std::move(payload)));
  }
}

// QuitState may end the process at once; otherwise every page is told to quit and a watchdog
// tracks this quit by its sequence number. The watchdog's decision runs on the main loop and
// either exits or destroys the windows it lists.
void Host::requestQuit() {
  auto start = quit_.requestQuit();
  if (start.exitNow) exitProcess();
  emitAll("quit-requested", nullptr);
  app::startQuitWatchdog(quit_, start.sequence, [this](app::QuitState::WatchdogDecision decision) {
    postToMain([this, decision] {
      using Kind = app::QuitState::WatchdogDecision::Kind;
      if (decision.kind == Kind::ExitProcess) exitProcess();
      if (decision.kind == Kind::Destroy)
        for (const auto& label : decision.labels) destroyWindow(label);
    });
  });
}

// QuitState may turn a window close into a process exit. Otherwise destruction is posted so the
// caller (a delete-event handler or a dispatcher reply) returns before the widget goes.
void Host::closeWindow(Window& w) {
  if (quit_.closeWindow(w.label_) == app::QuitState::CloseDecision::ExitProcess) exitProcess();
  std::string label = w.label_;
  postToMain([this, label] { destroyWindow(label); });
}

// The label may be gone by the time the posted call runs, and the destroyed check keeps GTK from
// destroying a widget twice.
void Host::destroyWindow(const std::string& label) {
  Window* w = find(label);
  if (w && w->window && !w->destroyed) gtk_widget_destroy(w->window);
}

// Stores the geometry of each live window, then calls _exit, which runs no destructors or exit
// handlers; stdio is flushed by hand for that reason.
void Host::exitProcess() {
  for (auto& [label, w] : windows_)
    if (!w->destroyed) rememberGeometry(*w);
  if (windowState_) windowState_->save();
  std::fflush(stdout);
  std::fflush(stderr);
  // Immediately, as the quit rules say: no window is torn down first, nothing else runs.
  _exit(0);
}

// Stores a window's state under its label; a no-op without a widget or a state store.
void Host::rememberGeometry(Window& w) {
  if (!w.window || !windowState_) return;
  GtkWindow* win = GTK_WINDOW(w.window);
  app::WindowGeometry g;
  auto previous = windowState_->get(w.label_);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  g.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  g.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  if ((g.maximized || g.fullscreen) && previous) {
    // Keep the restored size and place of a maximized window.
    g.width = previous->width;
    g.height = previous->height;
    g.x = previous->x;
    g.y = previous->y;
  } else {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(win, &width, &height);
    gtk_window_get_position(win, &x, &y);
    g.width = width;
    g.height = height;
    g.x = x;
    g.y = y;
  }
  // Skipped when GTK reports no size yet, so an unmapped window does not overwrite the stored
  // size.
  if (g.width > 0 && g.height > 0) windowState_->set(w.label_, g);
}

// Collapses a burst of configure events into one save, one second after the first; the timer has
// no user data, so it goes through g_host.
void Host::scheduleStateSave() {
  if (saveScheduled_) return;
  saveScheduled_ = true;
  g_timeout_add(1000, +[](gpointer) -> gboolean {
    g_host->saveScheduled_ = false;
    g_host->windowState_->save();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// ---- the interface bundle ----

const char* contentType(const std::string& path) {
  auto ends = [&](const char* ext) {
    size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  return "application/octet-stream";
}

// Borrows bytes and leaves the caller's reference alone; the stream and response are released once
// the request holds them.
void finishScheme(WebKitURISchemeRequest* request, GBytes* bytes, guint status, const char* reason,
                  const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // The header set replaces the response's headers, Content-Type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, type, nullptr);
  soup_message_headers_append(headers, "Content-Security-Policy", kCsp);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  // Set on the response as well as in the header set.
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serveBundle(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  // Decoding before the checks means an encoded "%2e%2e" is seen as ".." and refused.
  char* decoded = g_uri_unescape_string(rawPath ? rawPath : "/", nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  bool ours = uri && startsWith(uri, kOrigin);
  if (path.empty() || path == "/") path = "/index.html";
  // A request is served only when its URI is under kOrigin and its path is absolute and has no
  // "..", backslash or empty segment.
  bool safe = ours && path.front() == '/' && path.find("..") == std::string::npos &&
              path.find('\\') == std::string::npos && path.find("//") == std::string::npos;
  // Setting QUILLET_DEBUG_SCHEME to any value logs each request and the path it maps to.
  if (g_getenv("QUILLET_DEBUG_SCHEME")) std::cerr << "[Quillet] serve " << (uri ? uri : "") << " -> " << path << "\n";
  GBytes* bytes = safe ? g_resources_lookup_data(("/app" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)
                       : nullptr;
  if (!bytes) {
    static const char kNotFound[] = "Not Found";
    // Static bytes need no copy; the unref below only drops the wrapper.
    GBytes* body = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
    finishScheme(request, body, 404, "Not Found", "text/plain");
    g_bytes_unref(body);
    return;
  }
  finishScheme(request, bytes, 200, "OK", contentType(path));
  g_bytes_unref(bytes);
}

// ---- web view signals ----

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // Only the application page may call the host, and only while the window has a dispatcher. The
  // message is turned into JSON text and handed to the dispatcher, which may answer later.
  auto* w = static_cast<Window*>(data);
  const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
  if (!uri || !startsWith(uri, kOrigin) || !w->dispatcher) {
    webkit_script_message_reply_return_error_message(reply, "Refused: not the application page.");
    return TRUE;
  }
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "";
  g_free(json);
  JSCContext* ctx = jsc_value_get_context(value);
  // The context and the reply are referenced until the dispatcher answers, because the answer may
  // come after this handler has returned; the callback drops both references.
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  w->dispatcher->dispatch(text, [ctx, reply](app::Reply r) {
    std::string out = writeJson(r.toJson());
    JSCValue* v = jsc_value_new_from_json(ctx, out.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    g_object_unref(ctx);
    webkit_script_message_reply_unref(reply);
  });
  return TRUE;
}

// Responses are always let through. Only plain navigations inside kOrigin proceed; every other
// request, new-window requests to the origin included, is ignored.
gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && startsWith(uri, kOrigin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // The ignored navigation still does something: a file URI opens as a drop, and an external link
  // opens in the system handler only if the user clicked it.
  if (startsWith(uri, "file:")) {
    // A file dropped where the page did not take it: WebKit would navigate to it.
    if (char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      std::string p = path;
      g_free(path);
      if (w->session) w->session->openDropped({p});
    }
  } else if (isExternalUrl(uri) && webkit_navigation_action_is_user_gesture(action)) {
    gtk_show_uri_on_window(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), uri.c_str(), GDK_CURRENT_TIME,
                           nullptr);
  }
  return TRUE;
}

GdkAtom uriListAtom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag whose source widget is in this process is not an external drop; an external one must
// offer text/uri-list.
bool isExternalFileDrag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx)) return false;  // started inside our own window
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uriListAtom()) return true;
  return false;
}

void setDropHover(Window& w, bool active) {
  if (w.dropHover == active) return;
  w.dropHover = active;
  JsonObject payload;
  payload.set("active", active);
  w.emit("drop.hover", JsonValue(std::move(payload)));
}

// Returning FALSE leaves other drags to WebKit. Claiming a file drag shows a copy cursor and turns
// the page's hover state on.
gboolean onDragMotion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!isExternalFileDrag(ctx)) return FALSE;
  w->interceptingDrag = true;
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  setDropHover(*w, true);
  return TRUE;
}

// GTK also emits drag-leave just before drag-drop, so this handler only clears the hover and
// leaves interceptingDrag set for the data that follows; stopping emission keeps WebKit out of the
// drag.
void onDragLeave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->interceptingDrag) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  setDropHover(*w, false);
}

// Asks for the URI list; the paths arrive in onDragDataReceived.
gboolean onDragDrop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->interceptingDrag || !isExternalFileDrag(ctx)) return FALSE;
  gtk_drag_get_data(widget, ctx, uriListAtom(), time);
  return TRUE;
}

// Ends an intercepted drop: URIs that are not local files are dropped, and the drop counts as a
// success only if at least one path remains. Stopping emission keeps WebKit from handling the same
// data.
void onDragDataReceived(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* selection, guint,
                        guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->interceptingDrag) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  w->interceptingDrag = false;
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u)
      if (char* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    g_strfreev(uris);
  }
  gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
  setDropHover(*w, false);
  if (!paths.empty() && w->session) w->session->openDropped(paths);
}

// Always returns TRUE, so GTK never destroys the window here; destruction goes through
// closeWindow, either now or when the page calls close_window.
gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The page decides: it saves, maybe asks, then calls close_window. A page that never loaded or
  // whose web process hangs cannot answer, so the window closes as if it had.
  if (!w->helloSeen || !w->view || !webkit_web_view_get_is_web_process_responsive(w->view))
    w->host_.closeWindow(*w);
  else
    w->emit("close-requested", nullptr);
  return TRUE;
}

// Handles both configure and window-state events. Returning FALSE lets GTK's own handling
// continue.
gboolean onConfigure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->host_.rememberGeometry(*w);
  w->host_.scheduleStateSave();
  return FALSE;
}

// Stores the geometry while the widget still exists, marks the window dead so later emits and
// destroys skip it, and saves state at once.
void onDestroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Host& host = w->host_;
  host.rememberGeometry(*w);
  w->destroyed = true;
  w->window = nullptr;
  w->view = nullptr;
  std::string label = w->label_;
  host.quit_.windowDestroyed(label);
  host.windowState_->save();
  // Drop the window after this signal has finished with it.
  postToMain([&host, label] {
    host.windows_.erase(label);
    if (host.windows_.empty() && host.held_) {
      host.held_ = false;
      g_application_release(G_APPLICATION(host.app_));
    }
  });
}

// ---- automation ----

WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer) {
  // Each window that WebDriver asks for is a full application window; the session drives its view.
  auto w = g_host->createWindow();
  return w ? w->view : nullptr;
}

// Names the application to the automation session, and ends the application when the session
// closes.
void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quillet");
  webkit_application_info_set_version(info, 1, 6, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), nullptr);
  g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) {
                     g_application_quit(G_APPLICATION(g_host->app_));
                   }),
                   nullptr);
}

// ---- host ----

GtkWidget* Host::buildMenuBar(GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menuTable()) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (const auto& item : sub.items) {
      if (!item.id) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* mi = gtk_menu_item_new_with_label(item.label);
      gtk_widget_set_name(mi, item.id);
      if (item.key) gtk_widget_add_accelerator(mi, "activate", accel, item.key, item.mods, GTK_ACCEL_VISIBLE);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer id) {
                         g_host->menuChosen(static_cast<const char*>(id));
                       }),
                       const_cast<char*>(item.id));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

// The handlers capture the window weakly or by label, never by shared_ptr: the dispatcher belongs
// to the window, so a strong capture would keep the window alive forever. Each call looks the
// window up again because it may already be gone.
void Host::registerMethods(Window& w) {
  app::Dispatcher& d = *w.dispatcher;
  std::weak_ptr<Window> weak = w.shared_from_this();
  const bool automation = options_.automation;
  // The hello handler marks the page as loaded, which lets onDeleteEvent ask the page before
  // closing.
  w.session->registerMethods(d, [weak, automation] {
    if (auto win = weak.lock()) win->helloSeen = true;
    JsonObject o;
    o.set("version", kVersion);
    o.set("productName", kProductName);
    o.set("automation", automation);
    o.set("debug", kDebugBuild);
    return o;
  });
  std::string label = w.label_;
  d.onSync("ack_quit", [this, label](const JsonObject&) {
    quit_.acknowledgeQuit(label);
    return app::Reply::success();
  });
  // The reply goes out before closeWindow because closing may end the process at once.
  d.on("close_window", [this, label](const JsonObject&, app::Respond respond) {
    Window* win = find(label);
    if (!win) return respond(app::Reply::failed("The window could not be found."));
    respond(app::Reply::success());
    closeWindow(*win);
  });
  d.onSync("open_new_window", [this](const JsonObject&) {
    auto created = createWindow();
    return created ? app::Reply::success() : app::Reply::failed("The window could not be created.");
  });
  // Any theme other than dark adds ql-light, whose CSS in run switches the window and menu bar
  // colours.
  d.onSync("window.setTheme", [this, label](const JsonObject& p) {
    Window* win = find(label);
    if (!win || !win->window) return app::Reply::failed("The window could not be found.");
    GtkStyleContext* style = gtk_widget_get_style_context(win->window);
    if (p.at("dark").asBool())
      gtk_style_context_remove_class(style, "ql-light");
    else
      gtk_style_context_add_class(style, "ql-light");
    return app::Reply::success();
  });
  d.onSync("is_debug_build", [](const JsonObject&) { return app::Reply::success(kDebugBuild); });
  d.onSync("updater_supported", [](const JsonObject&) { return app::Reply::success(updaterSupported()); });
  // Only https and mailto; the window is optional, so a link still opens after its window has
  // gone.
  d.onSync("open_external", [weak](const JsonObject& p) {
    const std::string& url = p.at("url").asString();
    if (!startsWith(url, "https:") && !startsWith(url, "mailto:"))
      return app::Reply::failed("Only https and mailto links can be opened.");
    auto win = weak.lock();
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(win && win->window ? GTK_WINDOW(win->window) : nullptr, url.c_str(),
                                GDK_CURRENT_TIME, &error)) {
      std::string message = error ? error->message : "The link could not be opened.";
      g_clear_error(&error);
      return app::Reply::failed(message);
    }
    return app::Reply::success();
  });
  d.onSync("process_identity", [](const JsonObject&) {
    const ProcessIdentity& id = processIdentity();
    JsonObject o;
    o.set("pid", static_cast<double>(id.pid));
    o.set("startedAt", id.startedAt);
    return app::Reply::success(JsonValue(std::move(o)));
  });
  // A non-integral pid is reported dead without a check: 12.5 casts to 12, 12.0 differs from 12.5,
  // so the result is false.
  d.onSync("pid_alive", [](const JsonObject& p) {
    double pid = p.at("pid").asNumber();
    bool integral = pid == static_cast<double>(static_cast<long long>(pid));
    return app::Reply::success(integral && pidAlive(static_cast<long long>(pid)));
  });
  d.onSync("test.menu", [this](const JsonObject& p) {
    std::string id = p.at("id").asString();
    if (!isMenuId(id)) return app::Reply::failed("Unknown menu item: " + id);
    // After the reply: quitting may end the process.
    postToMain([this, id] { menuChosen(id); });
    return app::Reply::success();
  });
}

// The window must be owned by a shared_ptr before registerMethods, which calls shared_from_this,
// and its session and dispatcher must exist by then. It is put in windows_ and QuitState before
// its page loads, so events and lookups during the load find it.
std::shared_ptr<Window> Host::createWindow() {
  const bool first = !mainCreated_;
  mainCreated_ = true;
  auto w = std::make_shared<Window>(*this, labels_.next(nowMs()));
  w->dispatcher = std::make_unique<app::Dispatcher>(options_.automation);
  w->session = std::make_unique<app::EditorSession>(w->label_, *store_, *w);
  registerMethods(*w);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The "::bridge" detail limits this handler to messages posted to the bridge handler registered
  // next.
  g_signal_connect(ucm, "script-message-with-reply-received::bridge", G_CALLBACK(onBridgeMessage), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bridge", nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                         "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the content manager from here on.
  g_object_unref(ucm);
  // Same colour as the dark window background in run's CSS.
  GdkRGBA background{0x0B / 255.0, 0x0F / 255.0, 0x14 / 255.0, 1.0};
  webkit_web_view_set_background_color(w->view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, kDebugBuild);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, kDebugBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(onDecidePolicy), w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->host_.closeWindow(*win);
                   }),
                   w.get());
  g_signal_connect(w->view, "drag-motion", G_CALLBACK(onDragMotion), w.get());
  g_signal_connect(w->view, "drag-leave", G_CALLBACK(onDragLeave), w.get());
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(onDragDrop), w.get());
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(onDragDataReceived), w.get());

  w->window = gtk_application_window_new(app_);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, kProductName);
  gtk_widget_set_name(w->window, w->label_.c_str());
  GdkGeometry hints{};
  hints.min_width = 900;
  // The first window needs at least 820 pixels of height, later windows 600; the minimum width is
  // always 900.
  hints.min_height = first ? 820 : 600;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(win, kDefaultWidth, kDefaultHeight);
  // A stored size is raised to the minimums, and a stored position is applied only when both
  // coordinates are present.
  if (auto g = windowState_->get(w->label_)) {
    gtk_window_set_default_size(win, std::max(g->width, 900), std::max(g->height, hints.min_height));
    if (g->x && g->y) gtk_window_move(win, *g->x, *g->y);
    if (g->maximized) gtk_window_maximize(win);
    if (g->fullscreen) gtk_window_fullscreen(win);
  }
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(win, accel);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), buildMenuBar(accel), FALSE, FALSE, 0);
  // The window keeps its own reference to the accelerator group, added above.
  g_object_unref(accel);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(onDeleteEvent), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(onConfigure), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(onConfigure), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(onDestroy), w.get());

  windows_[w->label_] = w;
  quit_.windowCreated(w->label_);
  // The first window names index.html; later windows load the root, which serveBundle maps to the
  // same file.
  webkit_web_view_load_uri(w->view, first ? "quillet://app/index.html" : "quillet://app/");
  // The folder named on the command line opens in the main window, whoever asked for it (the
  // application itself, or WebDriver in automation mode).
  if (first && options_.folder) w->session->open(*options_.folder, app::OpenSource::CommandLine);
  gtk_widget_show_all(w->window);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return w;
}

// Must run before the first view is created. Website data goes under the data directory's "web"
// folder, the scheme is marked secure and CORS-enabled, and remote control is allowed only in
// automation mode.
void Host::setUpContext() {
  std::string webData = joinPath(dataDir_, "web");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", webData.c_str(), "base-cache-directory", cacheDir_.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context_, "quillet", serveBundle, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillet");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillet");
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(onAutomationStarted), nullptr);
  }
}

int Host::run(const char* argv0) {
  processIdentity();  // the start time is taken now
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while running Quillet\n";
    return 1;
  }
  quillet_ui_register_resource();
  quillet_host_register_resource();
  // With --data-dir, data and config share the one folder and the cache goes in its "cache"
  // subfolder.
  if (options_.dataDir) {
    std::string dir = app::normaliseFolder(*options_.dataDir);
    dataDir_ = configDir_ = dir;
    cacheDir_ = joinPath(dir, "cache");
  } else {
    dataDir_ = joinPath(g_get_user_data_dir(), kAppId);
    configDir_ = joinPath(g_get_user_config_dir(), kAppId);
    cacheDir_ = joinPath(g_get_user_cache_dir(), kAppId);
  }
  // Only the data and config folders are created here, both private to the user.
  g_mkdir_with_parents(dataDir_.c_str(), 0700);
  g_mkdir_with_parents(configDir_.c_str(), 0700);
  store_ = std::make_unique<app::AppStore>(dataDir_);
  windowState_ = std::make_unique<app::WindowStateStore>(configDir_);
  windowState_->load();

  g_set_prgname("quillet");
  g_set_application_name(kProductName);
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource_at_scale(kIconResource, 256, 256, TRUE, nullptr)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  // Dark until the page says which theme it shows; then the menu bar follows it.
  gtk_css_provider_load_from_data(css,
                                  "window { background-color: #0B0F14; } menubar > menuitem { color: #C9D1D9; } "
                                  "window.ql-light { background-color: #F4F7FB; } "
                                  "window.ql-light menubar { background-color: #E8EDF4; } "
                                  "window.ql-light menubar > menuitem { color: #1F2937; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // NON_UNIQUE lets each launch run as its own process instead of handing off to one that is
  // already running.
  app_ = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
  // In automation mode no window opens on activation; the hold keeps the application running with
  // no windows until WebDriver creates them.
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication* application, gpointer) {
                     Host& host = *g_host;
                     host.setUpContext();
                     if (host.options_.automation) {
                       // WebDriver asks for the windows; the application waits for it.
                       g_application_hold(application);
                       host.held_ = true;
                       return;
                     }
                     host.createWindow();
                   }),
                   nullptr);
  // Only the program name is passed, so GApplication never sees the options this binary has
  // already parsed.
  char* args[] = {const_cast<char*>(argv0), nullptr};
  int status = g_application_run(G_APPLICATION(app_), 1, args);
  // Saves once more on a normal return; an exit through exitProcess never gets here.
  if (windowState_) windowState_->save();
  return status;
}

}  // namespace

// The static Host lives for the rest of the process, and g_host points at it before run starts
// GTK.
int runHost(const HostOptions& options, const char* argv0) {
  static Host host(options);
  g_host = &host;
  return host.run(argv0);
}

}  // namespace quillet::host

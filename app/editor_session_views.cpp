// The editor views' queries: the sidebar's filtered key rows and one key's detail panel, answered
// in windows and tagged with the catalog version they were computed at, so the page drops answers
// that an edit has overtaken.
#include <algorithm>
#include <chrono>

#include "app/editor_session.hpp"
#include "checks/repair.hpp"
#include "core/message.hpp"
#include "core/profile.hpp"
#include "core/text.hpp"

namespace quillet::app {
namespace {

inline constexpr size_t kViewCacheEntries = 4;
inline constexpr double kMaxWindow = 2000;

KeyFilters filtersFrom(const JsonObject& p) {
  KeyFilters f;
  const JsonValue* v = p.find("filters");
  if (!v || !v->isObject()) return f;
  const JsonObject& o = v->asObject();
  auto flag = [&](const char* name) {
    const JsonValue* b = o.find(name);
    return b && b->isBool() && b->asBool();
  };
  if (const JsonValue* q = o.find("query"); q && q->isString()) f.query = q->asString();
  f.showOnlyIssues = flag("showOnlyIssues");
  f.showOnlyUnused = flag("showOnlyUnused");
  f.showOnlyStale = flag("showOnlyStale");
  if (const JsonValue* l = o.find("localeFilter"); l && l->isString()) f.localeFilter = l->asString();
  return f;
}

JsonValue rowJson(const DisplayRow& r, size_t index, const Project& project) {
  JsonObject o;
  o.set("index", static_cast<double>(index));
  o.set("id", r.id);
  o.set("depth", static_cast<double>(r.depth));
  o.set("label", r.label);
  if (r.group) {
    o.set("group", true);
    o.set("groupId", r.groupId);
    o.set("keysInScope", static_cast<double>(r.keysInScope));
    o.set("collapsed", r.collapsed);
    if (!r.tooltip.empty()) o.set("tooltip", r.tooltip);
  } else {
    o.set("keyName", r.keyName);
    const LocaleFile* base = project.files.find(project.baseLocale);
    if (base && base->plurals && base->plurals->contains(r.keyName)) o.set("plural", true);
    if (isOpaque(project, r.keyName)) o.set("unsupported", true);
  }
  if (!r.severity.empty()) o.set("severity", r.severity);
  return JsonValue(std::move(o));
}

// What a refused branch edit tells the user.
std::string branchRefusal(const std::string& reason, bool adding) {
  if (reason == "no-such-branch") return "That branch is no longer in this message.";
  if (reason == "required-branch") return "ICU requires this branch.";
  if (reason == "escaped-text")
    return "This message uses ICU quote escapes (like '{'), which this view would lose. Edit it as raw ICU instead.";
  if (reason == "unrepresentable" && adding) return "That name can't be used in this message.";
  return "That text can't be saved — the message would stop reading as ICU.";
}

// The issue codes the panel repairs by rule, with the titles of the grid's matching fixes.
std::optional<std::string> fixTitleOf(std::string_view code) {
  if (code == "placeholder_mismatch" || code == "format_placeholder_mismatch") return "Fix placeholder mismatch";
  if (code == "malformed_placeholder") return "Fix malformed placeholder";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EditorSession::rowFixTitle(const Issue& issue) const {
  auto title = fixTitleOf(issue.code);
  if (!title || !state_.project) return std::nullopt;
  ProjectSettings settings = settings_;
  settings.format = state_.format;
  if (repairEdits(issue, *state_.project, settings).empty()) return std::nullopt;
  return title;
}

void EditorSession::betweenChecks(std::function<void()> fn) {
  if (checkRunning_) afterCheck_.push_back(std::move(fn));
  else fn();
}

const IssueIndex* EditorSession::readableIssues() const { return checkRunning_ ? nullptr : issues_.get(); }

void EditorSession::drawnWithoutIssuesUntilChecked(std::function<void()> fn) {
  // Before a project's first check pass has finished there is nothing to wait for: the tree and
  // the panel are drawn at once without issue marks, and drawn again when the issues arrive.
  if (checkRunning_ && !checkedOnce_) fn();
  else betweenChecks(std::move(fn));
}

std::vector<const Issue*> EditorSession::issuesOfKey(const std::string& key) {
  const IssueIndex* issues = readableIssues();
  if (!issues) return {};
  return issues->issuesOfKey(key);
}

const std::vector<DisplayRow>& EditorSession::viewRows(const KeyFilters& filters, bool nested,
                                                       const std::set<std::string>& collapsed) {
  const Project& project = *state_.project;
  const IssueIndex* issues = readableIssues();
  const uint64_t issuesVersion = issues ? issues->version() : 0;
  if (view_.catalogVersion != state_.catalogVersion) {
    view_.catalogVersion = state_.catalogVersion;
    // Typing changes values, not keys: the tree and the unfiltered row lists stay; only lists a
    // filter made (which may read values) are computed again.
    // Multi-origin rows also read where each key lives, which a reload may change: computed again.
    if (project.multiOrigin() || view_.treeKeys != project.allKeys || view_.localeCount != project.files.size()) {
      view_.tree = project.multiOrigin() ? std::vector<KeyTreeNode>{} : buildKeyTree(project.allKeys);
      view_.treeKeys = project.allKeys;
      view_.localeCount = project.files.size();
      view_.entries.clear();
    } else {
      std::erase_if(view_.entries, [](const ViewCache::Entry& e) { return e.filters.any(); });
    }
  }
  // Stamp issues are issues like the rest: they count for the issues filter and colour rows; the
  // keys in the verdicts map make the stale filter.
  if (view_.issuesVersion != issuesVersion || view_.stampIssues != stampIssues_.get()) {
    view_.issueKeys.clear();
    view_.staleKeys.clear();
    view_.severities.clear();
    // Asked of the index key by key: copying its whole list (hundreds of thousands of issues on a
    // large project) after every recheck held up typing.
    if (issues)
      for (const auto& [key, worst] : issues->keysWithIssues()) {
        view_.issueKeys.insert(*key);
        if (worst != "info") view_.severities.emplace(*key, std::string(worst));
      }
    for (const LoadIssue& li : state_.loadIssues) view_.issueKeys.insert(li.key);
    if (stampIssues_) {
      for (const Issue& i : stampIssues_->issues) {
        view_.issueKeys.insert(i.key);
        view_.severities.try_emplace(i.key, i.severity);
      }
      for (auto&& [key, locales] : stampIssues_->verdicts) view_.staleKeys.insert(key);
    }
    view_.issuesVersion = issuesVersion;
    view_.stampIssues = stampIssues_.get();
    view_.entries.clear();
  }
  if (view_.usageVersion != usageVersion_) {
    view_.usageVersion = usageVersion_;
    view_.entries.clear();
  }
  for (size_t i = 0; i < view_.entries.size(); ++i) {
    auto& e = view_.entries[i];
    if (e.filters == filters && e.nested == nested && e.collapsed == collapsed) {
      std::rotate(view_.entries.begin(), view_.entries.begin() + static_cast<std::ptrdiff_t>(i),
                  view_.entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return view_.entries.front().rows;
    }
  }
  FilterSources sources;
  sources.issueKeys = &view_.issueKeys;
  if (staleFilterEffective()) sources.stale = &view_.staleKeys;
  NameSet unused;
  if (scanner_ && scanner_->state().status == "ready") {
    unused.insert(scanner_->state().unused.begin(), scanner_->state().unused.end());
    sources.unused = &unused;
  }
  ViewCache::Entry e;
  e.filters = filters;
  e.nested = nested;
  e.collapsed = collapsed;
  // A query typed on from a cached one only narrows that list: the other filters are the same.
  const ViewCache::Entry* wider = nullptr;
  for (const auto& c : view_.entries) {
    KeyFilters others = c.filters;
    others.query = filters.query;
    if (others == filters && queryNarrows(c.filters.query, filters.query) &&
        (!wider || wider->visible.size() > c.visible.size()))
      wider = &c;
  }
  e.visible = wider ? narrowByQuery(project, wider->visible, filters.query) : visibleKeys(project, filters, sources);
  e.rows = displayRows(project, view_.tree, e.visible, nested, collapsed, &view_.severities);
  view_.entries.insert(view_.entries.begin(), std::move(e));
  if (view_.entries.size() > kViewCacheEntries) view_.entries.pop_back();
  return view_.entries.front().rows;
}

void EditorSession::registerViewMethods(Dispatcher& d) {
  // The add-key form runs the same operation the page could call itself, after the form's checks.
  Dispatcher* dispatcher = &d;
  auto needProject = [this]() -> std::optional<Reply> {
    if (!state_.project) return Reply::failed("No project is open.");
    return std::nullopt;
  };
  auto rowsParams = [](const JsonObject& p, bool& nested, std::set<std::string>& collapsed) {
    const JsonValue* g = p.find("grouping");
    nested = !(g && g->isString() && g->asString() == "flat");
    if (const JsonValue* c = p.find("collapsed"); c && c->isArray())
      for (const auto& id : c->asArray())
        if (id.isString()) collapsed.insert(id.asString());
  };

  // A view that reads the issue index, answered between check passes.
  // A view that reads the issue index, answered between check passes; the tree and the panel are
  // drawn before the first pass instead of waiting for it.
  auto readsIssues = [this, &d](std::string_view method, std::function<Reply(const JsonObject&)> fn,
                                bool drawnBeforeChecked = true) {
    d.on(method, [this, fn = std::move(fn), drawnBeforeChecked](const JsonObject& p, Respond respond) {
      auto answer = [fn, p, respond] {
        try {
          respond(fn(p));
        } catch (const std::exception& e) {
          respond(Reply::failed(e.what()));
        }
      };
      if (drawnBeforeChecked) drawnWithoutIssuesUntilChecked(std::move(answer));
      else betweenChecks(std::move(answer));
    });
  };

  readsIssues("view.rows", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    bool nested = true;
    std::set<std::string> collapsed;
    rowsParams(p, nested, collapsed);
    const KeyFilters filters = filtersFrom(p);
    // How long the filter and the tree rows took here (near zero when an earlier request with the
    // same filters computed them): the page's wait for a filtered tree is measured against it.
    const auto computeStart = std::chrono::steady_clock::now();
    const std::vector<DisplayRow>& rows = viewRows(filters, nested, collapsed);
    const double filterMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - computeStart).count();
    const auto& visible = view_.entries.front().visible;
    const double startD = std::max(0.0, p.at("start").asNumber());
    const size_t start = static_cast<size_t>(std::min(startD, static_cast<double>(rows.size())));
    const size_t count = static_cast<size_t>(std::clamp(p.at("count").asNumber(), 0.0, kMaxWindow));
    JsonArray out;
    for (size_t i = start; i < rows.size() && i < start + count; ++i)
      out.push_back(rowJson(rows[i], i, *state_.project));
    JsonObject o;
    o.set("version", static_cast<double>(state_.catalogVersion));
    o.set("issuesVersion", readableIssues() ? static_cast<double>(readableIssues()->version()) : 0.0);
    o.set("total", static_cast<double>(state_.project->allKeys.size()));
    o.set("visibleCount", static_cast<double>(visible.size()));
    o.set("rowCount", static_cast<double>(rows.size()));
    o.set("start", static_cast<double>(start));
    o.set("rows", JsonValue(std::move(out)));
    o.set("filterMs", filterMs);
    // With the stale filter on, an empty list says why when every stamped translation is current.
    const bool staleOn = filters.showOnlyStale && staleFilterEffective();
    o.set("staleEffective", staleFilterEffective());
    o.set("allConfirmed", staleOn && stampIssues_ && stampIssues_->verdicts.empty() &&
                              stampIssues_->counts.find("current") && *stampIssues_->counts.find("current") > 0);
    // Where the active key sits, and the first key row (the page makes it active when the active
    // key is gone from the list).
    JsonValue activeRow(nullptr);
    if (const JsonValue* a = p.find("activeKey"); a && a->isString())
      for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].group && rows[i].keyName == a->asString()) {
          activeRow = JsonValue(static_cast<double>(i));
          break;
        }
    o.set("activeRow", activeRow);
    const bool activeVisible = [&] {
      const JsonValue* a = p.find("activeKey");
      return a && a->isString() && std::find(visible.begin(), visible.end(), a->asString()) != visible.end();
    }();
    o.set("activeVisible", activeVisible);
    JsonValue first(nullptr);
    for (const DisplayRow& r : rows)
      if (!r.group) {
        first = JsonValue(r.keyName);
        break;
      }
    o.set("firstKey", first);
    // The groups that hold the row at the top of the viewport, outermost first: the page pins them
    // while their keys scroll under them.
    JsonArray sticky;
    if (const JsonValue* t = p.find("topRow"); t && t->isNumber() && t->asNumber() >= 0 && t->asNumber() < rows.size()) {
      size_t at = static_cast<size_t>(t->asNumber());
      int depth = rows[at].depth;
      std::vector<size_t> held;
      for (size_t i = at; i-- > 0 && depth > 0;)
        if (rows[i].group && rows[i].depth < depth) {
          held.push_back(i);
          depth = rows[i].depth;
        }
      for (auto it = held.rbegin(); it != held.rend(); ++it) sticky.push_back(rowJson(rows[*it], *it, *state_.project));
    }
    o.set("sticky", JsonValue(std::move(sticky)));
    return Reply::success(JsonValue(std::move(o)));
  });

  // The key row `step` rows of keys away from `key` (collapsed groups skipped, never past an end).
  readsIssues("view.neighbourKey", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    bool nested = true;
    std::set<std::string> collapsed;
    rowsParams(p, nested, collapsed);
    const std::vector<DisplayRow>& rows = viewRows(filtersFrom(p), nested, collapsed);
    std::vector<size_t> keyRows;
    size_t at = SIZE_MAX;
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].group) {
        if (rows[i].keyName == p.at("key").asString()) at = keyRows.size();
        keyRows.push_back(i);
      }
    JsonObject o;
    o.set("key", nullptr);
    if (at != SIZE_MAX) {
      const long long target = static_cast<long long>(at) + static_cast<long long>(p.at("step").asNumber());
      if (target >= 0 && target < static_cast<long long>(keyRows.size())) {
        o.set("key", rows[keyRows[static_cast<size_t>(target)]].keyName);
        o.set("row", static_cast<double>(keyRows[static_cast<size_t>(target)]));
      }
    }
    return Reply::success(JsonValue(std::move(o)));
  });

  readsIssues("view.keyPanel", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const std::string& key = p.at("key").asString();
    JsonObject o;
    if (!keyExists(*state_.project, key)) {
      o.set("key", key);
      o.set("exists", false);
      o.set("version", static_cast<double>(state_.catalogVersion));
      return Reply::success(JsonValue(std::move(o)));
    }
    const std::vector<StampCell> stamps = stampCellsOfKey(key);
    const bool ready = state_.stampsView.status == "ready" && state_.stampsView.stamps;
    LocaleWindow window;
    if (const JsonValue* s = p.find("start"); s && s->isNumber())
      window.start = static_cast<size_t>(std::clamp(s->asNumber(), 0.0, 1e9));
    if (const JsonValue* c = p.find("count"); c && c->isNumber())
      window.count = static_cast<size_t>(std::clamp(c->asNumber(), 0.0, kMaxWindow));
    JsonValue panel = keyPanel(*state_.project, state_.format, key, issuesOfKey(key), ready ? &stamps : nullptr, window);
    panel.asObject().set("exists", true);
    panel.asObject().set("version", static_cast<double>(state_.catalogVersion));
    panel.asObject().set("issuesVersion", readableIssues() ? static_cast<double>(readableIssues()->version()) : 0.0);
    return Reply::success(std::move(panel));
  });

  // What the workspace offers for this project's format: a plural tick in the add-key form, and the
  // code-generation button when the format generates code and the root holds its "l10n.yaml".
  d.onSync("view.projectInfo", [=, this](const JsonObject&) {
    if (auto r = needProject()) return *r;
    const FormatProfile& profile = profileFor(state_.format, state_.project->jsonDialect);
    JsonObject o;
    o.set("supportsNativePlural", profile.supportsNativePlural);
    o.set("flutterGen", profile.supportsFlutterGen && fs_.kind(joinPath(root_, "l10n.yaml")) == FileKind::File);
    return Reply::success(JsonValue(std::move(o)));
  });

  // The packages of a multi-origin project in package order (empty otherwise).
  d.onSync("view.packages", [=, this](const JsonObject&) {
    if (auto r = needProject()) return *r;
    JsonArray out;
    if (state_.project->multiOrigin())
      for (const std::string& origin : packageOrder(*state_.project)) {
        if (!state_.project->originPrefixes.contains(origin)) continue;
        JsonObject o;
        o.set("origin", origin);
        o.set("label", packageLabel(origin));
        out.push_back(JsonValue(std::move(o)));
      }
    return Reply::success(JsonValue(std::move(out)));
  });

  d.onSync("view.pluralForms", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    JsonObject o;
    o.set("info", pluralFormsInfo(*state_.project, state_.format, p.at("key").asString()));
    o.set("unsavedEdits", !state_.dirtyLocales.empty());
    return Reply::success(JsonValue(std::move(o)));
  });

  // An issue row's repair by rule, written as automatic fixes are (they carry a stamp, never make one).
  readsIssues("issues.fix", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    std::optional<std::string> quantity;
    if (const JsonValue* q = p.find("quantity"); q && q->isString()) quantity = q->asString();
    std::vector<VerifiedEdit> edits;
    for (const Issue* i : issuesOfKey(p.at("key").asString()))
      if (i->locale == p.at("locale").asString() && i->code == p.at("code").asString() && i->quantity == quantity &&
          fixTitleOf(i->code)) {
        ProjectSettings settings = settings_;
        settings.format = state_.format;
        edits = repairEdits(*i, *state_.project, settings);
        break;
      }
    for (const VerifiedEdit& e : edits) {
      if (e.quantity) updatePluralTranslation(state_, e.locale, e.key, *e.quantity, e.value, "autofix");
      else updateTranslation(state_, e.locale, e.key, e.value, "autofix");
    }
    if (!edits.empty()) edited();
    JsonObject o;
    o.set("fixed", static_cast<double>(edits.size()));
    return Reply::success(JsonValue(std::move(o)));
  }, false);

  // A selector key's branch cells: each edit rewrites the locale's whole message, or says why not.
  d.onSync("view.editBranch", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const std::string& key = p.at("key").asString();
    const std::string& locale = p.at("locale").asString();
    const std::string& op = p.at("op").asString();
    const std::string& branch = p.at("branch").asString();
    if (op != "set" && op != "add") return Reply::failure("BAD_PARAMS", "op is set or add");
    const LocaleFile* file = state_.project->files.find(locale);
    const std::string* text = file ? file->entries.find(key) : nullptr;
    JsonObject o;
    o.set("refusal", nullptr);
    if (!text) {
      o.set("refusal", branchRefusal("no-such-branch", op == "add"));
    } else if (!(op == "add" && branch.empty())) {
      const IcuOptions icu = icuOptionsForFormat(state_.format, state_.project->arbUseEscaping);
      const JsonValue* t = p.find("text");
      const std::string newText = t && t->isString() ? t->asString() : std::string();
      SelectEdit edit = op == "set" ? setBranchText(*text, branch, newText, icu) : addBranch(*text, branch, icu);
      if (!edit.ok) o.set("refusal", branchRefusal(edit.reason, op == "add"));
      else if (edit.changed) {
        updateTranslation(state_, locale, key, edit.value);
        edited();
      }
    }
    o.set("version", static_cast<double>(state_.catalogVersion));
    return Reply::success(JsonValue(std::move(o)));
  });

  // The add-key form: its checks, then the operation; the error text comes back for the form.
  d.onSync("view.addKey", [=, this](const JsonObject& p) {
    if (auto r = needProject()) return *r;
    const std::string name(trimJs(p.at("name").asString()));
    std::optional<std::string> origin;
    if (const JsonValue* o = p.find("origin"); o && o->isString()) origin = o->asString();
    JsonObject o;
    o.set("error", nullptr);
    if (auto problem = addKeyProblem(*state_.project, state_.format, state_.detectedProjectType, name, origin)) {
      o.set("error", *problem);
      return Reply::success(JsonValue(std::move(o)));
    }
    JsonObject add;
    add.set("key", name);
    if (origin) add.set("origin", *origin);
    if (const JsonValue* pl = p.find("plural"); pl && pl->isBool()) add.set("plural", pl->asBool());
    JsonObject request;
    request.set("id", 0.0);
    request.set("method", "catalog.addKey");
    request.set("params", JsonValue(std::move(add)));
    std::optional<Reply> reply;
    dispatcher->dispatchValue(JsonValue(std::move(request)), [&](Reply r) { reply = std::move(r); });
    if (!reply || !reply->ok) {
      o.set("error", reply ? reply->message : std::string("Could not add the key."));
      return Reply::success(JsonValue(std::move(o)));
    }
    const JsonValue* refusal = reply->result.asObject().find("refusal");
    if (refusal && refusal->isString()) o.set("error", refusal->asString());
    const std::string merged = state_.project->multiOrigin() && origin
                                   ? state_.project->originPrefixes.at(*origin) + name
                                   : name;
    if (!refusal || !refusal->isString()) {
      o.set("key", merged);
      state_.activeKey = merged;
    }
    o.set("version", static_cast<double>(state_.catalogVersion));
    return Reply::success(JsonValue(std::move(o)));
  });
}

}  // namespace quillet::app

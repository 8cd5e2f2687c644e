/*
 * Looks up request methods and events in the protocol tables and turns each request into exactly
 * one reply. dispatch enforces the size limit and parses the JSON. dispatchValue then checks the
 * request shape, the method name, automation permission and each declared param against its spec
 * before calling the registered handler. Every path answers through a wrapper that keeps only the
 * first answer and swallows exceptions thrown by the caller's respond.
 */
#include "app/protocol.hpp"

#include <memory>
#include <stdexcept>

namespace quillet::app {

const MethodSpec* findMethod(std::string_view name) {
  for (const auto& m : kMethods)
    if (m.name == name) return &m;
  return nullptr;
}

bool isEvent(std::string_view name) {
  for (auto e : kEvents)
    if (e == name) return true;
  return false;
}

JsonValue Reply::toJson() const {
  JsonObject o;
  o.set("ok", ok);
  if (ok) {
    o.set("result", result);
  } else {
    o.set("code", code);
    o.set("message", message);
  }
  return JsonValue(std::move(o));
}

std::string replyText(const Reply& reply) { return writeJson(reply.toJson()); }

void Dispatcher::on(std::string_view method, Handler handler) {
  if (!findMethod(method)) throw std::logic_error("not a protocol method: " + std::string(method));
  // Registering the same method twice replaces the earlier handler.
  handlers_.insert_or_assign(std::string(method), std::move(handler));
}

void Dispatcher::onSync(std::string_view method, std::function<Reply(const JsonObject& params)> handler) {
  // An exception thrown by h passes through this wrapper into dispatchValue's catch, which answers
  // FAILED.
  on(method, [h = std::move(handler)](const JsonObject& params, Respond respond) { respond(h(params)); });
}

namespace {

const char* typeName(ParamType t) {
  switch (t) {
    case ParamType::String: return "a string";
    case ParamType::Number: return "a number";
    case ParamType::Boolean: return "true or false";
    case ParamType::Object: return "an object";
    case ParamType::Array: return "a list";
  }
  return "a value";
}

bool hasType(const JsonValue& v, ParamType t) {
  switch (t) {
    case ParamType::String: return v.isString();
    case ParamType::Number: return v.isNumber();
    case ParamType::Boolean: return v.isBool();
    case ParamType::Object: return v.isObject();
    case ParamType::Array: return v.isArray();
  }
  return false;
}

}  // namespace

void Dispatcher::dispatch(std::string_view request, Respond respond) const {
  if (request.size() > kMaxRequestBytes) {
    respond(Reply::failure("TOO_LARGE", "The request is larger than 1 MiB."));
    return;
  }
  JsonValue parsed;
  try {
    parsed = readJson(request);
  } catch (const std::exception& e) {
    respond(Reply::failure("BAD_PARAMS", std::string("The request is not valid JSON: ") + e.what()));
    return;
  }
  dispatchValue(parsed, std::move(respond));
}

void Dispatcher::dispatchValue(const JsonValue& request, Respond respond) const {
  // The handler may answer later; make sure the page gets one answer only, whatever happens.
  auto answered = std::make_shared<bool>(false);
  // Copies of `once` share one heap flag, so a handler that copies Respond and answers from
  // several places still produces a single reply.
  Respond once = [answered, respond = std::move(respond)](Reply reply) {
    if (*answered) return;
    *answered = true;
    try {
      respond(std::move(reply));
    } catch (...) {
    }
  };
  if (!request.isObject()) {
    once(Reply::failure("BAD_PARAMS", "The request must be an object."));
    return;
  }
  const JsonValue* method = request.asObject().find("method");
  if (!method || !method->isString()) {
    once(Reply::failure("BAD_PARAMS", "The request has no method name."));
    return;
  }
  const std::string& name = method->asString();
  const MethodSpec* spec = findMethod(name);
  auto handler = handlers_.find(name);
  // A method must be both listed in kMethods and registered through on; either gap answers
  // UNKNOWN_METHOD.
  if (!spec || handler == handlers_.end()) {
    once(Reply::failure("UNKNOWN_METHOD", "Unknown method: " + name));
    return;
  }
  if (spec->automationOnly && !automation_) {
    once(Reply::failure("NOT_ALLOWED", name + " is only available in automation mode."));
    return;
  }
  // Absent or null params are validated as an empty object; kEmpty is static, so the pointer stays
  // valid for the handler call below.
  static const JsonObject kEmpty;
  const JsonObject* params = &kEmpty;
  if (const JsonValue* p = request.asObject().find("params"); p && !p->isNull()) {
    if (!p->isObject()) {
      once(Reply::failure("BAD_PARAMS", "params must be an object."));
      return;
    }
    params = &p->asObject();
  }
  for (size_t i = 0; i < spec->paramCount(); ++i) {
    const ParamSpec& ps = spec->params[i];
    const JsonValue* v = params->find(ps.name);
    // For example, opt("limit", Number) passes when absent or null and fails on "5" with "limit
    // must be a number or null.". req("key") fails when absent and also when null, with "key must
    // be a string.".
    bool fine = v ? hasType(*v, ps.type) || (v->isNull() && ps.nullable) : ps.optional;
    if (!fine) {
      once(Reply::failure("BAD_PARAMS", std::string(ps.name) + " must be " + typeName(ps.type) +
                                            (ps.nullable ? " or null." : ".")));
      return;
    }
  }
  try {
    // If the handler answered before throwing, the FAILED reply from the catch below is dropped by
    // once.
    handler->second(*params, once);
  } catch (const std::exception& e) {
    once(Reply::failed(e.what()));
  } catch (...) {
    once(Reply::failed("Unexpected failure."));
  }
}

}  // namespace quillet::app

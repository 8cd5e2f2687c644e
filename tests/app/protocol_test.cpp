/*
 * Exercises the request dispatcher against its fixed method table. A request goes in as JSON text
 * through dispatch, and the answer comes back through a callback that each test counts and
 * inspects. Handlers are bound by name, either with onSync, which returns a Reply, or with on,
 * which receives a Respond it may call later. The cases fix which refusal code each bad request
 * gets, how a thrown exception becomes FAILED, and that a request reaches the page at most once.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/protocol.hpp"

namespace quillet::app {
namespace {

// Holds the last Reply handed to the answer callback and how many times that callback fired, so a
// test can tell answered once from not yet answered or answered twice.
struct Call {
  Reply reply;
  int answers = 0;
};

Call run(const Dispatcher& d, std::string_view request) {
  Call c;
  d.dispatch(request, [&](Reply r) {
    c.reply = std::move(r);
    ++c.answers;
  });
  return c;
}

// The automation flag goes to the Dispatcher constructor. With false, automation-only methods such
// as test.menu are refused with NOT_ALLOWED; with true, their handler runs.
Dispatcher withHandlers(bool automation = false) {
  Dispatcher d(automation);
  d.onSync("is_debug_build", [](const JsonObject&) { return Reply::success(true); });
  d.onSync("recent.remove",
           [](const JsonObject& p) { return Reply::success(JsonValue("removed " + p.at("folderPath").asString())); });
  // A pid of 7.5 still passes validation as a number, and the comparison gives false. The string
  // "42" is refused before this handler runs.
  d.onSync("pid_alive", [](const JsonObject& p) { return Reply::success(p.at("pid").asNumber() == 42); });
  d.onSync("test.menu", [](const JsonObject& p) { return Reply::success(p.at("id")); });
  d.onSync("window.setTheme", [](const JsonObject& p) { return Reply::success(p.at("dark")); });
  // Always throws, so the dispatcher answers FAILED with the exception text as its message.
  d.onSync("project.close", [](const JsonObject&) -> Reply { throw std::runtime_error("disk on fire"); });
  return d;
}

// insert(...).second is false on a repeated name. Events are checked for repeats by comparing the
// set's size with the array's length.
TEST(Protocol, TableNamesAreUniqueAndEventsKnown) {
  std::set<std::string_view> names;
  for (const auto& m : kMethods) EXPECT_TRUE(names.insert(m.name).second) << m.name;
  std::set<std::string_view> events(std::begin(kEvents), std::end(kEvents));
  EXPECT_EQ(events.size(), std::size(kEvents));
  EXPECT_TRUE(isEvent("quit-requested"));
  EXPECT_FALSE(isEvent("quit"));
  EXPECT_EQ(findMethod("nope"), nullptr);
  ASSERT_NE(findMethod("test.menu"), nullptr);
  EXPECT_TRUE(findMethod("test.menu")->automationOnly);
}

// A name absent from kMethods fails at registration, not later at dispatch.
TEST(Protocol, RegisteringANameOutsideTheTableIsAProgrammingError) {
  Dispatcher d;
  EXPECT_THROW(d.onSync("fs.readFile", [](const JsonObject&) { return Reply::success(); }), std::logic_error);
}

// Each case gives a raw request, whether it succeeds, and either the result written as JSON or the
// error code. Absent, empty or null params all mean no parameters, and an unknown extra parameter
// is tolerated. Array or string params, a missing or wrongly typed parameter, unparsable text, and
// a top level that is not an object all give BAD_PARAMS.
TEST(Protocol, RequestsAreValidatedBeforeTheHandlerRuns) {
  struct Case {
    const char* request;
    bool ok;
    const char* codeOrResult;
  };
  const Case cases[] = {
      {R"({"id":1,"method":"is_debug_build"})", true, "true"},
      {R"({"id":1,"method":"is_debug_build","params":{}})", true, "true"},
      {R"({"id":1,"method":"is_debug_build","params":null})", true, "true"},
      {R"({"id":1,"method":"recent.remove","params":{"folderPath":"/p","extra":[1]}})", true, "\"removed /p\""},
      {R"({"id":1,"method":"pid_alive","params":{"pid":42}})", true, "true"},
      {R"({"id":1,"method":"pid_alive","params":{"pid":7.5}})", true, "false"},
      {R"({"id":1,"method":"nope"})", false, "UNKNOWN_METHOD"},
      {R"({"id":1,"method":"session.hello"})", false, "UNKNOWN_METHOD"},  // listed but not served here
      {R"({"id":1,"method":"__proto__"})", false, "UNKNOWN_METHOD"},
      {R"({"id":1})", false, "BAD_PARAMS"},
      {R"({"id":1,"method":3})", false, "BAD_PARAMS"},
      {R"([1,2])", false, "BAD_PARAMS"},
      {R"({"method":"is_debug_build",)", false, "BAD_PARAMS"},
      {R"({"id":1,"method":"is_debug_build","params":[]})", false, "BAD_PARAMS"},
      {R"({"id":1,"method":"is_debug_build","params":"x"})", false, "BAD_PARAMS"},
      {R"({"id":1,"method":"recent.remove"})", false, "BAD_PARAMS"},
      {R"({"id":1,"method":"recent.remove","params":{"folderPath":7}})", false, "BAD_PARAMS"},
      {R"({"id":1,"method":"pid_alive","params":{"pid":"42"}})", false, "BAD_PARAMS"},
      {R"({"id":1,"method":"window.setTheme","params":{"dark":false}})", true, "false"},
      {R"({"id":1,"method":"window.setTheme","params":{"dark":"yes"}})", false, "BAD_PARAMS"},
      {R"({"id":1,"method":"window.setTheme","params":{"dark":1}})", false, "BAD_PARAMS"},
      {R"({"id":1,"method":"test.menu","params":{"id":"about"}})", false, "NOT_ALLOWED"},
      {R"({"id":1,"method":"project.close"})", false, "FAILED"},
  };
  Dispatcher d = withHandlers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Call call = run(d, c.request);
    // Whether the request succeeds or is refused, the callback must fire exactly once.
    EXPECT_EQ(call.answers, 1);
    EXPECT_EQ(call.reply.ok, c.ok);
    if (c.ok)
      EXPECT_EQ(writeJson(call.reply.result), c.codeOrResult);
    else
      EXPECT_EQ(call.reply.code, c.codeOrResult);
  }
}

TEST(Protocol, HandlerFailureCarriesItsMessage) {
  Call call = run(withHandlers(), R"({"id":1,"method":"project.close"})");
  // replyText pretty-prints with two-space indentation, in the key order ok, code, message.
  EXPECT_EQ(replyText(call.reply), "{\n  \"ok\": false,\n  \"code\": \"FAILED\",\n  \"message\": \"disk on fire\"\n}");
}

TEST(Protocol, AutomationOnlyMethodRunsInAutomationMode) {
  Call call = run(withHandlers(true), R"({"id":1,"method":"test.menu","params":{"id":"about"}})");
  ASSERT_TRUE(call.reply.ok) << call.reply.message;
  EXPECT_EQ(call.reply.result, JsonValue("about"));
  // A successful reply serialises to ok and result only, with no code or message keys.
  EXPECT_EQ(writeJson(call.reply.toJson()), "{\n  \"ok\": true,\n  \"result\": \"about\"\n}");
}

TEST(Protocol, OversizedRequestIsRefusedUnread) {
  Dispatcher d = withHandlers();
  // The filler alone is kMaxRequestBytes long, so the whole request is over the limit.
  std::string filler(kMaxRequestBytes, 'x');
  std::string big = R"({"id":1,"method":"recent.remove","params":{"folderPath":")" + filler + "\"}}";
  Call call = run(d, big);
  EXPECT_EQ(call.reply.code, "TOO_LARGE");
  // Just under the limit is read normally.
  std::string fits = R"({"id":1,"method":"recent.remove","params":{"folderPath":"")" + std::string("}}");
  // fits ends with the empty folderPath's two quotes and }}, so size() - 3 lies inside the string
  // value. The padding keeps the JSON valid and makes the total exactly kMaxRequestBytes, which
  // must still be accepted.
  fits.insert(fits.size() - 3, std::string(kMaxRequestBytes - fits.size(), 'y'));
  ASSERT_EQ(fits.size(), kMaxRequestBytes);
  EXPECT_TRUE(run(d, fits).reply.ok);
}

// A handler bound with on can keep its Respond and answer after dispatch returns. Nothing is sent
// until it does; its first call reaches the page and a second call is dropped.
TEST(Protocol, LateAnswerAndDoubleAnswerReachThePageOnce) {
  Dispatcher d;
  Respond kept;
  d.on("open_new_window", [&](const JsonObject&, Respond r) { kept = r; });
  Call call = run(d, R"({"id":1,"method":"open_new_window"})");
  EXPECT_EQ(call.answers, 0);
  ASSERT_TRUE(kept);
  kept(Reply::success());
  kept(Reply::failed("again"));
  EXPECT_EQ(call.answers, 1);
  EXPECT_TRUE(call.reply.ok);

  // A handler that answers and then throws still answers once, with its first answer.
  d.on("close_window", [](const JsonObject&, Respond r) {
    r(Reply::success(1));
    throw std::runtime_error("late");
  });
  Call second = run(d, R"({"id":2,"method":"close_window"})");
  EXPECT_EQ(second.answers, 1);
  EXPECT_TRUE(second.reply.ok);
}

}  // namespace
}  // namespace quillet::app

/*
 * Tests PageCallRouter. It takes a call from a page, checks it against the app's capability grants
 * and the caller's origin, then sends commands to the dispatcher over table_ and page operations
 * to the lookup over operations_. Every refusal or unknown name is answered through the call's
 * responder, and the fixture runs the main thread until an answer arrives. The grants cover the
 * main window, three operations and https URLs.
 */
#include "bridge/page_call_router.h"

#include <gtest/gtest.h>

#include <map>

#include "bridge/dispatch.h"
#include "bridge/event_operations.h"
#include "support/fake_app.h"

namespace velmora::bridge {
namespace {

using testing::AnswerLog;
using testing::FakeApp;

boost::asio::awaitable<void> answers_null(CommandRequest& request) {
  request.resolve(nullptr);
  co_return;
}

class PageCallRouterTest : public ::testing::Test {
 protected:
  // table_ and operations_ are declared before router_, so both exist when router_ is built around
  // lambdas that read them. operations_ is filled afterwards, which works because it is searched
  // only when a call arrives.
  PageCallRouterTest()
      : table_(CommandTable().with("share_stop", answers_null)),
        router_(app_, [this](shell::CommandCall& call) { return dispatch_command_with(call, table_); },
                [this](std::string_view name) -> const shell::PageOperation* {
                  const auto it = operations_.find(std::string(name));
                  return it == operations_.end() ? nullptr : &it->second;
                }) {
    app_.context_data.capability.windows = {"main"};
    app_.context_data.capability.operations = {"event:emit", "app:version", "opener:open_url"};
    app_.context_data.capability.url_scope = {"https://*"};
    operations_["event:emit"] = emit_event_operation();
    // Registered but not granted, so a call to it must be refused before this body can answer.
    operations_["global-shortcut:unregister_all"] = [](shell::AppHandle&, const nlohmann::json&,
                                                       const shell::Responder& responder) {
      responder.resolve("must never run");
    };
    operations_["opener:open_url"] = [this](shell::AppHandle&, const nlohmann::json& args,
                                            const shell::Responder& responder) {
      opened_on_ = std::this_thread::get_id();
      responder.resolve(args["url"]);
    };
  }

  // Routes one call from the main thread and runs the main thread until it is answered.
  AnswerLog::Answer call(std::string name, std::string args_json = "{}",
                         std::string origin = "vlm://app") {
    AnswerLog answers;
    router_.route(PageCall{std::move(name), std::move(args_json), "main", std::move(origin),
                           answers.responder()});
    EXPECT_TRUE(app_.run_main_until([&] { return answers.count() > 0; }));
    // The answer is already in the log, so no wait is needed. A missing answer gives an empty
    // Answer after the failed expectation.
    auto answer = answers.wait(std::chrono::milliseconds(0));
    return answer.value_or(AnswerLog::Answer{});
  }

  FakeApp app_;
  CommandTable table_;
  std::map<std::string, shell::PageOperation> operations_;
  PageCallRouter router_;
  std::thread::id opened_on_;
};

TEST_F(PageCallRouterTest, UnknownNamesAreAnsweredWithTheNameAsSent) {
  for (const std::string name : {"share_stop ", "Share_stop", "share_sto", "check_update", "x", ""}) {
    const auto answer = call(name);
    EXPECT_FALSE(answer.is_ok);
    // A name one byte off, a command outside table_ and the empty name are all answered as not
    // found, with the name exactly as sent.
    EXPECT_EQ(answer.value, "Command " + name + " not found");
  }
  EXPECT_TRUE(call("share_stop").is_ok);
  // A name of two megabytes is not repeated whole.
  const auto answer = call(std::string(2 * 1024 * 1024, 'y'));
  // 2 * 1024 * 1024 is 2097152 bytes. The answer keeps the first 200 bytes, an ellipsis and the
  // full length.
  EXPECT_EQ(answer.value, "Command " + std::string(200, 'y') + "\u2026 (2097152 bytes) not found");
}

TEST_F(PageCallRouterTest, CommandsAreForTheApplicationsOwnContentOnly) {
  const auto answer = call("share_stop", "{}", "https://example.com");
  EXPECT_FALSE(answer.is_ok);
  EXPECT_EQ(answer.value, "command share_stop is not allowed for content from https://example.com");
}

TEST_F(PageCallRouterTest, PageOperationsRunOnTheMainThreadAfterTheCheck) {
  const auto opened = call("opener:open_url", R"({"url":"https://example.com/"})");
  EXPECT_TRUE(opened.is_ok);
  EXPECT_EQ(opened.value, "https://example.com/");
  // The operation body recorded the test thread, which is the one running the main loop.
  EXPECT_EQ(opened_on_, std::this_thread::get_id());

  const auto refused = call("opener:open_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_EQ(refused.value, "url file:///etc/passwd is outside the scope of opener:open_url");

  // Registered, but not granted.
  const auto unregister_all = call("global-shortcut:unregister_all");
  EXPECT_FALSE(unregister_all.is_ok);
  EXPECT_EQ(unregister_all.value, "global-shortcut:unregister_all is not allowed");

  // Granted, but offered by nobody.
  EXPECT_EQ(call("app:version").value, "Command app:version not found");

  const auto remote = call("event:emit", R"({"event":"x"})", "https://example.com");
  EXPECT_EQ(remote.value, "event:emit is not allowed for content from https://example.com");
}

TEST_F(PageCallRouterTest, BadArgumentsOfPageOperationsAreAnswered) {
  // The text {"event": ends after nine characters, which is where the malformed-JSON error points.
  // A thousand opening brackets exceed the parser's depth limit.
  EXPECT_EQ(call("event:emit", R"({"event":)").value,
            "invalid args for `event:emit`: malformed JSON at line 1 column 9");
  EXPECT_EQ(call("event:emit", R"({"event":"x","payload":)" + std::string(1000, '[')).value,
            "invalid args for `event:emit`: recursion limit exceeded");
  EXPECT_EQ(call("event:emit", R"({"payload":1})").value, "event:emit needs an event name");
}

TEST_F(PageCallRouterTest, EmittedEventsGoToTheWebViews) {
  const auto answer = call("event:emit", R"({"event":"share-ended","payload":{"n":1}})");
  EXPECT_TRUE(answer.is_ok);
  EXPECT_EQ(answer.value, nullptr);
  // The answer comes first; the event reaches app_.emitted only after more main-thread turns.
  ASSERT_TRUE(app_.run_main_until([&] { return !app_.emitted.empty(); }));
  EXPECT_EQ(app_.emitted.front().first, "share-ended");
  EXPECT_EQ(app_.emitted.front().second, (nlohmann::json{{"n", 1}}));
}

}  // namespace
}  // namespace velmora::bridge

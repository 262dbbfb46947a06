/*
 * Tests how command arguments are read. parse_args_json is checked for how it parses text and
 * words its errors. CommandRequest is checked for the messages it gives when a named argument or a
 * shared state is missing or of the wrong type, and for how large arguments are read and quoted in
 * errors. A last test checks that answering a Responder twice ends the process. Requests are built
 * over a FakeApp and an AnswerLog responder owned by the fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/args_json.h"
#include "bridge/command_request.h"
#include "bridge/value_readers.h"
#include "share/share_state.h"
#include "share/start_args.h"
#include "support/fake_app.h"
#include "updater/pending_update.h"

namespace velmora::bridge {
namespace {

using testing::AnswerLog;
using testing::FakeApp;

// The text a request's argument reading fails with, or "" when it succeeds.
template <class Read>
std::string failure_of(Read&& read) {
  // Only CommandArgError is caught; any other exception escapes and fails the test, while a read
  // that succeeds returns "".
  try {
    read();
  } catch (const CommandArgError& error) {
    return error.what();
  }
  return "";
}

// Makes depth levels of empty nested arrays: depth 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ArgsJsonTest, ObjectsKeepEveryKeyInTheOrderOfTheText) {
  // The duplicate "b" is kept twice, in text order, rather than merged, while lookups by key still
  // reach nested values.
  const ParsedArgs parsed = parse_args_json(R"({"b":1,"a":{"x":[1,{"y":2}]},"b":3})");
  ASSERT_TRUE(parsed.value.has_value()) << parsed.error;
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.value->get_ref<const ArgsJson::object_t&>()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ((*parsed.value)["a"]["x"][1]["y"], 2);
}

TEST(ArgsJsonTest, BadTextIsRefusedWithItsCause) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\"a\":", "malformed JSON at line 1 column 5"},
      {"{\"a\":1}\n x", "malformed JSON at line 2 column 2"},
      {"{'a':1}", "malformed JSON at line 1 column 2"},
      {"", "malformed JSON at line 1 column 0"},
      {"\"\xff\"", "malformed JSON at line 1 column 2"},
      // Half of a UTF-16 pair, as JavaScript's JSON.stringify writes a lone one.
      {R"({"a":"x\ud800"})",
       "a lone surrogate \\ud800 in a string (half of a UTF-16 pair, not a character) at line 1 "
       "column 14"},
      {R"({"a":"\udc01y"})",
       "a lone surrogate \\udc01 in a string (half of a UTF-16 pair, not a character) at line 1 "
       "column 12"},
      {R"({"a":"\ud800\u0041"})",
       "a lone surrogate \\ud800 in a string (half of a UTF-16 pair, not a character) at line 1 "
       "column 18"},
      {nested_arrays(kMaxArgsDepth + 1), "recursion limit exceeded"},
      {std::string(10'000'000, '['), "recursion limit exceeded"},
  };
  // Texts are cut to 40 characters in failure messages so the ten-million-bracket case stays
  // readable.
  for (const Case& c : cases) {
    const ParsedArgs parsed = parse_args_json(c.text);
    EXPECT_FALSE(parsed.value.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error, c.error) << c.text.substr(0, 40);
  }
  // Nesting of exactly kMaxArgsDepth is accepted and one more level is refused, so the limit
  // itself is allowed.
  EXPECT_TRUE(parse_args_json(nested_arrays(kMaxArgsDepth)).value.has_value());
}

class RequestArgsTest : public ::testing::Test {
 protected:
  // Each request answers through the fixture's AnswerLog and sees the fixture's FakeApp, both of
  // which outlive the request.
  CommandRequest request(std::string name, std::string args_json) {
    return CommandRequest(shell::CommandCall{std::move(name), std::move(args_json), answers_.responder(), &app_});
  }

  FakeApp app_;
  AnswerLog answers_;
};

TEST_F(RequestArgsTest, MissingKeysAndWrongTypesGiveTheShellTexts) {
  struct Case {
    std::string args_json;
    std::string failure;
  };
  // Keys are case-sensitive, and null args read as a missing key while a top-level array is a type
  // error. Malformed or too-deep args text surfaces only when the argument is read, wrapped in the
  // command's invalid-args message.
  const Case cases[] = {
      {R"({"endpoint":"http://127.0.0.1:9/x"})", ""},
      {"{}", "command check_update missing required key endpoint"},
      {"null", "command check_update missing required key endpoint"},
      {R"({"Endpoint":"x"})", "command check_update missing required key endpoint"},
      {R"({"endpoint":null})",
       "invalid args `endpoint` for command `check_update`: invalid type: null, expected a string"},
      {R"({"endpoint":["x"]})",
       "invalid args `endpoint` for command `check_update`: invalid type: sequence, expected a string"},
      {R"({"endpoint":{"x":1}})",
       "invalid args `endpoint` for command `check_update`: invalid type: map, expected a string"},
      {R"({"endpoint":true})",
       "invalid args `endpoint` for command `check_update`: invalid type: boolean `true`, expected a string"},
      {R"(["x"])",
       "invalid args `endpoint` for command `check_update`: invalid type: sequence, expected a map"},
      {R"({"endpoint":"x")",
       "invalid args `endpoint` for command `check_update`: malformed JSON at line 1 column 15"},
      {"[" + nested_arrays(500) + "]",
       "invalid args `endpoint` for command `check_update`: recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    CommandRequest r = request("check_update", c.args_json);
    EXPECT_EQ(failure_of([&] { r.arg("endpoint", read_string); }), c.failure) << c.args_json;
  }
}

TEST_F(RequestArgsTest, AMissingSharedStateIsAMissingKey) {
  // A missing managed state is reported as a missing key named after the state. The same request
  // then finds the state once it is managed, so the lookup happens at each call.
  CommandRequest r = request("share_stop", "{}");
  EXPECT_EQ(failure_of([&] { r.state<share::ShareState>("state"); }),
            "command share_stop missing required key state");
  app_.state_data.manage(std::make_shared<share::ShareState>());
  EXPECT_NE(r.state<share::ShareState>("state"), nullptr);
}

// A 30 MiB string is read whole. Under an unknown key of StartArgs it is skipped, so the answer is
// the missing url field. A three-million-element array where a string belongs is refused as a
// sequence.
TEST_F(RequestArgsTest, AThirtyMegabyteArgumentIsReadOnTheWorkerSide) {
  const std::string blob(30 * 1024 * 1024, 'x');
  {
    CommandRequest r = request("check_update", R"({"endpoint":")" + blob + R"("})");
    EXPECT_EQ(r.arg("endpoint", read_string).size(), blob.size());
  }
  {
    // Under an unknown key of StartArgs it is skipped, and the missing field is the answer.
    CommandRequest r = request("share_start", R"({"args":{"junk":")" + blob + R"("}})");
    EXPECT_EQ(failure_of([&] { r.arg("args", share::read_start_args); }),
              "invalid args `args` for command `share_start`: missing field `url`");
  }
  {
    // A large array of numbers where a text belongs.
    std::string numbers = "[";
    for (int i = 0; i < 3'000'000; ++i) numbers += "12345678,";
    numbers += "0]";
    CommandRequest r = request("check_update", R"({"endpoint":)" + numbers + "}");
    EXPECT_EQ(failure_of([&] { r.arg("endpoint", read_string); }),
              "invalid args `endpoint` for command `check_update`: invalid type: sequence, expected a string");
  }
}

TEST_F(RequestArgsTest, AHugeValueIsQuotedOnlyInPart) {
  // The 2 MiB value (2 * 1024 * 1024 = 2097152 bytes) is quoted as its first 200 characters, an
  // ellipsis and its size, which keeps the whole message under 400 characters.
  const std::string blob(2 * 1024 * 1024, 'x');
  CommandRequest r = request("share_start", R"({"args":{"fps":")" + blob + R"("}})");
  const std::string failure = failure_of([&] { r.arg("args", share::read_start_args); });
  EXPECT_LT(failure.size(), 400U) << failure.substr(0, 400);
  EXPECT_NE(failure.find("\"" + std::string(200, 'x') + "\u2026 (2097152 bytes)\""),
            std::string::npos)
      << failure.substr(0, 400);
}

TEST_F(RequestArgsTest, StartArgsFailuresNameTheKeyArgs) {
  // With url and token present, source is the field reported as missing.
  CommandRequest r = request("share_start", R"({"args":{"url":"ws://127.0.0.1:7880","token":"t"}})");
  EXPECT_EQ(failure_of([&] { r.arg("args", share::read_start_args); }),
            "invalid args `args` for command `share_start`: missing field `source`");
}

// After one resolve, any further resolve or reject aborts with "resolver consumed". Each death
// runs in a child process, so the log here still holds exactly one answer.
TEST(ResponderDeathTest, ASecondAnswerEndsTheProcess) {
  AnswerLog answers;
  const shell::Responder responder = answers.responder();
  responder.resolve(nullptr);
  EXPECT_TRUE(responder.has_answered());
  EXPECT_DEATH(responder.reject("again"), "resolver consumed");
  EXPECT_DEATH(responder.resolve(1), "resolver consumed");
  EXPECT_EQ(answers.count(), 1U);
}

}  // namespace
}  // namespace velmora::bridge

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "ipc/command_table.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using ipc::Outcome;
using test::TestBackend;

TEST(CommandTable, NamesAreUniqueSnakeCase) {
  std::set<std::string_view> seen;
  for (const auto& command : ipc::command_table()) {
    EXPECT_TRUE(seen.insert(command.name).second) << command.name;
    for (char c : command.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << command.name;
  }
}

TEST(Dispatch, MatchesNamesExactly) {
  TestBackend b;
  for (const char* name : {"Get_config", "get_config ", "get", "", "get_config\n"}) {
    const auto outcome = b.call(name);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Rejected) << name;
  }
  EXPECT_EQ(b.call("nope").value, "unknown command \"nope\"");
  EXPECT_TRUE(b.call("get_config").ok());
}

// The shared argument rules, seen through commands that use each kind of value.
struct ArgCase {
  const char* command;
  Json args;
  bool accepted;
};

class ArgumentRules : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentRules, AcceptOrRejectByKey) {
  TestBackend b;
  const auto& c = GetParam();
  const auto outcome = b.call(c.command, c.args);
  if (c.accepted) {
    EXPECT_NE(outcome.kind, Outcome::Kind::Rejected) << c.args << " " << outcome.value;
  } else {
    ASSERT_EQ(outcome.kind, Outcome::Kind::Rejected) << c.args;
    const auto text = outcome.value.get<std::string>();
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentRules,
    ::testing::Values(
        // 32-bit unsigned.
        ArgCase{"save_config", {{"retentionDays", 4294967295u}, {"autoDelete", true}}, true},
        ArgCase{"save_config", {{"retentionDays", 4294967296u}, {"autoDelete", true}}, false},
        ArgCase{"save_config", {{"retentionDays", -1}, {"autoDelete", true}}, false},
        ArgCase{"save_config", {{"retentionDays", 1e300}, {"autoDelete", true}}, false},
        ArgCase{"save_config", {{"retentionDays", 3}, {"autoDelete", 1}}, false},
        ArgCase{"save_config", {{"retentionDays", 3}}, false},
        ArgCase{"save_config", Json::array({3, true}), false},
        ArgCase{"save_config", {{"retentionDays", 3}, {"autoDelete", true}, {"x", {1, 2}}}, true},
        // 32-bit signed.
        ArgCase{"capture_full_screen", {{"x", -2147483648LL}, {"y", 2147483647}}, true},
        ArgCase{"capture_full_screen", {{"x", -2147483649LL}, {"y", 0}}, false},
        ArgCase{"capture_full_screen", {{"x", 0}, {"y", 2147483648LL}}, false},
        ArgCase{"capture_full_screen", {{"x", 0.5}, {"y", 0}}, false},
        // Value sets, exactly.
        ArgCase{"set_hosting", {{"hosting", "drive"}}, true},
        ArgCase{"set_hosting", {{"hosting", "Drive"}}, false},
        ArgCase{"set_hosting", {{"hosting", nullptr}}, false},
        ArgCase{"save_last_choice", {{"mode", nullptr}}, true},
        ArgCase{"save_last_choice", {{"mode", "Window"}}, false},
        ArgCase{"save_profiles", {{"profiles", {{{"hotkey", "Ctrl+A"}, {"after", "annotate"}}}}}, true},
        ArgCase{"save_profiles", {{"profiles", {{{"hotkey", "Ctrl+A"}, {"after", "edit"}}}}}, false},
        ArgCase{"save_profiles", {{"profiles", {{{"mode", "ask"}}}}}, false},
        ArgCase{"save_profiles", {{"profiles", "Ctrl+A"}}, false},
        // Strings and bytes.
        ArgCase{"debug_log", {{"message", 5}}, false},
        ArgCase{"write_annotated_image", {{"bytes", {1, 256}}}, false},
        ArgCase{"write_annotated_image", {{"bytes", {-1}}}, false}));

TEST(Dispatch, RejectionNamesCommandAndKey) {
  TestBackend b;
  const auto outcome = b.call("save_config", {{"retentionDays", "7"}, {"autoDelete", true}});
  EXPECT_EQ(outcome.value,
            "invalid argument \"retentionDays\" for command save_config: expected an integer from 0 "
            "to 4294967295, got a string");
  EXPECT_EQ(b.call("save_config", {{"autoDelete", true}}).value,
            "command save_config missing required argument \"retentionDays\"");
}

TEST(Dispatch, ArgumentTextMustBeOneValidJsonValue) {
  TestBackend b;
  const std::string bad[] = {"{", "{} {}", "{\"message\": \"\xc3\x28\"}", "\xff", "[1,]",
                             R"({"message": "a", "message": "b"})"};
  for (const auto& text : bad) {
    std::optional<Outcome> outcome;
    b.dispatcher.call_with_text("debug_log", text, [&](Outcome o) { outcome = o; });
    ASSERT_TRUE(outcome) << text;
    EXPECT_EQ(outcome->kind, Outcome::Kind::Rejected) << text;
  }
}

TEST(Dispatch, BackgroundCallsAnswerOnTheMainThreadExactlyOnce) {
  TestBackend b;
  std::atomic<int> answers = 0;
  const auto main_thread = std::this_thread::get_id();
  bool answered_on_main = true;
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) {
    // delete_last_upload runs in the background; with nothing uploaded it fails.
    b.dispatcher.call("delete_last_upload", Json::object(), [&](Outcome o) {
      answered_on_main = answered_on_main && std::this_thread::get_id() == main_thread;
      EXPECT_EQ(o.kind, Outcome::Kind::Error);
      ++answers;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answers < kCalls && std::chrono::steady_clock::now() < deadline) {
    if (b.shell->run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  b.shell->run_pending();
  EXPECT_EQ(answers, kCalls);
  EXPECT_TRUE(answered_on_main);
}

TEST(DebugLog, KeepsTheFirstTwoThousandCodePoints) {
  TestBackend b;
  std::string message;
  for (int i = 0; i < 1250; ++i) message += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xb7";  // aé€📷
  ASSERT_TRUE(b.call("debug_log", {{"message", message}}).ok());
  const auto line = b.logs().back();
  ASSERT_TRUE(line.starts_with("[frontend] "));
  const auto kept = line.substr(11);
  EXPECT_EQ(kept, message.substr(0, 500 * 10));
}

TEST(FirstRun, NeitherConfigNorTokenFile) {
  TestBackend b;
  EXPECT_EQ(b.call("is_first_run").value, true);
  test::write_file(b.ctx.data_dir / "token.json", "");
  EXPECT_EQ(b.call("is_first_run").value, false);
  TestBackend c;
  test::write_file(c.config_file(), "corrupt");
  EXPECT_EQ(c.call("is_first_run").value, false);
}

}  // namespace
}  // namespace pn

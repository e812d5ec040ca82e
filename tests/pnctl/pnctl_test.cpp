// pnctl as a user drives it: a fresh HOME, one process per call, exit codes
// and the three output channels.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/pnctl_runner.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using Run = test::PnctlRun;

// Starts the command-line program as a separate process on a temporary home directory and checks
// exit status, standard output and standard error. Calls within one test share that directory, so
// a saved file is seen by later calls, while another test starts empty. Status 0 goes with an
// answer, 1 with an error code printed as JSON, and 2 with a malformed argument or unknown
// command. A missing file reads as empty text here, so a search in it fails as an expectation.
std::string slurp(const std::filesystem::path& path) { return test::read_file(path).value_or(""); }

Run pnctl(const std::filesystem::path& home, const std::vector<std::string>& args,
          const std::string& input = "") {
  return test::run_pnctl(home, args, input);
}

TEST(Pnctl, AnswersErrorsAndRejectionsWithTheirExitCodes) {
  test::TempDir home;
  const auto config = home.path() / ".config" / "PixelNook" / "config.json";

  auto run = pnctl(home.path(), {"get_config"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with(R"({"hotkey":"Ctrl+PrintScreen","retention_days":30,)"))
      << run.out;
  // This has to come before the first save, which creates the directory: answering the defaults
  // must leave nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(config.parent_path()));

  run = pnctl(home.path(), {"save_config", R"({"retentionDays": 3651, "autoDelete": false})"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "null\n");
  // 3651 is one above the limit and is stored as 3650: a number out of range is clamped, not
  // refused.
  EXPECT_NE(slurp(config).find("\"retention_days\": 3650"), std::string::npos);

  // A string is not converted to a number; the call is rejected and the field named on standard
  // error.
  run = pnctl(home.path(), {"save_config", R"({"retentionDays": "7", "autoDelete": false})"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("retentionDays"), std::string::npos);

  run = pnctl(home.path(), {"save_profiles", R"({"profiles": []})"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "\"invalid_profile_count\"\n");

  run = pnctl(home.path(), {"no_such_command"});
  EXPECT_EQ(run.status, 2);
}

TEST(Pnctl, ReadsArgumentsFromStandardInputAndPrintsEvents) {
  test::TempDir home;
  // 5000 characters exceed the 2000 that are logged, so the cut shows in the output.
  const std::string message(5000, 'm');
  auto run = pnctl(home.path(), {"debug_log", "-"}, Json{{"message", message}}.dump());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "[frontend] " + message.substr(0, 2000) + "\n");

  run = pnctl(home.path(), {"save_last_choice", R"({"mode": "region"})"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "event last-choice-changed {\"mode\":\"region\"}\n");
}

TEST(Pnctl, SessionKeepsStateBetweenLines) {
  test::TempDir home;
  // "KeyA+Ctrl" is another spelling of "Ctrl+A", so the second line is a duplicate. The process
  // still ends with status 0, as refused lines do not end a session.
  const auto run = pnctl(
      home.path(), {"--session"},
      "save_profiles {\"profiles\": [{\"hotkey\": \"Ctrl+A\"}]}\n"
      "save_profiles {\"profiles\": [{\"hotkey\": \"Ctrl+A\"}, {\"hotkey\": \"KeyA+Ctrl\"}]}\n"
      "set_hosting {\"hosting\": \"google\"}\n"
      "get_config\n");
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  std::string line;
  std::vector<std::string> answers;
  while (std::getline(lines, line)) answers.push_back(line);
  ASSERT_EQ(answers.size(), 4u) << run.out;
  EXPECT_EQ(answers[0], "ok null");
  EXPECT_EQ(answers[1], "err \"duplicate_hotkey\"");
  EXPECT_TRUE(answers[2].starts_with("rejected ")) << answers[2];
  // The refused second save left the profile from the first one in place.
  EXPECT_TRUE(answers[3].starts_with("ok {\"hotkey\":\"Ctrl+A\"")) << answers[3];
}

}  // namespace
}  // namespace pn

/*
 * Exercises how the configuration file is read, normalised and written back, both by calling
 * load_config and save_config directly and by sending named commands through a TestBackend. Each
 * test builds its own backend, usually writes JSON text to its config file, then compares the
 * loaded values or the raw file text. Malformed or mistyped content loses the whole file to the
 * defaults, while out-of-range retention days and surplus profiles are only adjusted in what is
 * read, and the file keeps its text until a save. The last tests need POSIX and fork children that
 * save without write permission or die by SIGKILL.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>

#include "config/config_store.hpp"
#include "core/strict_json.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using config::load_config;
using test::read_file;
using test::TestBackend;
using test::write_file;

// Compared character for character with dump(2), so key order, two-space indentation and the
// absence of unset optional keys such as folder_id and relay_url are all part of the expectation.
// A changed default has to be changed here too.
constexpr const char* kDefaultsFile = R"({
  "hotkey": "Ctrl+PrintScreen",
  "retention_days": 30,
  "auto_delete": true,
  "profiles": [
    {
      "hotkey": "Ctrl+PrintScreen",
      "mode": "ask",
      "after": "ask"
    }
  ],
  "last_choice": {},
  "language": "auto",
  "notify_link": true,
  "hosting": "pixelnook"
})";

TEST(ConfigLoad, MissingDirectoryGivesDefaultsAndCreatesNothing) {
  TestBackend b;
  const auto outcome = b.call("get_config");
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value.dump(2), kDefaultsFile);
  EXPECT_FALSE(std::filesystem::exists(b.ctx.data_dir));
}

TEST(ConfigLoad, TokenFileAloneMeansDrive) {
  TestBackend b;
  write_file(b.ctx.data_dir / "token.json", "{}");
  EXPECT_EQ(b.call("get_config").value["hosting"], "drive");
  // An explicit host wins over the token file.
  write_file(b.config_file(), R"({"hosting": "pixelnook"})");
  // The same backend already answered "drive" above, so this also fails if the first result were
  // kept instead of the file being read again.
  EXPECT_EQ(b.call("get_config").value["hosting"], "pixelnook");
}

// One row of the table below: text is the entire file content, and why is only printed when an
// expectation fails.
struct RejectedFile {
  const char* why;
  const char* text;
};

class ConfigRejectedFile : public ::testing::TestWithParam<RejectedFile> {};

// Any flaw rejects the whole file: every key takes its default.
TEST_P(ConfigRejectedFile, GivesTheDefaults) {
  TestBackend b;
  write_file(b.config_file(), GetParam().text);
  // The reference is a fresh backend with no config file, so the whole struct is compared with
  // what a missing file gives.
  EXPECT_EQ(load_config(b.ctx), load_config(TestBackend().ctx)) << GetParam().why;
  // A literal value guards against both loads being wrong in the same way. Most rows carry a valid
  // 7, so keeping the good key and dropping only the flawed one would show up as 7 instead of 30.
  EXPECT_EQ(load_config(b.ctx).retention_days, 30u) << GetParam().why;
}

// Each row should hold a single flaw, or it no longer proves which rule rejects it. 4294967296 is
// one more than 32 bits can hold, and "fullScreen" is accepted in last_choice but not as a profile
// mode. The row with the 0xff byte is an ordinary literal because a raw string would keep the
// escape as plain characters.
INSTANTIATE_TEST_SUITE_P(
    Flaws, ConfigRejectedFile,
    ::testing::Values(
        RejectedFile{
            "profile mode of the remembered set",
            R"({"retention_days": 7, "profiles": [{"hotkey": "Ctrl+A", "mode": "fullScreen"}]})"},
        RejectedFile{"duplicate key", R"({"retention_days": 7, "retention_days": 8})"},
        RejectedFile{"duplicate key in a profile",
                     R"({"retention_days": 7, "profiles": [{"hotkey": "A", "hotkey": "B"}]})"},
        RejectedFile{"trailing text", R"({"retention_days": 7} x)"},
        RejectedFile{"two documents", R"({"retention_days": 7} {})"},
        RejectedFile{"profile without hotkey",
                     R"({"retention_days": 7, "profiles": [{"mode": "ask"}]})"},
        RejectedFile{"negative number", R"({"retention_days": -7})"},
        RejectedFile{"fraction", R"({"retention_days": 7.5})"},
        RejectedFile{"above 32 bits", R"({"retention_days": 4294967296})"},
        RejectedFile{"null where a value is required",
                     R"({"retention_days": 7, "language": null})"},
        RejectedFile{"boolean as string", R"({"retention_days": 7, "auto_delete": "yes"})"},
        RejectedFile{"unknown host", R"({"retention_days": 7, "hosting": "google"})"},
        RejectedFile{"host in other case", R"({"retention_days": 7, "hosting": "Drive"})"},
        RejectedFile{"remembered action outside its set",
                     R"({"retention_days": 7, "last_choice": {"after": "share"}})"},
        RejectedFile{"not an object", R"([1, 2])"},
        RejectedFile{"not UTF-8", "{\"retention_days\": 7, \"language\": \"\xff\"}"},
        RejectedFile{"empty file", ""}));

// Only the first three profiles are kept, and the top-level hotkey follows the first of them:
// "Ctrl+B" gives way to "Ctrl+A". Null counts as unset for the optional keys here, whereas a null
// language rejects the file.
TEST(ConfigLoad, NormalisesProfilesAndIgnoresUnknownKeys) {
  TestBackend b;
  write_file(b.config_file(), R"({
    "hotkey": "Ctrl+B", "extra": {"anything": [1]}, "folder_id": null, "relay_url": null,
    "profiles": [{"hotkey": "Ctrl+A", "mode": "region"}, {"hotkey": "Ctrl+2"},
                 {"hotkey": "Ctrl+3", "after": "share"}, {"hotkey": "Ctrl+4"}],
    "last_choice": {"mode": "fullScreen", "after": null}})");
  const auto config = load_config(b.ctx);
  ASSERT_EQ(config.profiles.size(), 3u);
  EXPECT_EQ(config.hotkey, "Ctrl+A");
  EXPECT_EQ(config.profiles[0].mode, config::CaptureMode::Region);
  EXPECT_EQ(config.profiles[2].after, config::AfterAction::Share);
  EXPECT_EQ(config.last_choice.mode, config::RememberedMode::FullScreen);
  EXPECT_FALSE(config.last_choice.after);
  EXPECT_FALSE(config.folder_id);

  // The file keeps its four profiles and the extra key until the next save.
  EXPECT_NE(read_file(b.config_file())->find("Ctrl+4"), std::string::npos);
  // Saving one setting rewrites the file from the loaded configuration, which is why the fourth
  // profile and the unknown key disappear.
  ASSERT_TRUE(b.call("save_notify_link", {{"enabled", false}}).ok());
  const auto saved = *read_file(b.config_file());
  EXPECT_EQ(saved.find("Ctrl+4"), std::string::npos);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
}

TEST(ConfigLoad, EmptyProfileListTakesTheTopLevelHotkey) {
  TestBackend b;
  write_file(b.config_file(), R"({"hotkey": "Alt+F9", "profiles": []})");
  const auto config = load_config(b.ctx);
  ASSERT_EQ(config.profiles.size(), 1u);
  EXPECT_EQ(config.profiles[0], (config::CaptureProfile{"Alt+F9"}));
}

// The settings store 1 to 3650 days; a file edited by hand may hold any
// 32-bit number, which is held to the same range, as the settings and the
// Drive clean-up then see it. The file itself is left as it is.
TEST(ConfigLoad, RetentionOutsideTheSettingsRangeIsHeldToIt) {
  // Pairs of the number in the file and the number read back. 4294967295 is the largest that is
  // still clamped; one more rejects the file and gives 30 instead.
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {0, 1},       {1, 1},         {7, 7},         {3650, 3650},
      {3651, 3650}, {106752, 3650}, {200000, 3650}, {4294967295u, 3650}};
  for (const auto& [stored, read] : cases) {
    TestBackend b;
    const std::string text = R"({"retention_days": )" + std::to_string(stored) + "}";
    write_file(b.config_file(), text);
    EXPECT_EQ(load_config(b.ctx).retention_days, read) << stored;
    EXPECT_EQ(b.call("get_config").value["retention_days"], read) << stored;
    EXPECT_EQ(read_file(b.config_file()), text) << stored;
  }
}

TEST(ConfigSave, OptionalKeysAppearInOrderOnlyWhenSet) {
  TestBackend b;
  auto config = load_config(b.ctx);
  config.folder_id = "abc";
  config.relay_url = "http://127.0.0.1:9/";
  config.last_choice.after = config::RememberedAction::Edit;
  ASSERT_TRUE(config::save_config(b.ctx, config));
  const auto text = *read_file(b.config_file());
  EXPECT_NE(text.back(), '\n');
  std::vector<std::string> keys;
  // Kept in a named variable because items() refers to the object it walks. The check on order
  // relies on Json keeping keys as they stand in the text.
  const Json parsed = Json::parse(text);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hotkey", "retention_days", "auto_delete", "folder_id",
                                            "profiles", "last_choice", "language", "notify_link",
                                            "hosting", "relay_url"}));
  EXPECT_EQ(load_config(b.ctx), config);
}

TEST(ConfigCommands, SaveConfigClampsAndRejectsBeforeTouchingTheFile) {
  TestBackend b;
  const std::pair<std::uint32_t, std::uint32_t> clamps[] = {
      {0, 1}, {1, 1}, {3650, 3650}, {3651, 3650}, {4294967295u, 3650}};
  for (const auto& [given, stored] : clamps) {
    ASSERT_TRUE(b.call("save_config", {{"retentionDays", given}, {"autoDelete", false}}).ok());
    EXPECT_EQ(load_config(b.ctx).retention_days, stored) << given;
    EXPECT_FALSE(load_config(b.ctx).auto_delete);
  }
  // The last clamp round left 3650 days and autoDelete false. The bad calls ask for autoDelete
  // true, so applying only the valid argument would change the file.
  const auto before = read_file(b.config_file());
  for (const Json& bad : {Json(-1), Json("7"), Json(4294967296u), Json(7.5), Json(nullptr)}) {
    const auto outcome = b.call("save_config", {{"retentionDays", bad}, {"autoDelete", true}});
    EXPECT_EQ(outcome.kind, ipc::Outcome::Kind::Rejected) << bad;
    EXPECT_NE(outcome.value.get<std::string>().find("retentionDays"), std::string::npos);
  }
  EXPECT_EQ(read_file(b.config_file()), before);
}

TEST(ConfigCommands, SetHostingAndNotifyLink) {
  TestBackend b;
  ASSERT_TRUE(b.call("set_hosting", {{"hosting", "drive"}}).ok());
  EXPECT_EQ(load_config(b.ctx).hosting, config::Host::Drive);
  const auto before = read_file(b.config_file());
  EXPECT_EQ(b.call("set_hosting", {{"hosting", "google"}}).kind, ipc::Outcome::Kind::Rejected);
  EXPECT_EQ(read_file(b.config_file()), before);
  ASSERT_TRUE(b.call("save_notify_link", {{"enabled", false}}).ok());
  EXPECT_FALSE(load_config(b.ctx).notify_link);
}

// Both need POSIX processes; Windows has its own kill test (tests/windows).
#if !defined(_WIN32)
// Root may write anywhere, so the refusal is tested as an ordinary user: a
// child process drops its privileges and tries every saving command.
TEST(ConfigSave, ReadOnlyDataDirectoryFailsWithTheSystemTextAndKeepsTheFile) {
  TestBackend b;
  write_file(b.config_file(), R"({"retention_days": 9})");
  const auto before = read_file(b.config_file());
  namespace fs = std::filesystem;
  // Opens every directory from the data directory up to the test's own root, so that the child can
  // still reach the file under another user id. The loop ends only if data_dir lies at or below
  // that root.
  for (auto p = b.ctx.data_dir; p != b.dir.path().parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  }
  // Must follow the loop, which has just made this directory writable for its owner.
  fs::permissions(b.ctx.data_dir, fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(b.config_file(), fs::perms::owner_read | fs::perms::others_read);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it. Exit
    // code 3 reaches the status check in the parent.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const Json calls[] = {Json{{"save_config", {{"retentionDays", 5}, {"autoDelete", true}}}},
                          Json{{"set_hosting", {{"hosting", "drive"}}}},
                          Json{{"save_notify_link", {{"enabled", false}}}},
                          Json{{"save_last_choice", {{"mode", "window"}}}},
                          Json{{"reset_last_choice", Json::object()}},
                          Json{{"save_profiles", {{"profiles", {{{"hotkey", "Ctrl+F7"}}}}}}}};
    std::string report;
    for (const auto& call : calls) {
      const auto& [name, args] = *call.items().begin();
      const auto outcome = b.call(name, args);
      // One line per command, so a save that wrongly succeeds shows by its position in the report.
      report += outcome.kind == ipc::Outcome::Kind::Error ? outcome.value.get<std::string>()
                                                          : std::string("did not fail");
      report += "\n";
    }
    (void)!write(pipe_fds[1], report.data(), report.size());
    // Leaves without running the destructors and exit handlers inherited from the parent.
    _exit(0);
  }
  // While the parent holds this end open, the read loop below would never see the end of the pipe.
  close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not drop privileges";
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += "Permission denied\n";
  EXPECT_EQ(report, expected);
  EXPECT_EQ(read_file(b.config_file()), before);
}

// A process that saves in a loop is killed at random moments; whatever moment
// it dies, the file it leaves is complete and valid.
TEST(ConfigSave, KilledMidSaveLeavesAReadableFile) {
  TestBackend b;
  // A complete file has to exist first, as a child may be killed before its first save finishes.
  ASSERT_TRUE(config::save_config(b.ctx, load_config(b.ctx)));
  std::mt19937 random(7);
  for (int round = 0; round < 15; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      auto config = load_config(b.ctx);
      for (std::uint32_t i = 0;; ++i) {
        config.retention_days = i;
        // The length cycles from 1000 to 4000 characters, for example 2500 when i is 3, so
        // successive saves differ in size and a mixture of two would not parse cleanly.
        config.language = std::string(1000 + (i % 7) * 500, 'x');
        (void)config::save_config(b.ctx, config);
      }
    }
    // Waits between 5 and just under 65 ms; the fixed seed repeats the same delays on each run.
    std::this_thread::sleep_for(std::chrono::microseconds(5000 + random() % 60000));
    kill(child, SIGKILL);
    // The child must be gone before the file is read, or it could still be saving.
    waitpid(child, nullptr, 0);
    const auto text = read_file(b.config_file());
    ASSERT_TRUE(text) << "round " << round;
    EXPECT_TRUE(config::parse_config(*text)) << "round " << round;
  }
}

#endif

}  // namespace
}  // namespace pn

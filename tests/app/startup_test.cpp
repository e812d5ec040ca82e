/*
 * Runs the program's setup against a test backend and checks what it leaves behind: visible
 * windows, the tray, log lines, registered shortcuts and capture files. Each test first writes the
 * profile's files or makes a part fail, because setup reads that state when it runs. A tray
 * failure ends the setup with an error, while a missing cache directory does not.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "hotkeys/hotkey_parse.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using test::TestBackend;

// The whole line must match, prefix included; part of a line does not count.
bool logged(TestBackend& b, const std::string& line) {
  const auto lines = b.logs();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool main_visible(TestBackend& b) { return b.shell->window("main")->visible; }

TEST(Startup, WhatTheUserSeesFollowsTheProfile) {
  struct Case {
    const char* what;
    const char* config;  // nullptr: no config.json
    const char* token;   // nullptr: no token.json
    bool main_shown;
  };
  const Case cases[] = {
      {"fresh profile: the wizard", nullptr, nullptr, true},
      {"hosting service: nothing", R"({"hosting": "pixelnook"})", nullptr, false},
      {"Drive without a Google account: the settings", R"({"hosting": "drive"})", nullptr, true},
      {"only a token file from an older version: Drive, not connected", nullptr,
       R"({"refresh_token": "r"})", true},
      {"a broken config.json is still there: defaults, nothing", "{not json", nullptr, false},
  };
  for (const auto& c : cases) {
    // A new backend for each case, so that no file or visible window carries over from the one
    // before.
    TestBackend b;
    if (c.config) test::write_file(b.ctx.data_dir / "config.json", c.config);
    if (c.token) test::write_file(b.ctx.data_dir / "token.json", c.token);
    const auto setup = app::run_setup(b.ctx);
    ASSERT_TRUE(setup) << c.what << ": " << setup.error();
    EXPECT_EQ(main_visible(b), c.main_shown) << c.what;
    for (const char* label : {"overlay", "annotator", "toast"}) {
      EXPECT_FALSE(b.shell->window(label)->visible) << c.what << ": " << label;
    }
    EXPECT_TRUE(b.tray->exists()) << c.what;
    EXPECT_TRUE(logged(b, "[pixelnook] tray ready")) << c.what;
    // Showing at start is only showing: no page is told to go anywhere.
    EXPECT_TRUE(b.shell->events().empty()) << c.what;
  }
}

TEST(Startup, RegistersTheStoredShortcuts) {
  TestBackend b;
  test::write_file(b.ctx.data_dir / "config.json",
                   R"({"hosting": "pixelnook", "profiles": [
                        {"hotkey": "Ctrl+Shift+A", "mode": "region", "after": "share"},
                        {"hotkey": "Alt+B", "mode": "ask", "after": "ask"}]})");
  ASSERT_TRUE(app::run_setup(b.ctx));
  // The registration holds parsed shortcuts, not their text, so the expected one goes through the
  // same parser before it is looked up.
  const auto registered = b.hotkeys->registered();
  EXPECT_EQ(registered.size(), 2u);
  EXPECT_TRUE(std::find(registered.begin(), registered.end(), *hotkeys::parse_shortcut("Alt+B")) !=
              registered.end());
}

TEST(Startup, ATrayFailureEndsTheStartBeforeAnythingElse) {
  TestBackend b;
  b.tray->fail_next_menu("no notification area");
  const auto setup = app::run_setup(b.ctx);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), "no notification area");
  EXPECT_TRUE(logged(b, "[pixelnook] tray setup failed: no notification area"));
  EXPECT_FALSE(logged(b, "[pixelnook] tray ready"));
  EXPECT_TRUE(b.hotkeys->registered().empty());
  // With no configuration file the wizard would normally show the main window, as in the first
  // case of the table above. That it stays hidden proves that setup stopped at the tray.
  EXPECT_FALSE(main_visible(b));
}

TEST(Startup, LeftoverCapturesGoAndOtherFilesStay) {
  TestBackend b;
  const auto dir = *b.ctx.cache_dir / "captures";
  // The first two names, a known prefix followed by a number, are leftovers to delete. The text
  // file and cap-x.png, which has the prefix but no number, must survive.
  for (const char* name : {"cap-123.png", "annotated-5.png", "notes.txt", "cap-x.png"}) {
    test::write_file(dir / name, "x");
  }
  ASSERT_TRUE(app::run_setup(b.ctx));
  EXPECT_FALSE(std::filesystem::exists(dir / "cap-123.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "annotated-5.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "cap-x.png"));
}

TEST(Startup, AMissingCacheDirectoryDoesNotStopTheStart) {
  TestBackend b;
  // Replaces the directory with an error before setup, so clearing old captures has nowhere to
  // look. The profile is fresh, and the main window must still appear for the wizard.
  b.ctx.cache_dir = fail("no cache directory");
  EXPECT_TRUE(app::run_setup(b.ctx));
  EXPECT_TRUE(main_visible(b));
}

}  // namespace
}  // namespace pn

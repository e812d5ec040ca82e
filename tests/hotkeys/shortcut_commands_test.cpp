/*
 * Drives the shortcut commands through TestBackend, which gives a test its config file, shell
 * events, log and key registrations. A test saves profiles with b.call, or writes the config file
 * and registers from it, then looks at what is registered, stored, logged and sent on a press.
 * Registrations, the table in ctx.shortcuts and the stored profiles are checked separately because
 * they may differ, as during a suspension or after a refusal. Each test builds its own
 * TestBackend, so no state passes between them.
 */
#include "hotkeys/shortcut_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/config_store.hpp"
#include "hotkeys/hotkey_parse.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using test::TestBackend;
using test::write_file;

// Dereferences the result unchecked, so the text must be one the parser accepts. The spelling is
// free, since shortcuts compare by parsed value.
hotkeys::Shortcut key(const char* text) { return *hotkeys::parse_shortcut(text); }

// Builds the arguments of save_profiles. Starting from Json::array() keeps "profiles" an array
// even for an empty list. An entry carries hotkey and mode, and leaves "after" out.
Json profiles(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  for (const auto& [hotkey, mode] : list) out.push_back({{"hotkey", hotkey}, {"mode", mode}});
  return Json{{"profiles", out}};
}

std::vector<std::string> event_names(const TestBackend& b) {
  std::vector<std::string> names;
  for (const auto& e : b.shell->events()) names.push_back(e.name);
  return names;
}

TEST(SaveProfiles, RefusesBadListsBeforeChangingAnything) {
  TestBackend b;
  struct Case {
    Json args;
    const char* error;
  };
  // Zero and four profiles both fall outside the accepted count. The third case has an unknown key
  // as well as a repeated Ctrl+A and expects invalid_hotkey, so an unreadable text is reported
  // ahead of a duplicate. In the last one "Ctrl+A" and "control+KeyA" parse to the same value:
  // duplicates are found by meaning, not by text.
  const Case cases[] = {
      {Json{{"profiles", Json::array()}}, "invalid_profile_count"},
      {profiles({{"Ctrl+1", "ask"}, {"Ctrl+2", "ask"}, {"Ctrl+3", "ask"}, {"Ctrl+4", "ask"}}),
       "invalid_profile_count"},
      {profiles({{"Ctrl+A", "ask"}, {"Ctrl+Nope", "ask"}, {"Ctrl+A", "ask"}}), "invalid_hotkey"},
      {profiles({{"Ctrl+A", "ask"}, {"control+KeyA", "region"}}), "duplicate_hotkey"},
  };
  for (const auto& c : cases) {
    const auto outcome = b.call("save_profiles", c.args);
    EXPECT_EQ(outcome.kind, ipc::Outcome::Kind::Error) << c.args;
    EXPECT_EQ(outcome.value, c.error) << c.args;
  }
  // Looked at once after the whole loop: a single refused case that registered a key or wrote the
  // config would show here.
  EXPECT_TRUE(b.hotkeys->registered().empty());
  EXPECT_FALSE(std::filesystem::exists(b.config_file()));
  // A profile value outside its set is refused by the command layer.
  EXPECT_EQ(b.call("save_profiles", profiles({{"Ctrl+A", "fullScreen"}})).kind,
            ipc::Outcome::Kind::Rejected);
}

TEST(SaveProfiles, RegistersStoresAndKeepsUnchangedRegistrations) {
  TestBackend b;
  ASSERT_TRUE(b.call("save_profiles", profiles({{"Ctrl+A", "ask"}, {"Alt+F2", "region"}})).ok());
  EXPECT_EQ(b.hotkeys->registered(), (std::vector{key("Ctrl+A"), key("Alt+F2")}));
  const auto config = config::load_config(b.ctx);
  // config.hotkey follows the first profile: Ctrl+A here, Alt+F2 at the end of the test once
  // Ctrl+A is dropped.
  EXPECT_EQ(config.hotkey, "Ctrl+A");
  EXPECT_EQ(config.profiles[1].mode, config::CaptureMode::Region);
  const int registrations = b.hotkeys->registration_count();

  // Same shortcuts with another mode: no new registration, the press sends the new mode.
  ASSERT_TRUE(
      b.call("save_profiles", profiles({{"control+keya", "active_window"}, {"Alt+F2", "region"}}))
          .ok());
  EXPECT_EQ(b.hotkeys->registration_count(), registrations);
  // Drops what the calls above may have sent, so the size of 1 below counts the press alone.
  b.shell->clear_events();
  b.hotkeys->press(key("Ctrl+A"));
  ASSERT_EQ(b.shell->events().size(), 1u);
  EXPECT_EQ(Json::parse(b.shell->events()[0].payload)["mode"], "active_window");

  // Dropping a profile unregisters its shortcut.
  ASSERT_TRUE(b.call("save_profiles", profiles({{"Alt+F2", "region"}})).ok());
  EXPECT_EQ(b.hotkeys->registered(), (std::vector{key("Alt+F2")}));
  EXPECT_EQ(config::load_config(b.ctx).hotkey, "Alt+F2");
}

TEST(SaveProfiles, NewShortcutHeldElsewhereUndoesTheCall) {
  TestBackend b;
  ASSERT_TRUE(b.call("save_profiles", profiles({{"Ctrl+A", "ask"}})).ok());
  const auto stored = test::read_file(b.config_file());
  // Ctrl+B is free and Ctrl+C is not, so the call fails on the second entry. Afterwards Ctrl+B
  // must not be registered, and Ctrl+A must be, although the new list no longer names it.
  b.hotkeys->refuse(key("Ctrl+C"));
  const auto outcome = b.call("save_profiles", profiles({{"Ctrl+B", "ask"}, {"Ctrl+C", "ask"}}));
  EXPECT_EQ(outcome.value, "hotkey_unavailable");
  EXPECT_EQ(b.hotkeys->registered(), (std::vector{key("Ctrl+A")}));
  EXPECT_EQ(test::read_file(b.config_file()), stored);
  EXPECT_EQ(b.logs().back(),
            "[pixelnook] shortcut refused: Ctrl+KeyC is already taken by another program");
  // The old shortcut still works.
  b.hotkeys->press(key("Ctrl+A"));
  EXPECT_EQ(event_names(b), std::vector<std::string>{"trigger-screenshot"});
}

TEST(SaveProfiles, StoredShortcutTakenSinceStartStaysStoredButInactive) {
  TestBackend b;
  write_file(b.config_file(), R"({"profiles": [{"hotkey": "Ctrl+A"}, {"hotkey": "Ctrl+B"}]})");
  b.hotkeys->refuse(key("Ctrl+A"));
  hotkeys::register_stored_shortcuts(b.ctx);
  EXPECT_EQ(b.logs(),
            std::vector<std::string>{
                "[pixelnook] shortcut refused: Ctrl+KeyA is already taken by another program"});
  EXPECT_EQ(b.hotkeys->registered(), (std::vector{key("Ctrl+B")}));

  // Ctrl+A is still refused, yet this save succeeds, unlike one with a new shortcut, because
  // Ctrl+A was already among the stored profiles. The new mode is written, while the table keeps a
  // single entry for the one live registration, Ctrl+B.
  ASSERT_TRUE(b.call("save_profiles", profiles({{"Ctrl+A", "region"}, {"Ctrl+B", "ask"}})).ok());
  EXPECT_EQ(config::load_config(b.ctx).profiles[0].mode, config::CaptureMode::Region);
  EXPECT_EQ(b.ctx.shortcuts.entries()->size(), 1u);
  b.hotkeys->release_refusal(key("Ctrl+A"));
  b.hotkeys->press(key("Ctrl+A"));  // not registered, so no press reaches us
  EXPECT_TRUE(b.shell->events().empty());
}

TEST(SaveProfiles, UnusableTableFailsAndSaveFailureKeepsRegistrations) {
  TestBackend b;
  // With the table unusable the command answers with the error, and start-up registration reports
  // the same text in the log.
  b.ctx.shortcuts.poison();
  EXPECT_EQ(b.call("save_profiles", profiles({{"Ctrl+A", "ask"}})).value, "hotkey state poisoned");
  hotkeys::register_stored_shortcuts(b.ctx);
  EXPECT_EQ(b.logs().back(), "[pixelnook] global shortcuts failed: hotkey state poisoned");

  TestBackend c;
  // A file where the data directory should be: the save cannot create it.
  write_file(c.ctx.data_dir.parent_path() / "PixelNook", "not a directory");
  const auto outcome = c.call("save_profiles", profiles({{"Ctrl+A", "ask"}}));
  EXPECT_EQ(outcome.kind, ipc::Outcome::Kind::Error);
  // A failed save doesn't undo the registration, whereas a refused shortcut undoes the whole call.
  EXPECT_EQ(c.hotkeys->registered(), (std::vector{key("Ctrl+A")}));
}

TEST(StartupRegistration, LogsUnreadableTextsAndRegistersTheRest) {
  TestBackend b;
  write_file(
      b.config_file(),
      R"({"profiles": [{"hotkey": "Ctrl+Bogus"}, {"hotkey": "Ctrl+Shift+S", "mode": "region"}]})");
  hotkeys::register_stored_shortcuts(b.ctx);
  // Comparing the whole log shows that the bad text costs one line; the profile after it is still
  // registered.
  EXPECT_EQ(b.logs(), std::vector<std::string>{
                          "[pixelnook] invalid hotkey 'Ctrl+Bogus': unknown key 'Bogus'"});
  EXPECT_EQ(b.hotkeys->registered(), (std::vector{key("Ctrl+Shift+S")}));
}

TEST(PressHandler, SendsTheTriggerWithTheRememberedChoice) {
  TestBackend b;
  write_file(
      b.config_file(),
      R"({"profiles": [{"hotkey": "Ctrl+PrintScreen", "mode": "active_window", "after": "share"}]})");
  hotkeys::register_stored_shortcuts(b.ctx);

  // A release sends no event; the trigger goes out on the press.
  b.hotkeys->press(key("Ctrl+PrintScreen"), platform::KeyState::Released);
  EXPECT_TRUE(b.shell->events().empty());
  b.hotkeys->press(key("Ctrl+PrintScreen"));
  ASSERT_EQ(b.shell->events().size(), 1u);
  // mode and after come from the profile, last_mode and last_after from the remembered choice,
  // null while there is none. Nothing is registered again between the presses below, so the
  // remembered choice has to be picked up at press time.
  EXPECT_EQ(b.shell->events()[0].payload,
            R"({"mode":"active_window","after":"share","last_mode":null,"last_after":null})");
  EXPECT_EQ(b.logs().back(), "[pixelnook] hotkey pressed");

  ASSERT_TRUE(b.call("save_last_choice", {{"mode", "window"}, {"after", "edit"}}).ok());
  b.shell->clear_events();
  b.hotkeys->press(key("Ctrl+PrintScreen"));
  EXPECT_EQ(b.shell->events()[0].payload,
            R"({"mode":"active_window","after":"share","last_mode":"window","last_after":"edit"})");

  ASSERT_TRUE(b.call("reset_last_choice").ok());
  b.shell->clear_events();
  b.hotkeys->press(key("Ctrl+PrintScreen"));
  EXPECT_EQ(b.shell->events()[0].payload,
            R"({"mode":"active_window","after":"share","last_mode":null,"last_after":null})");
}

// A suspension is held per window name and ends when the last holder resumes. Here main suspends
// twice and annotator once; a single resume of main leaves annotator, toast's resume changes
// nothing, and annotator's brings both keys back.
TEST(Suspension, LetsGoOfTheShortcutsUntilTheLastWindowResumes) {
  TestBackend b;
  ASSERT_TRUE(
      b.call("save_profiles", profiles({{"Ctrl+Shift+S", "ask"}, {"Alt+F2", "region"}})).ok());
  const auto both = std::vector{key("Ctrl+Shift+S"), key("Alt+F2")};

  hotkeys::suspend_shortcuts(b.ctx, "main");
  EXPECT_TRUE(b.hotkeys->registered().empty());
  // The table keeps its two entries while nothing is registered, so the resume can bring back the
  // same shortcuts in the same order.
  EXPECT_EQ(b.ctx.shortcuts.entries()->size(), 2u);
  EXPECT_EQ(b.logs().back(), "[pixelnook] shortcuts suspended");
  // A press the system delivered just before the keys were let go starts nothing.
  hotkeys::on_shortcut_event(b.ctx, key("Ctrl+Shift+S"), platform::KeyState::Pressed);
  EXPECT_TRUE(b.shell->events().empty());

  // Holding twice is holding once; another window holds on its own.
  hotkeys::suspend_shortcuts(b.ctx, "main");
  hotkeys::suspend_shortcuts(b.ctx, "annotator");
  hotkeys::resume_shortcuts(b.ctx, "main");
  EXPECT_TRUE(b.hotkeys->registered().empty());
  hotkeys::resume_shortcuts(b.ctx, "toast");  // never held: nothing
  EXPECT_TRUE(b.hotkeys->registered().empty());
  hotkeys::resume_shortcuts(b.ctx, "annotator");
  EXPECT_EQ(b.hotkeys->registered(), both);
  EXPECT_EQ(b.logs().back(), "[pixelnook] shortcuts resumed");
  b.hotkeys->press(key("Ctrl+Shift+S"));
  EXPECT_EQ(event_names(b), std::vector<std::string>{"trigger-screenshot"});
  // Resuming again changes nothing.
  const int registrations = b.hotkeys->registration_count();
  hotkeys::resume_shortcuts(b.ctx, "annotator");
  EXPECT_EQ(b.hotkeys->registration_count(), registrations);
}

TEST(Suspension, ASaveWhileSuspendedIsCheckedAndWaitsForTheResume) {
  TestBackend b;
  ASSERT_TRUE(b.call("save_profiles", profiles({{"Ctrl+A", "ask"}})).ok());
  hotkeys::suspend_shortcuts(b.ctx, "main");

  // A shortcut another program holds is still refused while suspended.
  b.hotkeys->refuse(key("Ctrl+C"));
  EXPECT_EQ(b.call("save_profiles", profiles({{"Ctrl+A", "ask"}, {"Ctrl+C", "ask"}})).value,
            "hotkey_unavailable");
  ASSERT_TRUE(b.call("save_profiles", profiles({{"Ctrl+A", "ask"}, {"Ctrl+B", "region"}})).ok());
  // The save is accepted but registers no lasting key, because main still holds the suspension.
  // Ctrl+A and Ctrl+B wait in the table.
  EXPECT_TRUE(b.hotkeys->registered().empty());
  EXPECT_EQ(b.ctx.shortcuts.entries()->size(), 2u);

  // Taken by another program meanwhile: refused on resume and dropped, the
  // others come back.
  b.hotkeys->refuse(key("Ctrl+A"));
  hotkeys::resume_shortcuts(b.ctx, "main");
  EXPECT_EQ(b.hotkeys->registered(), std::vector{key("Ctrl+B")});
  // The refused Ctrl+A leaves the table, which goes from two entries to one, but both profiles
  // stay in the config.
  EXPECT_EQ(b.ctx.shortcuts.entries()->size(), 1u);
  const auto logs = b.logs();
  EXPECT_NE(
      std::find(logs.begin(), logs.end(),
                "[pixelnook] shortcut refused: Ctrl+KeyA is already taken by another program"),
      logs.end());
  EXPECT_EQ(config::load_config(b.ctx).profiles.size(), 2u);
}

TEST(LastChoice, StoresOnlyTheGivenValuesAndAnnouncesTheResult) {
  TestBackend b;
  struct Step {
    Json args;
    const char* announced;
  };
  // The steps build on each other, and a missing or null value keeps what is stored. Step two sets
  // after to "edit", step three sends null for it and "edit" remains, step four replaces it with
  // "save" while its null mode leaves "fullScreen". The unknown field "extra" is ignored.
  const Step steps[] = {
      {Json::object(), "{}"},
      {{{"after", "edit"}}, R"({"after":"edit"})"},
      {{{"mode", "fullScreen"}, {"after", nullptr}}, R"({"mode":"fullScreen","after":"edit"})"},
      {{{"mode", nullptr}, {"after", "save"}, {"extra", 1}},
       R"({"mode":"fullScreen","after":"save"})"},
  };
  for (const auto& step : steps) {
    b.shell->clear_events();
    ASSERT_TRUE(b.call("save_last_choice", step.args).ok()) << step.args;
    ASSERT_EQ(b.shell->events().size(), 1u);
    EXPECT_EQ(b.shell->events()[0].name, "last-choice-changed");
    EXPECT_EQ(b.shell->events()[0].payload, step.announced) << step.args;
  }
  // The remembered choice has its own set of values. "fullScreen" is accepted here and
  // "full_screen" refused, the reverse of a profile's mode, and "share" is valid as a profile's
  // after but not here.
  for (const Json& bad :
       {Json{{"mode", "full_screen"}}, Json{{"after", "share"}}, Json{{"mode", 1}}}) {
    EXPECT_EQ(b.call("save_last_choice", bad).kind, ipc::Outcome::Kind::Rejected) << bad;
  }
  b.shell->clear_events();
  ASSERT_TRUE(b.call("reset_last_choice").ok());
  // Unlike a save, the reset announces nothing.
  EXPECT_TRUE(b.shell->events().empty());
  EXPECT_EQ(config::load_config(b.ctx).last_choice, config::LastChoice{});
}

}  // namespace
}  // namespace pn

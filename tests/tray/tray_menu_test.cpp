/*
 * Checks the tray menu, its handlers and its language through TestBackend, whose tray and shell
 * record what reaches them. A test creates the tray, acts through choose or left_click as a user
 * would, and reads the outcome from the shell's events, windows and exit code and from the logs.
 * The tests run no main loop, so an effect has to be there when the call returns. kEnglish and
 * kGerman hold the expected labels for the tests that compare menus.
 */
#include "app/tray_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using test::TestBackend;

struct Labels {
  const char* language;
  std::vector<std::string> texts;  // the five items, top to bottom
};

// Spreads the five texts over seven entries: texts 0 to 4 land at places 0, 2, 3, 4 and 6, and
// places 1 and 5 are the separators. texts must hold at least five strings.
std::vector<platform::TrayMenuItem> expected_menu(const std::vector<std::string>& texts) {
  return {{"screenshot", texts[0]}, {"", ""}, {"settings", texts[1]}, {"check-updates", texts[2]},
          {"about", texts[3]},      {"", ""}, {"quit", texts[4]}};
}

bool same_item(const platform::TrayMenuItem& a, const platform::TrayMenuItem& b) {
  return a.id == b.id && a.label == b.label;
}

void expect_menu(const std::vector<platform::TrayMenuItem>& actual,
                 const std::vector<std::string>& texts) {
  const auto wanted = expected_menu(texts);
  ASSERT_EQ(actual.size(), wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_TRUE(same_item(actual[i], wanted[i]))
        << "item " << i << ": " << actual[i].id << " / " << actual[i].label;
  }
}

// Changes the stored language only; an icon that exists keeps its labels until
// refresh_tray_language is called.
void use_language(TestBackend& b, const std::string& language) {
  ASSERT_TRUE(config::update_config(b.ctx, [&](config::AppConfig& c) -> Result<void> {
    c.language = language;
    return {};
  }));
}

// The version is written out here, in kGerman and in sni_tray_test.cpp, and all of them must
// follow the program's.
const Labels kEnglish{"en",
                      {"Take Screenshot", "Settings", "Check for Updates",
                       "About PixelNook  \xE2\x80\xA2  v1.9.2", "Quit PixelNook"}};
// The literal is cut after the two UTF-8 bytes of the capital U with umlaut, because a hex escape
// runs on through all hex digits: uncut, the b and e of "ber" would join it.
const Labels kGerman{"de",
                     {"Screenshot aufnehmen", "Einstellungen", "Nach Updates suchen",
                      "\xC3\x9C"
                      "ber PixelNook  \xE2\x80\xA2  v1.9.2",
                      "PixelNook beenden"}};

TEST(TrayMenu, LabelsInTheLanguageInUseWithTheVersion) {
  for (const auto& labels : {kEnglish, kGerman}) {
    TestBackend b;
    use_language(b, labels.language);
    SCOPED_TRACE(labels.language);
    expect_menu(app::build_tray_menu(b.ctx), labels.texts);
  }
  // "auto" follows the system's first language.
  TestBackend b;
  // de_AT.UTF-8 has to be cut down to de, and en_US must not win although its labels exist too.
  b.ctx.system_languages = [] { return std::vector<std::string>{"de_AT.UTF-8", "en_US"}; };
  expect_menu(app::build_tray_menu(b.ctx), kGerman.texts);
}

TEST(TrayCreate, ReadyWithMenuAndHandlers) {
  TestBackend b;
  ASSERT_TRUE(app::create_tray(b.ctx));
  EXPECT_TRUE(b.tray->exists());
  expect_menu(b.tray->menu(), kEnglish.texts);
  EXPECT_EQ(b.logs(), std::vector<std::string>{"[pixelnook] tray ready"});

  // The handlers given to the icon are the program's: a click reaches the pages.
  b.tray->left_click();
  ASSERT_EQ(b.shell->events().size(), 1u);
  EXPECT_EQ(b.shell->events()[0].name, "trigger-screenshot");
}

TEST(TrayCreate, FailureIsLoggedAndAnswered) {
  TestBackend b;
  b.tray->fail_next_menu("no tray host");
  const auto created = app::create_tray(b.ctx);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "no tray host");
  EXPECT_EQ(b.logs(), std::vector<std::string>{"[pixelnook] tray setup failed: no tray host"});
  EXPECT_FALSE(b.tray->exists());

  TestBackend without;
  // A context with no tray at all has to give an error too; just the prefix is compared, so the
  // reason may be reworded.
  without.ctx.tray.reset();
  ASSERT_FALSE(app::create_tray(without.ctx));
  ASSERT_EQ(without.logs().size(), 1u);
  EXPECT_TRUE(without.logs()[0].starts_with("[pixelnook] tray setup failed: "));
}

TEST(TrayHandlers, ScreenshotAndLeftClickTriggerAskAsk) {
  struct Case {
    const char* what;
    std::function<void(TestBackend&)> act;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"menu", [](TestBackend& b) { b.tray->choose("screenshot"); },
       "[pixelnook] tray menu: screenshot"},
      {"click", [](TestBackend& b) { b.tray->left_click(); }, "[pixelnook] tray icon: left-click"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestBackend b;
    ASSERT_TRUE(config::update_config(b.ctx, [](config::AppConfig& cfg) -> Result<void> {
      // The profile says region and share and the remembered mode is window, so the payload shows
      // which of them is used: ask for both, with last_mode window.
      cfg.profiles = {{"Ctrl+A", config::CaptureMode::Region, config::AfterAction::Share}};
      cfg.last_choice.mode = config::RememberedMode::Window;
      return {};
    }));
    ASSERT_TRUE(app::create_tray(b.ctx));
    c.act(b);
    EXPECT_EQ(b.logs(), (std::vector<std::string>{"[pixelnook] tray ready", c.line}));
    const auto events = b.shell->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "trigger-screenshot");
    // The tray always asks, whatever the profiles say; the remembered choice rides along.
    EXPECT_EQ(
        Json::parse(events[0].payload),
        Json::parse(R"({"mode":"ask","after":"ask","last_mode":"window","last_after":null})"));
  }
}

TEST(TrayHandlers, PagesBringUpTheMainWindowAfterTheEvent) {
  for (const std::string page : {"settings", "check-updates", "about"}) {
    SCOPED_TRACE(page);
    TestBackend b;
    ASSERT_TRUE(app::create_tray(b.ctx));
    // Empty until an event comes, so the comparison with false below fails both when nothing was
    // sent and when the window was already visible.
    std::optional<bool> visible_when_sent;
    b.shell->on_event([&](const platform::HeadlessShell::Event&) {
      visible_when_sent = b.shell->window("main")->visible;
    });
    b.tray->choose(page);
    const auto events = b.shell->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "navigate");
    EXPECT_EQ(Json::parse(events[0].payload), Json(page));
    EXPECT_EQ(visible_when_sent, false);
    EXPECT_TRUE(b.shell->window("main")->visible);
    EXPECT_FALSE(b.shell->window("overlay")->visible);
    EXPECT_EQ(b.shell->exit_code(), std::nullopt);
  }
}

TEST(TrayHandlers, QuitEndsWithZeroAndOtherIdsAreIgnored) {
  TestBackend b;
  ASSERT_TRUE(app::create_tray(b.ctx));
  // Near misses of real ids are in the list: Quit with a capital and screenshot with a trailing
  // space must not match.
  for (const char* id : {"", "Quit", "account", "screenshot "}) b.tray->choose(id);
  EXPECT_EQ(b.shell->exit_code(), std::nullopt);
  EXPECT_TRUE(b.shell->events().empty());
  EXPECT_EQ(b.logs().size(), 1u);

  b.tray->choose("quit");
  EXPECT_EQ(b.shell->exit_code(), 0);
}

TEST(TrayHandlers, NavigationWithoutMainWindowDoesNothing) {
  TestBackend b;
  ASSERT_TRUE(app::create_tray(b.ctx));
  ASSERT_TRUE(b.shell->destroy("main"));
  // With its window gone the page must not be announced either: no navigate event may go out.
  b.tray->choose("settings");
  EXPECT_TRUE(b.shell->events().empty());
}

TEST(TrayLanguage, RefreshShowsTheNewLanguage) {
  TestBackend b;
  ASSERT_TRUE(app::create_tray(b.ctx));
  use_language(b, "de");
  app::refresh_tray_language(b.ctx);
  expect_menu(b.tray->menu(), kGerman.texts);
  EXPECT_EQ(b.logs(), std::vector<std::string>{"[pixelnook] tray ready"});
}

TEST(TrayLanguage, RightToLeftLanguagesMirrorTheMenu) {
  TestBackend b;
  use_language(b, "he");
  ASSERT_TRUE(app::create_tray(b.ctx));
  EXPECT_EQ(b.tray->text_direction(), platform::TextDirection::RightToLeft);
  // Starting from he, one tray is turned to de, fa, ar and en in this order, so it changes
  // direction three times and keeps it once, from fa to ar.
  for (const auto& [language, direction] :
       {std::pair{"de", platform::TextDirection::LeftToRight},
        std::pair{"fa", platform::TextDirection::RightToLeft},
        std::pair{"ar", platform::TextDirection::RightToLeft},
        std::pair{"en", platform::TextDirection::LeftToRight}}) {
    use_language(b, language);
    app::refresh_tray_language(b.ctx);
    EXPECT_EQ(b.tray->text_direction(), direction) << language;
  }
}

TEST(TrayLanguage, FailedRefreshKeepsTheOldLabels) {
  TestBackend b;
  ASSERT_TRUE(app::create_tray(b.ctx));
  use_language(b, "he");
  // Queued after create_tray, which would otherwise use up the failure itself.
  b.tray->fail_next_menu("menu export failed");
  app::refresh_tray_language(b.ctx);
  expect_menu(b.tray->menu(), kEnglish.texts);
  // Hebrew would have changed both the labels and the direction, so a half-done refresh would show
  // in one of the two checks.
  EXPECT_EQ(b.tray->text_direction(), platform::TextDirection::LeftToRight);
  EXPECT_EQ(b.logs(), (std::vector<std::string>{
                          "[pixelnook] tray ready",
                          "[pixelnook] tray language refresh failed: menu export failed"}));
}

TEST(TrayLanguage, RefreshWithoutIconDoesNothing) {
  TestBackend b;
  app::refresh_tray_language(b.ctx);
  EXPECT_FALSE(b.tray->exists());
  EXPECT_TRUE(b.logs().empty());
}

}  // namespace
}  // namespace pn

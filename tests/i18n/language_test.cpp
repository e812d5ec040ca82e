/*
 * Checks how the interface language is chosen, stored and shown. System locale names are reduced
 * to a supported code, a valid stored code overrides them, and English is the last resort. The
 * commands run through a TestBackend, whose config file, shell events, tray and log show what each
 * call did. The tray has to be created before set_language for its menu to be examined.
 */
#include <gtest/gtest.h>

#include "app/tray_menu.hpp"
#include "config/config_store.hpp"
#include "i18n/text_lookup.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using test::TestBackend;

// Covers the hyphen and underscore forms, encoding and modifier suffixes, old codes such as "iw"
// for Hebrew, and Chinese by script or region: "zh-MO" gives "zh-TW", plain "zh" gives "zh-CN".
TEST(SystemLanguage, NormalisesTheFirstPreferredName) {
  const std::pair<const char*, const char*> cases[] = {
      {"pt-PT", "pt-BR"},       {"pt_PT.UTF-8", "pt-BR"}, {"zh-Hant-HK", "zh-TW"},
      {"zh-MO", "zh-TW"},       {"zh_TW", "zh-TW"},       {"zh-Hans-SG", "zh-CN"},
      {"zh", "zh-CN"},          {"iw-IL", "he"},          {"in-ID", "id"},
      {"fr_CA.UTF-8", "fr"},    {"DE_de", "de"},          {"nl-NL", "en"},
      {"C", "en"},              {"POSIX", "en"},          {"", "en"},
      {"ar_EG.UTF-8@latin", "ar"}, {"fa-IR", "fa"},       {"uk", "uk"}};
  for (const auto& [system, expected] : cases) {
    EXPECT_EQ(i18n::resolve_system_language(system), expected) << system;
  }
}

TEST(LanguageInUse, StoredCodeElseSystemElseEnglish) {
  TestBackend b;
  b.ctx.system_languages = [] { return std::vector<std::string>{"nl-NL", "fr-FR"}; };
  EXPECT_EQ(b.call("get_language").value, "en");  // only the first system entry counts
  b.ctx.system_languages = [] { return std::vector<std::string>{"pt_PT.UTF-8"}; };
  EXPECT_EQ(b.call("get_language").value, "pt-BR");
  // An invalid stored code must fall through to the system's language, not straight to English,
  // hence the Japanese system here.
  test::write_file(b.config_file(), R"({"language": "pt-br"})");  // not a code: case differs
  b.ctx.system_languages = [] { return std::vector<std::string>{"ja_JP.UTF-8"}; };
  EXPECT_EQ(b.call("get_language").value, "ja");
  test::write_file(b.config_file(), R"({"language": "ko"})");
  EXPECT_EQ(b.call("get_language").value, "ko");
  b.ctx.system_languages = [] { return std::vector<std::string>{}; };
  test::write_file(b.config_file(), R"({"language": "auto"})");
  EXPECT_EQ(b.call("get_language").value, "en");
}

TEST(SetLanguage, StoresRefreshesTheTrayAndAnnounces) {
  TestBackend b;
  ASSERT_TRUE(app::create_tray(b.ctx));
  ASSERT_TRUE(b.call("set_language", {{"language", "de"}}).ok());
  EXPECT_EQ(config::load_config(b.ctx).language, "de");
  EXPECT_EQ(b.shell->events().back().name, "language-changed");
  EXPECT_EQ(b.shell->events().back().payload, "\"de\"");
  const auto menu = b.tray->menu();
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().label, i18n::text_in("de", "tray.screenshot"));
  // Needed beside the check above: if the German text were missing, text_in would fall back to
  // English and both sides would still agree.
  EXPECT_NE(menu.front().label, "Take Screenshot");

  // "auto" announces the system's language, never "auto".
  ASSERT_TRUE(b.call("set_language", {{"language", "auto"}}).ok());
  EXPECT_EQ(b.shell->events().back().payload, "\"en\"");
}

TEST(SetLanguage, TrayFailureIsOnlyLoggedAndRefusalChangesNothing) {
  TestBackend b;
  ASSERT_TRUE(app::create_tray(b.ctx));
  b.tray->fail_next_menu("menu went away");
  ASSERT_TRUE(b.call("set_language", {{"language", "fr"}}).ok());
  EXPECT_EQ(b.logs().back(), "[pixelnook] tray language refresh failed: menu went away");
  EXPECT_EQ(b.shell->events().back().payload, "\"fr\"");
  // The failed refresh leaves the old English menu in place, although the new language is already
  // announced.
  EXPECT_EQ(b.tray->menu().front().label, "Take Screenshot");

  // Comparing the whole file shows that a refused code leaves the stored settings untouched.
  const auto before = test::read_file(b.config_file());
  for (const char* bad : {"pt-br", "xx", "", "AUTO"}) {
    EXPECT_EQ(b.call("set_language", {{"language", bad}}).value, "unsupported_language") << bad;
  }
  EXPECT_EQ(test::read_file(b.config_file()), before);
}

TEST(TextLookup, FallsBackToEnglishThenTheKey) {
  EXPECT_EQ(i18n::text_in("en", "tray.quit"), "Quit PixelNook");
  EXPECT_EQ(i18n::text_in("xx", "tray.quit"), "Quit PixelNook");
  EXPECT_EQ(i18n::text_in("fr", "no.such.key"), "no.such.key");
  // Guards against the fallback hiding a missing translation, since that would return the English
  // text.
  EXPECT_NE(i18n::text_in("ja", "tray.quit"), "Quit PixelNook");
}

}  // namespace
}  // namespace pn

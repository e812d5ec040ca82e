// Checks the text catalogues in locales/: exactly the twenty languages, each a
// flat object that holds the catalogue's keys in the catalogue's order, with
// the English placeholders and line breaks only where the layout expects them.
// The back end and the pages embed these files as they are, so a fault here
// reaches the user as a raw key, a lost value or a broken layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/strict_json.hpp"

namespace {

namespace fs = std::filesystem;

// The codes double as file stems and as test parameters: "pt-BR" stands for locales/pt-BR.json and
// for one run of each parameterised check below. Case matters, since the codes are compared with
// the file names as exact strings.
constexpr std::string_view kLanguages[] = {
    "en", "zh-CN", "zh-TW", "es", "pt-BR", "fr", "de", "ja", "ko", "ru",
    "uk", "id",    "hi",    "tr", "vi",    "it", "pl", "ar", "he", "fa",
};
// Pins the length, so a code added or dropped by accident stops the build. A deliberate change
// needs the array, this number and the file in locales/ to move together.
static_assert(std::size(kLanguages) == 20);

// The catalogue in document order; every language file lists its keys in this order.
constexpr std::string_view kKeys[] = {
    // wizard (14)
    "wizard.welcome.subtitle",
    "wizard.welcome.no_account",
    "wizard.welcome.no_account_hint",
    "wizard.welcome.drive",
    "wizard.connect.title",
    "wizard.connect.body",
    "wizard.connect.btn",
    "wizard.connect.browser_hint",
    "wizard.connect.loading",
    "wizard.connect.retry",
    "wizard.connect.error",
    "wizard.success.connected",
    "wizard.success.ready",
    "wizard.success.btn",
    // settings (94)
    "settings.heading",
    "settings.window_title",
    "settings.categories",
    "settings.saved",
    "settings.active_host",
    "settings.host.drive",
    "settings.host.pixelnook",
    "settings.host.no_account",
    "settings.host.not_connected",
    "settings.host.drive_unavailable",
    "settings.nav.capture",
    "settings.nav.hosting",
    "settings.nav.general",
    "settings.nav.about",
    "settings.capture.desc",
    "settings.capture.shortcuts",
    "settings.capture.what",
    "settings.capture.after",
    "settings.capture.no_confirm",
    "settings.capture.delete",
    "settings.capture.add",
    "settings.capture.new",
    "settings.capture.error.duplicate_hotkey",
    "settings.capture.error.hotkey_unavailable",
    "settings.capture.error.invalid_hotkey",
    "settings.capture.error.generic",
    "settings.mode.ask",
    "settings.mode.ask.help",
    "settings.mode.ask.summary",
    "settings.mode.region",
    "settings.mode.region.help",
    "settings.mode.full_screen",
    "settings.mode.full_screen.help",
    "settings.mode.active_window",
    "settings.mode.active_window.help",
    "settings.after.ask",
    "settings.after.ask.help",
    "settings.after.ask.summary",
    "settings.after.share",
    "settings.after.share.help",
    "settings.after.share.warning",
    "settings.after.annotate",
    "settings.after.annotate.help",
    "settings.memory.title",
    "settings.memory.none",
    "settings.memory.value",
    "settings.memory.desc",
    "settings.memory.reset",
    "settings.hosting.desc",
    "settings.hosting.choose",
    "settings.hosting.pixelnook_card",
    "settings.hosting.drive_card",
    "settings.hosting.plan",
    "settings.hosting.plan_hint",
    "settings.hosting.link_life",
    "settings.hosting.link_life_hint",
    "settings.hosting.connect",
    "settings.hosting.connect_hint",
    "settings.hosting.account",
    "settings.hosting.account_hint",
    "settings.hosting.disconnect",
    "settings.hosting.storage",
    "settings.hosting.folder",
    "settings.hosting.folder_hint",
    "settings.hosting.open_drive",
    "settings.hosting.auto_delete_on",
    "settings.hosting.auto_delete_off",
    "settings.hosting.keep_hint",
    "settings.nav.history",
    "settings.history.desc",
    "settings.hosting.link_life_account",
    "settings.hosting.access",
    "settings.hosting.access_title",
    "settings.hosting.access_hint",
    "settings.general.desc",
    "settings.general.app",
    "settings.general.startup",
    "settings.general.startup_hint",
    "settings.general.notify",
    "settings.general.notify_hint",
    "settings.general.language",
    "settings.general.language_hint",
    "settings.general.language_auto",
    "settings.general.updates",
    "settings.about.desc",
    "settings.switch_account",
    "settings.switch_account.loading",
    "settings.switch_account.success",
    "settings.switch_account.error",
    "settings.shortcut.edit",
    "settings.shortcut.cancel",
    "settings.shortcut.recording",
    "settings.shortcut.saved",
    "settings.auto_delete",
    "settings.keep_for",
    "settings.days",
    "settings.save",
    "settings.delete_saved",
    // history (28)
    "history.empty",
    "history.view",
    "history.close",
    "history.view_failed",
    "history.copy",
    "history.copied",
    "history.keep",
    "history.kept",
    "history.delete",
    "history.delete_confirm",
    "history.ends",
    "history.no_end",
    "history.thumbnail",
    "history.kept_count",
    "history.keep_hint_relay",
    "history.keep_hint_drive",
    "history.error.load",
    "history.error.action",
    "history.error.pin_limit",
    "history.retry",
    "history.drive_needed",
    "history.open_hosting",
    "history.guest_title",
    "history.guest_hint",
    "history.guest_move",
    "history.guest_moving",
    "history.guest_moved",
    "history.guest_left",
    // about (5)
    "about.version",
    "about.description",
    "about.author",
    "about.github",
    "about.license",
    // tray (5)
    "tray.screenshot",
    "tray.settings",
    "tray.check_updates",
    "tray.about",
    "tray.quit",
    // updater (9)
    "updater.button",
    "updater.checking",
    "updater.up_to_date",
    "updater.available",
    "updater.install",
    "updater.installing",
    "updater.error",
    "updater.system_package",
    "updater.download_page",
    "updater.not_set_up",
    // notify (3)
    "notify.link_copied",
    "notify.app_name",
    "notify.error",
    // overlay (15)
    "overlay.hint",
    "overlay.mode.region",
    "overlay.mode.fullscreen",
    "overlay.mode.window",
    "overlay.mode.hint",
    "overlay.fullscreen.cta",
    "overlay.fullscreen.subtitle",
    "overlay.window.title",
    "overlay.window.subtitle",
    "overlay.window.empty",
    "overlay.window.loading",
    "overlay.prompt.title",
    "overlay.prompt.edit",
    "overlay.prompt.save",
    "overlay.prompt.hint",
    // annotator (14)
    "annotator.tool.select",
    "annotator.tool.pen",
    "annotator.tool.rectangle",
    "annotator.tool.circle",
    "annotator.tool.arrow",
    "annotator.tool.text",
    "annotator.tool.blur",
    "annotator.color",
    "annotator.stroke",
    "annotator.undo",
    "annotator.redo",
    "annotator.cancel",
    "annotator.done",
    "annotator.window_title",
    "annotator.loading",
    "annotator.zoom",
    "annotator.zoom.fit",
    "annotator.zoom.actual",
    "annotator.discard.title",
    "annotator.discard.body",
    "annotator.discard.keep",
    "annotator.discard.confirm",
    // uploader (22)
    "uploader.title",
    "uploader.subtitle",
    "uploader.success.title",
    "uploader.success.subtitle",
    "uploader.delete",
    "uploader.deleting",
    "uploader.deleted.title",
    "uploader.deleted.subtitle",
    "uploader.delete_failed.title",
    "uploader.delete_failed.subtitle",
    "uploader.failed.title",
    "uploader.error.daily_limit",
    "uploader.error.service_busy",
    "uploader.error.too_large",
    "uploader.error.unreachable",
    "uploader.error.drive_not_connected",
    "uploader.error.verification_cancelled",
    "uploader.error.verification_failed",
    "uploader.error.banned",
    "uploader.limit.title",
    "uploader.limit.subtitle",
    "uploader.limit.action",
    "uploader.error.account_daily_limit",
    // guest (1)
    "guest.window_title",
    // oauth (6)
    "oauth.success.title",
    "oauth.success.body",
    "oauth.failure.title",
    "oauth.failure.body",
    "oauth.signed_in.title",
    "oauth.not_signed_in.title",
    // account (41)
    "account.free_title",
    "account.free_hint",
    "account.email_label",
    "account.send_code",
    "account.sending",
    "account.code_label",
    "account.code_sent",
    "account.verify",
    "account.verifying",
    "account.resend",
    "account.resend_wait",
    "account.change_email",
    "account.plan_free",
    "account.captures_today",
    "account.active_links",
    "account.active_links_hint",
    "account.online_title",
    "account.online_hint",
    "account.online_open",
    "account.sign_out",
    "account.delete_title",
    "account.delete_hint",
    "account.delete",
    "account.delete_confirm",
    "account.delete_yes",
    "account.delete_no",
    "account.load_failed",
    "account.retry",
    "account.error.invalid_email",
    "account.error.invalid_code",
    "account.error.too_many_codes",
    "account.error.busy",
    "account.error.mail",
    "account.error.banned",
    "account.google",
    "account.google_waiting",
    "account.or_email",
    "account.error.google",
    "account.guest_offer",
    "account.guest_offer_hint",
    "account.guest_offer_skip",
};
// Pins the length of the list, so adding or removing a key has to be done here as well as in every
// language file. The list must also stay free of repeats, because the order check below relies on
// its length being the number of distinct keys.
static_assert(std::size(kKeys) == 271);

// Only these texts are laid out over several lines; anywhere else a line break
// would spill out of a button, a menu item or a single-line label.
constexpr std::string_view kMultiLineKeys[] = {
    "wizard.welcome.subtitle",
    "wizard.connect.body",
    "wizard.success.ready",
    "oauth.success.body",
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// The build has to define PN_SOURCE_DIR as a string holding the path of the source tree.
fs::path locales_dir() { return fs::path(PN_SOURCE_DIR) / "locales"; }

// Names a file in failure messages, for example "locales/pt-BR.json". It is text for the reader
// only; the files are opened through locales_dir().
std::string file_label(std::string_view code) { return "locales/" + std::string(code) + ".json"; }

// Parses one catalogue document: a single JSON object, no key named twice,
// every member a string. The entries keep the document's order.
pn::Result<Entries> parse_catalogue(std::string_view text) {
  // The search runs on the raw text, before parsing, because the parser turns an escape into its
  // character and the two spellings could no longer be told apart afterwards.
  if (text.find("\\u") != std::string_view::npos) {
    // Escaped characters are invisible to translators reviewing the file; the
    // catalogues are plain UTF-8 so that every text reads as it is shown.
    return pn::fail("holds a \\u escape; write the character itself in UTF-8");
  }
  // The strict parser is what catches a key named twice: its error reads "duplicate field" with
  // the key's name. A parser that quietly kept one of the two values would hide a lost text.
  auto parsed = pn::parse_strict_json(text);
  if (!parsed) return pn::fail("cannot be parsed: " + parsed.error());
  // An array or a bare value at the top is well-formed JSON and gets past the parser, so it has to
  // be turned away here, before items() is walked for keys.
  if (!parsed->is_object()) return pn::fail("is not a JSON object");
  Entries entries;
  for (const auto& [key, value] : parsed->items()) {
    // The first member that is not a string ends the parse, and the message names its key and
    // type. For {"a": {"b": "x"}} it reads "key `a` holds object, not a string", which is how
    // nested groups are refused.
    if (!value.is_string()) {
      return pn::fail("key `" + key + "` holds " + value.type_name() + ", not a string");
    }
    // Appending to a vector keeps the order in which items() yields the members. A map here would
    // sort the keys and leave the order check nothing to compare.
    entries.emplace_back(key, value.get<std::string>());
  }
  return entries;
}

// Reads the file for one code and hands its text to parse_catalogue. The error carries no file
// name, so a caller that reports it puts file_label() in front.
pn::Result<Entries> load_catalogue(std::string_view code) {
  // Binary mode keeps the bytes as they are on disk; text mode on Windows would translate line
  // endings before the parser sees them.
  std::ifstream in(locales_dir() / (std::string(code) + ".json"), std::ios::binary);
  if (!in) return pn::fail("cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_catalogue(text.str());
}

// The placeholder names of a text: each "{name}" with a lower-case name.
std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> names;
  // Each search starts one character after the last opening brace, not after the last match, so a
  // brace inside another is tried as well. In "{{version}}" the brace at 0 is followed by another
  // brace and yields nothing, while the one at 1 yields "{version}".
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    std::size_t end = open + 1;
    // The size test has to come first, so that a text ending inside a name, such as "{msg", does
    // not read past its end.
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '_')) {
      ++end;
    }
    // Three conditions make a placeholder: at least one name character, which rules out "{}", an
    // end still inside the text, and a closing brace right there, which rules out "{Msg}" and "{
    // msg }".
    if (end > open + 1 && end < text.size() && text[end] == '}') {
      // The braces are stored with the name, so messages show the placeholder as it stands in the
      // text. The set drops repeats: "{max} of {max}" gives one entry.
      names.emplace(text.substr(open, end - open + 1));
    }
  }
  return names;
}

// Turns a set into text for failure messages, with single spaces between names: {kept} and {max}
// become "{kept} {max}". An empty set reads "none", so that the message does not end in a gap.
std::string joined(const std::set<std::string>& names) {
  if (names.empty()) return "none";
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

// True for an empty text too, since the search then finds nothing. Only ASCII space, tab, carriage
// return and line feed count as blank; a lone no-break space passes as text.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// ---- The checks themselves, on small documents that show each fault ----

TEST(CatalogueParse, RefusesWhatIsNotAFlatObjectOfStrings) {
  struct Case {
    std::string_view name;
    std::string_view document;
    std::string_view error_part;
  };
  const Case cases[] = {
      {"broken JSON", R"({"a": "x",})", "cannot be parsed"},
      {"trailing text", R"({"a": "x"} {})", "cannot be parsed"},
      {"key named twice", R"({"a": "x", "b": "y", "a": "z"})", "duplicate field `a`"},
      {"array at the top", R"(["a", "b"])", "not a JSON object"},
      {"nested object", R"({"a": {"b": "x"}})", "key `a` holds object"},
      {"number value", R"({"a": 3})", "key `a` holds number"},
      {"null value", R"({"a": null})", "key `a` holds null"},
      {"escaped character", R"({"a": "caf\u00e9"})", "\\u escape"},
      {"invalid UTF-8", "{\"a\": \"caf\xe9\"}", "cannot be parsed"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_catalogue(c.document);
    // Must be an ASSERT: the next statement reads the error, and there is none when the document
    // was accepted.
    ASSERT_FALSE(parsed.has_value()) << c.name << " was accepted";
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos)
        << c.name << ": unexpected error: " << parsed.error();
  }
}

// The keys are deliberately out of alphabetical order, so a parser that sorts them would fail. The
// JSON escape \n must arrive as a real line feed, and the no-break space before the colon must
// survive untouched.
TEST(CatalogueParse, KeepsTheDocumentOrderAndExactTexts) {
  const auto parsed = parse_catalogue(
      "{\n  \"b.x\": \"Zwei\\nZeilen\",\n  \"a.y\": \"Caf\xc3\xa9 \xc2\xa0:\"\n}\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const Entries expected{{"b.x", "Zwei\nZeilen"}, {"a.y", "Caf\xc3\xa9 \xc2\xa0:"}};
  EXPECT_EQ(*parsed, expected);
}

TEST(CataloguePlaceholders, FindsEachBracedName) {
  struct Case {
    std::string_view text;
    std::set<std::string> expected;
  };
  // The fifth text holds four near misses at once: spaces inside the braces, an upper-case letter,
  // empty braces and a brace that is never closed.
  const Case cases[] = {
      {"Error: {msg}", {"{msg}"}},
      {"{kept} of {max} links kept, {max} at most", {"{kept}", "{max}"}},
      {"Send again in {seconds} s", {"{seconds}"}},
      {"no placeholder", {}},
      {"{ msg } {Msg} {} {msg", {}},
      {"{{version}}", {"{version}"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placeholders(c.text), c.expected) << "in \"" << c.text << "\"";
  }
}

// ---- The catalogues in the repository ----

TEST(CatalogueFiles, AreExactlyTheTwentyLanguages) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(locales_dir())) {
    if (entry.path().extension() == ".json") found.insert(entry.path().stem().string());
  }
  const std::set<std::string> expected(std::begin(kLanguages), std::end(kLanguages));
  for (const auto& code : expected) {
    EXPECT_TRUE(found.contains(code)) << file_label(code) << " is missing";
  }
  for (const auto& code : found) {
    EXPECT_TRUE(expected.contains(code)) << file_label(code) << " is not one of the 20 languages";
  }
}

// The reference for the placeholder check, loaded on the first call and kept for the rest of the
// run, so the reference to it stays valid. A load failure leaves it empty, which the caller has to
// test before comparing.
const Entries& english() {
  static const Entries entries = [] {
    auto loaded = load_catalogue("en");
    return loaded ? *loaded : Entries{};
  }();
  return entries;
}

// The fixture behind the per-language checks. GoogleTest builds a new one for each test and
// language, so the file is read again every time and no check sees another's state.
class CatalogueTest : public ::testing::TestWithParam<std::string_view> {
 protected:
  // Stores the failure instead of raising it, leaving each test to assert parsed() first. The
  // label in front keeps m_error from being empty after a failure, which is what parsed() depends
  // on.
  void SetUp() override {
    auto loaded = load_catalogue(GetParam());
    if (loaded) {
      m_entries = std::move(*loaded);
    } else {
      m_error = file_label(GetParam()) + " " + loaded.error();
    }
  }

  // Every check needs the parsed document; a document that does not parse
  // fails each of them with the same message.
  bool parsed() const { return m_error.empty(); }

  std::string label() const { return file_label(GetParam()); }

  Entries m_entries;
  std::string m_error;
};

TEST_P(CatalogueTest, IsAFlatObjectOfStrings) { EXPECT_TRUE(parsed()) << m_error; }

// Works in two stages: first the sets of keys are compared in both directions, then, if they
// agree, the positions.
TEST_P(CatalogueTest, HoldsExactlyTheCatalogueKeysInOrder) {
  ASSERT_TRUE(parsed()) << m_error;
  const std::set<std::string_view> wanted(std::begin(kKeys), std::end(kKeys));
  // Holds views into the keys of m_entries, which the fixture keeps unchanged while the test runs.
  std::set<std::string_view> present;
  for (const auto& [key, text] : m_entries) {
    present.insert(key);
    EXPECT_TRUE(wanted.contains(key)) << label() << ": unknown key `" << key << "`";
  }
  for (const auto key : kKeys) {
    EXPECT_TRUE(present.contains(key)) << label() << ": missing key `" << key << "`";
  }
  // The return also protects the indexing below. With equal sets and no repeated key on either
  // side, m_entries has as many entries as kKeys, so m_entries[i] is in range for each i.
  if (present != wanted) return;  // The order only means something with the right keys.
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (m_entries[i].first != kKeys[i]) {
      ADD_FAILURE() << label() << ": key " << i + 1 << " is `" << m_entries[i].first
                    << "`, the catalogue has `" << kKeys[i] << "` there";
      // One key out of place shifts those after it, so only the first difference is reported.
      break;
    }
  }
}

// The sets must be equal, so a translation fails for a placeholder it lost and for one it made up
// or misspelt. Word order is free: "{max}: {kept}" matches "{kept} of {max}".
TEST_P(CatalogueTest, HasTheEnglishPlaceholders) {
  ASSERT_TRUE(parsed()) << m_error;
  ASSERT_FALSE(english().empty()) << "locales/en.json does not load";
  // Copied into a map to look texts up by key, since the entries themselves are in document order.
  const std::map<std::string, std::string> reference(english().begin(), english().end());
  for (const auto& [key, text] : m_entries) {
    const auto source = reference.find(key);
    if (source == reference.end()) continue;  // Reported by the key check.
    const auto want = placeholders(source->second);
    const auto have = placeholders(text);
    EXPECT_EQ(have, want) << label() << ": key `" << key << "` has placeholders " << joined(have)
                          << ", English has " << joined(want);
  }
}

TEST_P(CatalogueTest, HasNoEmptyText) {
  ASSERT_TRUE(parsed()) << m_error;
  // Uses EXPECT inside the loop, so one run lists all the blank texts of a language.
  for (const auto& [key, text] : m_entries) {
    EXPECT_FALSE(is_blank(text)) << label() << ": key `" << key << "` has an empty text";
  }
}

TEST_P(CatalogueTest, BreaksLinesOnlyInTheMultiLineTexts) {
  ASSERT_TRUE(parsed()) << m_error;
  for (const auto& [key, text] : m_entries) {
    const bool multi_line = std::find(std::begin(kMultiLineKeys), std::end(kMultiLineKeys), key) !=
                            std::end(kMultiLineKeys);
    // The listed keys may hold line breaks but do not have to, so a translation that fits on one
    // line passes.
    if (multi_line) continue;
    // Looks at the parsed text, where a JSON \n has already become a line feed. A carriage return
    // counts as a break too.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos)
        << label() << ": key `" << key << "` holds a line break";
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "zh-CN"
// becomes "zh_CN". The names must also stay distinct after the replacement.
std::string language_test_name(const ::testing::TestParamInfo<std::string_view>& info) {
  std::string name(info.param);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Runs the five checks once per language, 100 tests in all, with names such as
// Languages/CatalogueTest.HasNoEmptyText/pt_BR.
INSTANTIATE_TEST_SUITE_P(Languages, CatalogueTest, ::testing::ValuesIn(kLanguages),
                         language_test_name);

}  // namespace

/*
 * Checks the desktop entry that starts the program with the session: the text made for a program
 * path, and whether the file written to, edited in or removed from a directory counts as enabled.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/desktop_autostart.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

TEST(Autostart, TheEntryStartsTheProgramWithoutArguments) {
  const auto entry = platform::autostart_entry("/opt/Pixel Nook/bin/pixelnook");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/Pixel Nook/bin/pixelnook\"\n"), std::string::npos);
  // Quotes, dollars and percent signs cannot turn into arguments or field codes.
  const auto odd = platform::autostart_entry("/tmp/a\"b$c%d\\e");
  // Two escapes are layered: quoting puts a backslash before a quote, dollar or backslash, then
  // the entry's string rule doubles each backslash. One backslash in the path therefore ends as
  // four, and a percent sign as two.
  EXPECT_NE(odd.find("\nExec=\"/tmp/a\\\\\"b\\\\$c%%d\\\\\\\\e\"\n"), std::string::npos) << odd;
}

TEST(Autostart, EnableDisableAndEntriesSwitchedOffByTheDesktop) {
  test::TempDir tmp;
  const auto dir = tmp.path() / "autostart";
  EXPECT_FALSE(platform::autostart_entry_enabled(dir));
  ASSERT_TRUE(platform::write_autostart_entry(dir, "/usr/bin/pixelnook"));
  EXPECT_TRUE(platform::autostart_entry_enabled(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "pixelnook.tmp"));

  // A file that exists is not enough: either of these keys, written by a desktop, turns the entry
  // off.
  test::write_file(dir / "pixelnook.desktop", "[Desktop Entry]\nExec=x\nHidden=true\n");
  EXPECT_FALSE(platform::autostart_entry_enabled(dir));
  test::write_file(dir / "pixelnook.desktop",
                   "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(platform::autostart_entry_enabled(dir));

  ASSERT_TRUE(platform::remove_autostart_entry(dir));
  EXPECT_FALSE(platform::autostart_entry_enabled(dir));
  EXPECT_TRUE(platform::remove_autostart_entry(dir)) << "removing twice is no error";
}

}  // namespace
}  // namespace pn

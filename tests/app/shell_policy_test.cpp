/*
 * Checks the rules for which addresses and files a window may reach. An address to be opened
 * outside is compared with a short list of places and returned in normalized form, or refused.
 * Page addresses and request paths must stay within the program's own origin and resource names. A
 * capture request must name a PNG file lying directly in the captures directory, and a refusal
 * tells a forbidden path from a missing file. Most tests run a table of inputs and name the
 * failing one in the message.
 */
#include "app/shell_policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_context.hpp"

namespace pn {
namespace {

TEST(OpenUrl, OnlyTheThreeKindsOfAddressPass) {
  const std::string hosting = "https://hosting.pixelnook.app";
  struct Case {
    const char* url;
    const char* opened;  // nullptr: refused
  };
  // An accepted address comes back normalized, and that form is what is compared: scheme and host
  // turn to lower case, and a bare host gains its slash. Prefixes end at a path boundary, so
  // pixelnookevil does not pass as pixelnook, and the account page needs its closing slash. Dots
  // and slashes written as percent codes are refused like plain ones.
  const Case cases[] = {
      {"https://github.com/pixelnook", "https://github.com/pixelnook"},
      {"https://github.com/pixelnook/pixelnook#readme",
       "https://github.com/pixelnook/pixelnook#readme"},
      {"HTTPS://GitHub.com/pixelnook/x", "https://github.com/pixelnook/x"},
      {"https://drive.google.com/drive/folders/1AbC-d_9",
       "https://drive.google.com/drive/folders/1AbC-d_9"},
      {"https://drive.google.com", "https://drive.google.com/"},
      {"https://hosting.pixelnook.app/account/", "https://hosting.pixelnook.app/account/"},
      {"https://hosting.pixelnook.app/account/links?x=1",
       "https://hosting.pixelnook.app/account/links?x=1"},
      // Refused: other projects, hosts, paths, schemes and tricks.
      {"https://github.com/pixelnookevil/x", nullptr},
      {"https://github.com/someone/pixelnook", nullptr},
      {"http://drive.google.com/", nullptr},
      {"https://drive.google.com.evil.example/", nullptr},
      {"https://drive.google.com@evil.example/", nullptr},
      {"https://evil.example\\@drive.google.com/", nullptr},
      {"https://drive.google.com:8443/", nullptr},
      {"https://hosting.pixelnook.app/accounts", nullptr},
      {"https://hosting.pixelnook.app/account", nullptr},
      {"https://hosting.pixelnook.app/account/../admin", nullptr},
      {"https://hosting.pixelnook.app/account/%2e%2e/admin", nullptr},
      {"https://hosting.pixelnook.app/account/%2F..%2Fadmin", nullptr},
      {"https://hosting.pixelnook.app/guest", nullptr},
      {"http://hosting.pixelnook.app/account/", nullptr},
      {"https://drive.google.com/ space", nullptr},
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto checked = app::checked_external_url(c.url, hosting);
    if (c.opened == nullptr) {
      // When a refusal was expected, the message prints the address that got through instead.
      EXPECT_FALSE(checked) << c.url << " -> " << checked.value_or("");
    } else {
      ASSERT_TRUE(checked) << c.url << ": " << checked.error();
      EXPECT_EQ(*checked, c.opened);
    }
  }
}

TEST(OpenUrl, AccountPagesFollowTheConfiguredHostingService) {
  const std::string local = "http://127.0.0.1:8787";
  // Plain http passes here because the configured service uses it; scheme, host and port must all
  // agree with the configuration, so port 9999 is refused below.
  EXPECT_TRUE(app::checked_external_url("http://127.0.0.1:8787/account/", local));
  EXPECT_FALSE(app::checked_external_url("http://127.0.0.1:9999/account/", local));
  EXPECT_FALSE(app::checked_external_url("https://hosting.pixelnook.app/account/", local));
}

TEST(AppPages, WindowsStayOnTheAppOrigin) {
  EXPECT_EQ(app::app_page_url("main"), "pixelnook://app/index.html");
  // The main window has the bare page; the toast loads the same document and is told apart by the
  // query.
  EXPECT_EQ(app::app_page_url("toast"), "pixelnook://app/index.html?window=toast");
  EXPECT_TRUE(app::is_app_page_url("pixelnook://app/index.html?window=overlay"));
  for (const char* outside : {"https://example.com/", "pixelnook://other/index.html",
                              "pixelnook-capture://localhost/x.png", "file:///index.html",
                              "about:blank", "pixelnook://app"}) {
    EXPECT_FALSE(app::is_app_page_url(outside)) << outside;
  }
}

TEST(AppPages, RequestPathsNameOnlyEmbeddedFiles) {
  // The root stands for the index page, and other names lose their leading slash.
  EXPECT_EQ(app::page_resource_name("/"), "index.html");
  EXPECT_EQ(app::page_resource_name("/index.html"), "index.html");
  EXPECT_EQ(app::page_resource_name("/assets/index-1a.js"), "assets/index-1a.js");
  // Such paths are refused, not tidied up: /assets/../index.html would resolve to a page that
  // exists, yet it gives no name.
  for (const char* bad :
       {"/../secret", "/assets/../index.html", "/a//b", "/assets/", "/a\\b", "/%2e%2e/x"}) {
    EXPECT_FALSE(app::page_resource_name(bad)) << bad;
  }
  EXPECT_EQ(app::page_content_type("assets/x.js"), "text/javascript");
  EXPECT_EQ(app::page_content_type("assets/style-1a.css"), "text/css");
  EXPECT_EQ(app::page_content_type("index.html"), "text/html");
  // The extension is compared without regard to case.
  EXPECT_EQ(app::page_content_type("logo.SVG"), "image/svg+xml");
}

TEST(CaptureScheme, ServesOnlyPngFilesLyingDirectlyInTheCapturesDirectory) {
  namespace fs = std::filesystem;
  test::TempDir tmp;
  const fs::path captures = tmp.path() / "captures";
  test::write_file(captures / "cap-1.png", "png");
  test::write_file(captures / "notes.txt", "text");
  test::write_file(captures / "sub" / "cap-2.png", "png");
  test::write_file(tmp.path() / "outside.png", "png");
  // Lies in the right directory with the right extension, but leads out of it, so a check of the
  // name alone would let it through.
  fs::create_symlink(tmp.path() / "outside.png", captures / "link.png");
  // A directory named like a picture: the extension must belong to a regular file.
  fs::create_directories(captures / "dir.png");

  const auto ok = app::resolve_capture_request(captures, (captures / "cap-1.png").string());
  ASSERT_TRUE(ok);
  // The answer is the resolved path, so the expected one is resolved too; the temporary directory
  // may itself be reached through a link.
  EXPECT_EQ(*ok, fs::canonical(captures / "cap-1.png"));

  using app::CaptureRefusal;
  // Joining paths does not normalize them, so "./" and "../" arrive as written; "./cap-1.png" is
  // refused even though it leads to a file that may be served. NotFound is kept for a path whose
  // form and place are right but whose file does not exist.
  const struct {
    std::string path;
    CaptureRefusal refusal;
  } refused[] = {
      {(captures / "../outside.png").string(), CaptureRefusal::Forbidden},
      {(captures / "./cap-1.png").string(), CaptureRefusal::Forbidden},
      {(captures / "notes.txt").string(), CaptureRefusal::Forbidden},
      {(captures / "sub" / "cap-2.png").string(), CaptureRefusal::Forbidden},
      {(captures / "link.png").string(), CaptureRefusal::Forbidden},
      {(captures / "dir.png").string(), CaptureRefusal::Forbidden},
      {(tmp.path() / "outside.png").string(), CaptureRefusal::Forbidden},
      {"cap-1.png", CaptureRefusal::Forbidden},
      {(captures / "missing.png").string(), CaptureRefusal::NotFound},
  };
  for (const auto& r : refused) {
    const auto answer = app::resolve_capture_request(captures, r.path);
    ASSERT_FALSE(answer) << r.path;
    EXPECT_EQ(answer.error(), r.refusal) << r.path;
  }
}

TEST(CaptureScheme, AddressesEncodeThePath) {
  // A space becomes %20 while the slashes stay, so the path keeps its directories in the address.
  EXPECT_EQ(app::capture_file_url("/home/a b/.cache/com.pixelnook.app/captures/cap-1.png"),
            "pixelnook-capture://localhost/home/a%20b/.cache/com.pixelnook.app/captures/cap-1.png");
}

}  // namespace
}  // namespace pn

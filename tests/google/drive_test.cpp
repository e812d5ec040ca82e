// Drive storage against the fake Google: the folder, uploads through the
// upload command, history, keeping, deleting and the clean-up.

#include "app/startup.hpp"
#include "config/config_store.hpp"
#include "google/drive_storage.hpp"
#include "google_fixture.hpp"
#include "sharing/upload_state.hpp"

namespace pn::google {
namespace {

using Kind = ipc::Outcome::Kind;
using File = test::FakeGoogle::File;

// Runs uploads, folder lookup, history, keeping, deletion and the clean-up against a fake Drive,
// then checks both the results and the requests that were sent. The constructor connects an
// account and selects Drive as the hosting. ensure_drive_folder stores the folder's identifier in
// the configuration, where later calls find it; configure replaces the settings as a whole, so
// tests that reconfigure midway pass folder_id again. Two tests swap the fake for a scripted
// server to give answers the fake would not.
class DriveTest : public test::GoogleFixture {
 protected:
  DriveTest() {
    connect_account();
    configure({{"hosting", "drive"}});
  }

  // The running number gives each capture its own path. A successful upload removes its file, so a
  // test that uploads twice needs a second one.
  std::filesystem::path capture_file(const std::string& png) {
    const auto path =
        *ctx.cache_dir / "captures" / ("cap-" + std::to_string(++m_captures) + ".png");
    test::write_file(path, png);
    return path;
  }

  // Loads the configuration anew on each call, so it shows what the code under test has saved.
  std::optional<std::string> stored_folder() { return config::load_config(ctx).folder_id; }

  // Only builds the record; it is on the fake Drive once add_file has taken it, which also returns
  // the identifier.
  File in_folder(const std::string& folder, const std::string& created,
                 std::map<std::string, std::string> properties = {}) {
    File f;
    f.name = "screenshot.png";
    f.mime_type = "image/png";
    f.parents = {folder};
    f.created_time = created;
    f.app_properties = std::move(properties);
    return f;
  }

 private:
  int m_captures = 0;
};

TEST_F(DriveTest, AnUploadLandsInTheFolderSharedAndCanBeTakenBack) {
  // Bytes that look like the multipart framing must arrive unchanged.
  const std::string png = test::make_png(8, 8, 5) + std::string("\0\r\n--pixelnook-\r\n\r\n--", 22);
  const auto path = capture_file(png);
  const auto outcome = backend.call("upload_screenshot", {{"imagePath", path.string()}});
  ASSERT_EQ(outcome.kind, Kind::Answer) << outcome.value.dump();

  const auto folder = stored_folder();
  ASSERT_TRUE(folder);
  const auto files = google.files();
  // The first upload has no stored folder, so it makes one and then adds the picture: two files,
  // the folder first.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].id, *folder);
  EXPECT_EQ(files[0].name, "PixelNook");
  EXPECT_EQ(files[0].mime_type, test::FakeGoogle::kFolderType);
  const auto& uploaded = files[1];
  EXPECT_EQ(outcome.value, "https://drive.google.com/uc?id=" + uploaded.id + "&export=download");
  // The name comes from the fixture's clock, 7 March 2025 at 14:05:09, and not from the local
  // file's name.
  EXPECT_EQ(uploaded.name, "screenshot_2025-03-07_14-05-09.png");
  EXPECT_EQ(uploaded.parents, std::vector<std::string>{*folder});
  EXPECT_EQ(uploaded.mime_type, "image/png");
  // The length of 22 given for the appended bytes keeps the NUL at their front, where a plain C
  // string would end, and takes in the literal's closing NUL as well. A body cut at a NUL or at
  // something like a boundary would differ here.
  EXPECT_EQ(uploaded.content, png);
  ASSERT_EQ(uploaded.permissions.size(), 1u);
  EXPECT_EQ(uploaded.permissions[0], (Json{{"type", "anyone"}, {"role", "reader"}}));
  const auto upload = google.requests_to("POST", "/upload/drive/v3/files");
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(upload[0].target, "/upload/drive/v3/files?uploadType=multipart&fields=id");
  EXPECT_TRUE(upload[0].content_type.starts_with("multipart/related; boundary="));
  for (const auto& seen : google.requests()) {
    EXPECT_NE(seen.path, "/token") << "the stored token was still good";
  }

  // The local capture goes once the upload has succeeded; the record of the last upload is then
  // what delete_last_upload works from.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ctx.last_upload.peek().value(), std::optional<sharing::LastUpload>(sharing::DriveUpload{
                                                uploaded.id, outcome.value.get<std::string>()}));
  EXPECT_TRUE(backend.call("delete_last_upload").value.is_null());
  EXPECT_FALSE(google.file(uploaded.id));
  // Already gone: Drive answers 404 and the record is kept for another try.
  ASSERT_TRUE(
      ctx.last_upload.replace(sharing::DriveUpload{uploaded.id, outcome.value.get<std::string>()}));
  EXPECT_EQ(backend.call("delete_last_upload").value, "Drive delete failed (404 Not Found)");

  // The next upload finds the folder by its stored identifier.
  google.clear_requests();
  ASSERT_EQ(backend.call("upload_screenshot", {{"imagePath", capture_file(png).string()}}).kind,
            Kind::Answer);
  // The three paths tell the steps apart: a GET with the identifier is a lookup, a GET without it
  // a search, and a POST would make a new folder. Only the lookup may happen here.
  EXPECT_EQ(google.requests_to("GET", "/drive/v3/files/" + *folder).size(), 1u);
  EXPECT_TRUE(google.requests_to("GET", "/drive/v3/files").empty());
  EXPECT_TRUE(google.requests_to("POST", "/drive/v3/files").empty());
}

TEST_F(DriveTest, WithoutAConnectedAccountNothingIsSent) {
  // The access token is good for another hour, but without a refresh token the account does not
  // count as connected. The upload must stop before any request and leave the capture in place.
  ASSERT_TRUE(write_tokens(ctx, {"access-1", std::nullopt, now_seconds() + 3600}));
  const auto path = capture_file(test::make_png(4, 4, 1));
  EXPECT_EQ(backend.call("upload_screenshot", {{"imagePath", path.string()}}).value,
            "drive_not_connected");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(DriveTest, UploadErrorsShowWhatDriveSaid) {
  // A scripted Drive, for answers the real one gives only when something is wrong.
  test::FakeHosting drive;
  ctx.google.api_base = drive.base_url();
  configure({{"hosting", "drive"}, {"folder_id", "folder-1"}});
  // The stored folder is reported as present and not in the trash, so each upload gets past the
  // folder check and reaches the answers scripted below.
  drive.server().Get("/drive/v3/files/folder-1", [](const httplib::Request&, httplib::Response& r) {
    test::answer_json(r, 200, {{"id", "folder-1"}, {"trashed", false}});
  });
  // The handlers hold references to these variables, so a case changes the server's answers by
  // assigning to them before its call.
  int status = 200;
  std::string body;
  int share_status = 200;
  drive.server().Post("/upload/drive/v3/files", [&](const httplib::Request&, httplib::Response& r) {
    r.status = status;
    r.set_content(body, "application/json");
  });
  drive.server().Post(R"(/drive/v3/files/([^/]+)/permissions)",
                      [&](const httplib::Request&, httplib::Response& r) {
                        r.status = share_status;
                        r.set_content("{\"error\": \"no sharing here\"}", "application/json");
                      });
  // Longer than what an error message quotes: the case with status 500 expects the first 300
  // characters and an ellipsis.
  const std::string long_body(1000, 'e');
  struct Case {
    int status;
    std::string body;
    int share_status;
    // The start of the message. A missing or unusable identifier is reported with the answer
    // parsed and written out again, hence without the space after the colon, while the refused
    // sharing quotes the body as it came.
    std::string error;
  };
  const Case cases[] = {
      {200, R"({"name": "x"})", 200, R"(No file id in upload response: {"name":"x"})"},
      {200, R"({"id": "a/b"})", 200, R"(No file id in upload response: {"id":"a/b"})"},
      {500, long_body, 200,
       "Drive upload failed (500 Internal Server Error): " + std::string(300, 'e') + "\u2026"},
      {200, "<html>", 200, "invalid upload response: "},
      {200, R"({"id": "file-1"})", 403,
       R"(Could not make file public (403 Forbidden): {"error": "no sharing here"})"},
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    share_status = c.share_status;
    const auto path = capture_file(test::make_png(4, 4, 1));
    const auto outcome = backend.call("upload_screenshot", {{"imagePath", path.string()}});
    EXPECT_EQ(outcome.kind, Kind::Error) << c.body;
    // Only the start is compared, because the text after "invalid upload response: " is not fixed
    // by the case.
    EXPECT_TRUE(outcome.value.get<std::string>().starts_with(c.error)) << outcome.value;
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  // This covers the last case too: the file did reach Drive, but as it could not be shared, no
  // last upload is recorded.
  EXPECT_EQ(ctx.last_upload.peek().value(), std::optional<sharing::LastUpload>());
}

TEST_F(DriveTest, TheFolderIsFoundAgainOrMadeAgain) {
  // It has the right name but lies in the trash, so neither the lookup by identifier nor the
  // search by name may settle on it.
  const auto trashed = google.add_folder("PixelNook", true);
  const std::string too_long(129, 'a');
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    // Whether the stored identifier is worth a request. Malformed ones are dropped at once and go
    // straight to the search, so a slash never becomes part of a request path.
    bool looked_up;
  };
  const Case cases[] = {
      {"a folder in the trash", trashed, true},
      {"a folder that is gone", "1gone", true},
      {"an identifier of 129 characters", too_long, false},
      {"an identifier with a slash", "abc/def", false},
      {"none", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Json config = {{"hosting", "drive"}};
    if (c.stored) config["folder_id"] = *c.stored;
    configure(config);
    google.clear_requests();
    const auto folder = ensure_drive_folder(ctx, "access-1");
    ASSERT_TRUE(folder) << c.what << ": " << folder.error();
    EXPECT_NE(*folder, trashed) << c.what;
    EXPECT_EQ(stored_folder(), *folder) << c.what;
    const auto requests = google.requests();
    ASSERT_FALSE(requests.empty()) << c.what;
    // The slash at the end of the prefix matters: the search is also a GET, but on /drive/v3/files
    // without anything after it.
    EXPECT_EQ(requests[0].method == "GET" && requests[0].path.starts_with("/drive/v3/files/"),
              c.looked_up)
        << c.what;
    EXPECT_EQ(google.requests_to("GET", "/drive/v3/files").size(), 1u) << c.what;
  }
  // The first search made a folder; the others found that one.
  std::size_t untrashed = 0;
  // The condition is worked out before the addition, so each matching folder adds one and the
  // trashed one adds nothing.
  for (const auto& f : google.files()) untrashed += f.name == "PixelNook" && !f.trashed;
  EXPECT_EQ(untrashed, 1u);
}

TEST_F(DriveTest, HistoryListsTheFolderNewestFirstWithExpiries) {
  configure({{"hosting", "drive"}, {"retention_days", 7}, {"auto_delete", true}});
  const auto folder = *ensure_drive_folder(ctx, "access-1");
  // This file and the next are 250 milliseconds apart, so an order that looked at whole seconds
  // only could not tell which is newer.
  const auto old = google.add_file(in_folder(folder, "2025-03-01T10:00:00.000Z"));
  const auto newer = google.add_file(in_folder(folder, "2025-03-01T10:00:00.250Z"));
  const auto kept =
      google.add_file(in_folder(folder, "2025-03-02T08:00:00.000Z", {{"pixelnook_keep", "1"}}));
  auto trashed = in_folder(folder, "2025-03-03T08:00:00.000Z");
  trashed.trashed = true;
  google.add_file(trashed);
  google.add_file(in_folder(google.add_folder("Elsewhere"), "2025-03-03T08:00:00.000Z"));

  auto history = drive_history(ctx);
  ASSERT_TRUE(history) << history.error();
  // Five files were added, but the trashed one and the one in another folder do not belong to the
  // history.
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].id, kept);
  EXPECT_TRUE((*history)[0].kept);
  // A kept file is spared by the clean-up, so it has no expiry even with automatic deletion on.
  EXPECT_EQ((*history)[0].expires_at, std::nullopt);
  EXPECT_EQ((*history)[1].id, newer);
  EXPECT_EQ((*history)[1].created_at, "2025-03-01T10:00:00.250Z");
  // Seven days after 1 March is 8 March. The fraction of a second is carried over, and it is left
  // out below where it is zero.
  EXPECT_EQ((*history)[1].expires_at, "2025-03-08T10:00:00.250+00:00");
  EXPECT_EQ((*history)[1].url, "https://drive.google.com/uc?id=" + newer + "&export=download");
  EXPECT_EQ((*history)[1].thumbnail, google.base_url() + "/thumbnail/" + newer);
  EXPECT_EQ((*history)[2].id, old);
  EXPECT_EQ((*history)[2].expires_at, "2025-03-08T10:00:00+00:00");

  configure({{"hosting", "drive"}, {"folder_id", folder}, {"auto_delete", false}});
  history = drive_history(ctx);
  ASSERT_TRUE(history);
  for (const auto& entry : *history) EXPECT_EQ(entry.expires_at, std::nullopt) << entry.id;

  // A retention outside the settings' range shows the expiry the clean-up
  // keeps to: one day for zero, 3650 days for anything larger.
  const std::pair<std::uint64_t, std::string> held[] = {{0, "2025-03-02T10:00:00+00:00"},
                                                        {200000, "2035-02-27T10:00:00+00:00"},
                                                        {4294967295u, "2035-02-27T10:00:00+00:00"}};
  // The oldest file dates from 1 March 2025. One day gives 2 March; 3650 days give 27 February
  // 2035, two days short of ten years because 2028 and 2032 are leap years.
  for (const auto& [stored, expires] : held) {
    configure({{"hosting", "drive"}, {"folder_id", folder}, {"retention_days", stored}});
    history = drive_history(ctx);
    ASSERT_TRUE(history) << stored;
    ASSERT_EQ(history->size(), 3u) << stored;
    EXPECT_EQ((*history)[2].expires_at, expires) << stored;
  }
}

// The change names only the one property, and Drive merges it into the others, so "other" survives
// both calls. Removal needs an explicit null, as a property left out of the request would stay as
// it is.
TEST_F(DriveTest, KeepingSetsAndRemovesTheProperty) {
  const auto folder = *ensure_drive_folder(ctx, "access-1");
  const auto id = google.add_file(in_folder(folder, "2025-03-01T10:00:00.000Z", {{"other", "x"}}));
  ASSERT_TRUE(drive_set_kept(ctx, id, true));
  EXPECT_EQ(google.file(id)->app_properties,
            (std::map<std::string, std::string>{{"other", "x"}, {"pixelnook_keep", "1"}}));
  ASSERT_TRUE(drive_set_kept(ctx, id, false));
  EXPECT_EQ(google.file(id)->app_properties, (std::map<std::string, std::string>{{"other", "x"}}));
  const auto patches = google.requests_to("PATCH", "/drive/v3/files/" + id);
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].body, R"({"appProperties":{"pixelnook_keep":"1"}})");
  EXPECT_EQ(patches[1].body, R"({"appProperties":{"pixelnook_keep":null}})");

  EXPECT_EQ(drive_set_kept(ctx, "1missing", true).error(), "Drive keep failed (404 Not Found)");
  // Clears the requests made so far, so that the check at the end shows that malformed identifiers
  // are refused before anything is sent.
  google.clear_requests();
  EXPECT_EQ(drive_set_kept(ctx, "../x", true).error(), "invalid capture");
  EXPECT_EQ(drive_delete(ctx, std::string(129, 'a')).error(), "invalid capture");
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(DriveTest, TheCleanUpFollowsEveryPageAndSparesKeptAndNewFiles) {
  configure({{"hosting", "drive"}, {"retention_days", 7}, {"auto_delete", true}});
  const auto folder = *ensure_drive_folder(ctx, "access-1");
  std::set<std::string> old;
  for (int i = 0; i < 250; ++i) {
    // Eight days old and older, a minute apart, and so all past the seven days. There are enough
    // of them that one page of the listing cannot hold them.
    old.insert(google.add_file(
        in_folder(folder, test::FakeGoogle::time_text(now_seconds() - 8 * 86400 - i * 60))));
  }
  std::set<std::string> stay;
  for (int i = 0; i < 3; ++i) {
    stay.insert(
        google.add_file(in_folder(folder, "2025-02-01T00:00:00.000Z", {{"pixelnook_keep", "1"}})));
    // Put among the files that stay for now and moved to the old ones below, once all files have
    // been added.
    stay.insert(
        google.add_file(in_folder(folder, "2025-02-01T00:00:00.000Z", {{"pixelnook_keep", "0"}})));
    stay.insert(
        google.add_file(in_folder(folder, test::FakeGoogle::time_text(now_seconds() - 6 * 86400))));
  }
  // Old enough by date, as is the file in the other folder, but neither is a live file of the
  // capture folder, so both must stay.
  auto trashed = in_folder(folder, "2025-02-01T00:00:00.000Z");
  trashed.trashed = true;
  stay.insert(google.add_file(trashed));
  stay.insert(
      google.add_file(in_folder(google.add_folder("Elsewhere"), "2025-02-01T00:00:00.000Z")));
  // "0" is not kept: those three go as well.
  for (const auto& f : google.files()) {
    if (f.app_properties.count("pixelnook_keep") && f.app_properties.at("pixelnook_keep") == "0") {
      stay.erase(f.id);
      old.insert(f.id);
    }
  }
  google.clear_requests();

  const auto deleted = drive_cleanup(ctx);
  ASSERT_TRUE(deleted) << deleted.error();
  // 250 files by age and the three marked "0" make 253.
  EXPECT_EQ(*deleted, old.size());
  for (const auto& id : old) EXPECT_FALSE(google.file(id)) << id;
  for (const auto& id : stay) EXPECT_TRUE(google.file(id)) << id;
  const auto pages = google.requests_to("GET", "/drive/v3/files");
  // Three listings show that the page token is followed until none is left: the first request
  // carries no token, the other two do.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].target.find("pageToken"), std::string::npos);
  EXPECT_NE(pages[1].target.find("&pageToken="), std::string::npos);
  EXPECT_NE(pages[2].target.find("&pageToken="), std::string::npos);
  // The limit is the clock's 7 March 14:05:09 less seven days, so 28 February at the same time,
  // here in its URL-encoded form.
  EXPECT_NE(pages[0].target.find("createdTime%20%3C%20%272025-02-28T14%3A05%3A09%27"),
            std::string::npos)
      << pages[0].target;

  // Off: nothing is asked. Zero days is read as one: the six-day-old files go.
  configure({{"hosting", "drive"}, {"folder_id", folder}, {"auto_delete", false}});
  google.clear_requests();
  EXPECT_EQ(drive_cleanup(ctx), 0u);
  EXPECT_TRUE(google.requests().empty());
  configure({{"hosting", "drive"}, {"folder_id", folder}, {"retention_days", 0}});
  set_now(std::chrono::system_clock::now() + std::chrono::seconds(5));
  // The kept, the trashed and the other folder's files are still there and old, yet only the three
  // recent ones from before are counted.
  EXPECT_EQ(drive_cleanup(ctx), 3u);
}

// A config.json edited by hand may hold any 32-bit retention. Whatever it
// holds, the clean-up deletes no capture younger than a setting could allow:
// zero is read as one day, a count beyond the settings' 3650 days as 3650,
// and none of them turns into a time that wraps round.
TEST_F(DriveTest, AStoredRetentionOutOfRangeNeverWidensTheCleanUp) {
  const auto folder = *ensure_drive_folder(ctx, "access-1");
  struct Case {
    std::uint64_t stored;
    bool two_days_old_goes;
  };
  const Case cases[] = {
      {0, true}, {1, true}, {106752, false}, {200000, false}, {4294967295u, false}};
  for (const auto& c : cases) {
    // Five minutes old, so younger than the shortest retention of one day; it must outlive every
    // stored value.
    const auto minutes_old =
        google.add_file(in_folder(folder, test::FakeGoogle::time_text(now_seconds() - 300)));
    const auto two_days_old =
        google.add_file(in_folder(folder, test::FakeGoogle::time_text(now_seconds() - 2 * 86400)));
    // 4020 days is more than the 3650 that large values are cut to, so this one goes in each case.
    // It shows that a huge retention is limited and does not switch the clean-up off.
    const auto eleven_years_old = google.add_file(
        in_folder(folder, test::FakeGoogle::time_text(now_seconds() - 4020 * 86400)));
    configure({{"hosting", "drive"}, {"folder_id", folder}, {"retention_days", c.stored}});

    const auto deleted = drive_cleanup(ctx);
    ASSERT_TRUE(deleted) << c.stored << ": " << deleted.error();
    EXPECT_TRUE(google.file(minutes_old)) << c.stored;
    EXPECT_EQ(!google.file(two_days_old), c.two_days_old_goes) << c.stored;
    EXPECT_FALSE(google.file(eleven_years_old)) << c.stored;
    // With 0 stored, read as one day, the two-day-old and the eleven-year-old file go, which makes
    // two; with 200000 only the latter does.
    EXPECT_EQ(*deleted, c.two_days_old_goes ? 2u : 1u) << c.stored;
    // Removes what is left so that the next case counts its own files only. The result is dropped
    // because the two-day-old file may be gone already, which makes the delete fail.
    for (const auto& id : {minutes_old, two_days_old}) (void)drive_delete(ctx, id);
  }
}

// The clean-up deletes for good, so it checks each listed file itself: a
// Drive that lists more than the query asked for loses no new or kept file.
TEST_F(DriveTest, TheCleanUpDeletesOnlyFilesItSeesAreOldEnough) {
  test::FakeHosting drive;
  ctx.google.api_base = drive.base_url();
  configure({{"hosting", "drive"}, {"folder_id", "folder-1"}, {"retention_days", 7}});
  drive.server().Get("/drive/v3/files/folder-1", [](const httplib::Request&, httplib::Response& r) {
    test::answer_json(r, 200, {{"id", "folder-1"}, {"trashed", false}});
  });
  // Times are counted back from the fixture's clock, which lets the list sit exactly on the limit:
  // 604800 seconds old is spared, 604801 goes.
  const auto at = [this](std::int64_t seconds_ago) {
    return test::FakeGoogle::time_text(now_seconds() - seconds_ago);
  };
  // A file whose time is missing, of the wrong type or unreadable is spared, since its age cannot
  // be shown. The year 2300 lies ahead; if that time wrapped round into the past, the file would
  // be deleted.
  const Json listed = Json::array({
      {{"id", "old"}, {"createdTime", at(8 * 86400)}},
      {{"id", "just-old-enough"}, {"createdTime", at(7 * 86400 + 1)}},
      {{"id", "new"}, {"createdTime", at(300)}},
      {{"id", "a-week-to-the-second"}, {"createdTime", at(7 * 86400)}},
      {{"id", "kept"},
       {"createdTime", at(8 * 86400)},
       {"appProperties", {{"pixelnook_keep", "1"}}}},
      {{"id", "no-time"}},
      {{"id", "time-as-number"}, {"createdTime", 0}},
      {{"id", "unreadable-time"}, {"createdTime", "last week"}},
      {{"id", "past-2262"}, {"createdTime", "2300-01-01T00:00:00.000Z"}},
  });
  std::string fields;
  // Returns the whole list whatever the query asks for, and without a page token, so the
  // clean-up's own checks alone decide what is deleted.
  drive.server().Get("/drive/v3/files", [&](const httplib::Request& request, httplib::Response& r) {
    fields = request.get_param_value("fields");
    test::answer_json(r, 200, {{"files", listed}});
  });
  std::vector<std::string> deleted_ids;
  drive.server().Delete(R"(/drive/v3/files/([^/]+))",
                        [&](const httplib::Request& request, httplib::Response& r) {
                          deleted_ids.push_back(request.matches[1]);
                          r.status = 204;
                        });

  const auto deleted = drive_cleanup(ctx);
  ASSERT_TRUE(deleted) << deleted.error();
  // The age and the keep mark must be requested by name, because the check of each file relies on
  // them.
  EXPECT_EQ(fields, "nextPageToken,files(id,createdTime,appProperties)");
  EXPECT_EQ(deleted_ids, (std::vector<std::string>{"old", "just-old-enough"}));
  EXPECT_EQ(*deleted, 2u);
}

// The configuration sets neither a retention nor auto_delete, so this also shows that the clean-up
// is on by default. It has finished by the time run_setup returns, with the main window still
// hidden.
TEST_F(DriveTest, StartUpCleansUpWhenConnectedAndShowsTheSettingsWhenNot) {
  const auto folder = *ensure_drive_folder(ctx, "access-1");
  const auto old = google.add_file(in_folder(folder, "2024-01-01T00:00:00.000Z"));
  EXPECT_EQ(app::choose_start_view(ctx), app::StartView::DriveCleanup);
  ASSERT_TRUE(app::run_setup(ctx));
  EXPECT_FALSE(backend.shell->window("main")->visible);
  EXPECT_FALSE(google.file(old));

  // The access token is valid but there is no refresh token, so the account counts as not
  // connected and the start view changes.
  ASSERT_TRUE(write_tokens(ctx, {"access-1", std::nullopt, now_seconds() + 3600}));
  EXPECT_EQ(app::choose_start_view(ctx), app::StartView::MainWindow);
}

}  // namespace
}  // namespace pn::google

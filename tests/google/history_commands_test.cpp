// The history commands with Google Drive as the host, against the fake Google.

#include "google/drive_storage.hpp"
#include "google_fixture.hpp"

namespace pn::google {
namespace {

using Kind = ipc::Outcome::Kind;

// Runs the history commands in process with Drive as the host. Captures are planted straight into
// the fake Google, so no upload is needed, and each test reads the outcome back both from the
// command's answer and from what the fake holds or was asked.
class DriveHistoryTest : public test::GoogleFixture {
 protected:
  // The seven days decide the expected expiry times. The fixture's clock stands at 7 March 2025,
  // so captures from 1 and 2 March are both still within their time.
  DriveHistoryTest() { configure({{"hosting", "drive"}, {"retention_days", 7}}); }

  std::string capture_in(const std::string& folder, const std::string& created,
                         std::map<std::string, std::string> properties = {}) {
    test::FakeGoogle::File file;
    file.name = "screenshot.png";
    file.mime_type = "image/png";
    file.parents = {folder};
    file.created_time = created;
    file.app_properties = std::move(properties);
    return google.add_file(std::move(file));
  }
};

// connect_account is left out on purpose. The id "abc" is well formed, so the refusal comes from
// the missing account and not from the identifier check.
TEST_F(DriveHistoryTest, WithoutAnAccountEveryCommandSaysSoAndSendsNothing) {
  EXPECT_EQ(backend.call("get_history").value, "drive_not_connected");
  EXPECT_EQ(backend.call("set_capture_kept", {{"id", "abc"}, {"kept", true}}).value,
            "drive_not_connected");
  EXPECT_EQ(backend.call("delete_capture", {{"id", "abc"}}).value, "drive_not_connected");
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(DriveHistoryTest, TheFolderIsListedKeptAndDeletedInTheCommonShape) {
  connect_account();
  // "access-1" is the token connect_account registers with the fake. The captures have to be
  // planted in this very folder to be listed.
  const auto folder = *ensure_drive_folder(ctx, "access-1");
  const auto older = capture_in(folder, "2025-03-01T10:00:00.000Z");
  const auto newer = capture_in(folder, "2025-03-02T10:00:00.000Z");

  const auto history = backend.call("get_history");
  ASSERT_EQ(history.kind, Kind::Answer) << history.value.dump();
  EXPECT_TRUE(history.value["max_kept"].is_null());
  ASSERT_EQ(history.value["entries"].size(), 2u);
  // Comparing the dumped text pins the order of the members as well as their values. The newer
  // capture comes first although it was added last, and its expiry is 2 March plus 7 days, 9 March
  // at the same hour.
  EXPECT_EQ(history.value["entries"][0].dump(),
            Json({{"id", newer},
                  {"url", "https://drive.google.com/uc?id=" + newer + "&export=download"},
                  {"thumbnail", google.base_url() + "/thumbnail/" + newer},
                  {"created_at", "2025-03-02T10:00:00.000Z"},
                  {"expires_at", "2025-03-09T10:00:00+00:00"},
                  {"kept", false}})
                .dump());
  std::vector<std::string> keys;
  for (const auto& [key, value] : history.value["entries"][1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "thumbnail", "created_at", "expires_at",
                                            "kept"}));
  std::vector<std::string> list_keys;
  for (const auto& [key, value] : history.value.items()) list_keys.push_back(key);
  EXPECT_EQ(list_keys, (std::vector<std::string>{"entries", "max_kept"}));

  ASSERT_EQ(backend.call("set_capture_kept", {{"id", older}, {"kept", true}}).kind, Kind::Answer);
  // The mark is stored on the Drive file itself as an app property, so a later listing can read it
  // back from there.
  EXPECT_EQ(google.file(older)->app_properties.count("pixelnook_keep"), 1u);
  // Keeping a capture does not move it: the older one is still at index 1. Its expiry turns to
  // null, where it would otherwise be 8 March.
  const auto kept = backend.call("get_history").value["entries"][1];
  EXPECT_TRUE(kept["kept"].get<bool>());
  EXPECT_TRUE(kept["expires_at"].is_null());

  ASSERT_EQ(backend.call("delete_capture", {{"id", newer}}).kind, Kind::Answer);
  EXPECT_FALSE(google.file(newer));
  EXPECT_EQ(backend.call("get_history").value["entries"].size(), 1u);
}

TEST_F(DriveHistoryTest, IdentifiersAreJudgedByDrivesRule) {
  connect_account();
  // Starts the count afresh, so the emptiness check after the loop speaks for the refused
  // identifiers alone.
  google.clear_requests();
  // Put into a request address, "a/b" would add a path segment and "x?alt=media" would start a
  // query. Such values have to be refused before a request is built.
  for (const std::string& id :
       std::vector<std::string>{"", "a/b", "a b", "x?alt=media", std::string(129, 'a')}) {
    EXPECT_EQ(backend.call("delete_capture", {{"id", id}}).value, "invalid capture") << id;
    EXPECT_EQ(backend.call("set_capture_kept", {{"id", id}, {"kept", true}}).value,
              "invalid capture")
        << id;
  }
  EXPECT_TRUE(google.requests().empty());
  // A hosting-service identifier passes the rule and is simply not in Drive.
  const auto missing = backend.call("delete_capture", {{"id", "AbCdEfGhIjKlMnOpQrStUv"}});
  // Only the kind is checked here; the DELETE seen by the fake shows that the identifier got past
  // the rule.
  EXPECT_EQ(missing.kind, Kind::Error);
  EXPECT_FALSE(google.requests_to("DELETE", "/drive/v3/files/AbCdEfGhIjKlMnOpQrStUv").empty());
}

}  // namespace
}  // namespace pn::google

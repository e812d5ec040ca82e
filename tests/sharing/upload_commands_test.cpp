// upload_screenshot and delete_last_upload through the command layer, against
// a scripted hosting service: what is checked before any traffic, what a
// success and a failure leave behind, and the last-upload slot.

#include <gtest/gtest.h>

#include <filesystem>

#include "ipc/command_table.hpp"
#include "relay/saved_access.hpp"
#include "sharing/upload_state.hpp"
#include "sharing_fixture.hpp"

namespace pn::sharing {
namespace {

using Kind = ipc::Outcome::Kind;

class UploadCommandsTest : public test::SharingFixture {
 protected:
  UploadCommandsTest() {
    configure({{"relay_url", hosting.base_url()}});
    EXPECT_TRUE(relay::write_guest(ctx, {hosting.base_url(), "g-1"}));
    hosting.server().Post(
        "/v1/captures", [this](const httplib::Request& request, httplib::Response& response) {
          std::lock_guard lock(m_mutex);
          if (m_upload_status != 201) {
            test::answer_json(response, m_upload_status, {{"error", "daily_limit"}});
            return;
          }
          uploaded.push_back(request.body);
          const std::string id = "AAAAAAAAAAAAAAAAAAAA" + std::to_string(10 + uploaded.size());
          test::answer_json(response, 201,
                            {{"id", id},
                             {"url", hosting.base_url() + "/" + id + ".png"},
                             {"delete_token", "del-" + id}});
        });
    hosting.server().Delete(R"(/v1/captures/(\w+))",
                            [this](const httplib::Request& request, httplib::Response& response) {
                              std::lock_guard lock(m_mutex);
                              if (on_delete) on_delete();
                              response.status = m_delete_status;
                              if (response.status == 204) deleted.push_back(request.matches[1]);
                            });
  }

  void uploads_answer(int status) {
    std::lock_guard lock(m_mutex);
    m_upload_status = status;
  }
  void deletes_answer(int status) {
    std::lock_guard lock(m_mutex);
    m_delete_status = status;
  }

  test::FakeHosting hosting;
  std::vector<std::string> uploaded;
  std::vector<std::string> deleted;
  std::function<void()> on_delete;

 private:
  std::mutex m_mutex;
  int m_upload_status = 201;
  int m_delete_status = 204;
};

TEST_F(UploadCommandsTest, BothCommandsRunInTheBackground) {
  for (const char* name : {"upload_screenshot", "delete_last_upload"}) {
    const auto* command = ipc::find_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->runs, ipc::Runs::Background) << name;
  }
  EXPECT_EQ(backend.call("upload_screenshot", Json::object()).kind, Kind::Rejected);
  EXPECT_EQ(backend.call("upload_screenshot", {{"imagePath", 5}}).kind, Kind::Rejected);
}

TEST_F(UploadCommandsTest, SuccessAnswersTheLinkDeletesTheFileAndRemembersTheUpload) {
  const std::string png = test::make_png(16, 9, 3);
  const auto path = capture_file(png);
  const auto outcome = upload(path);

  ASSERT_EQ(outcome.kind, Kind::Answer) << outcome.value.dump();
  const std::string id = "AAAAAAAAAAAAAAAAAAAA11";
  EXPECT_EQ(outcome.value, hosting.base_url() + "/" + id + ".png");
  EXPECT_EQ(uploaded, std::vector<std::string>{png});
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto record = ctx.last_upload.peek();
  ASSERT_TRUE(record && *record);
  EXPECT_EQ(**record, LastUpload(HostingUpload{hosting.base_url(), id, "del-" + id,
                                               outcome.value.get<std::string>()}));
}

// What a History section on screen and the clipboard learn of an upload and
// of its deletion, after a success and after a failure.
TEST_F(UploadCommandsTest, HistoryAndClipboardFollowUploadsAndDeletes) {
  std::vector<std::string> cleared;
  ctx.clear_clipboard_if_holding = [&](std::string text) { cleared.push_back(std::move(text)); };
  const auto history_events = [&] {
    std::size_t count = 0;
    for (const auto& event : shell->events()) count += event.name == "history-changed";
    return count;
  };

  const auto link = upload(capture_file(test::make_png(4, 4, 1)));
  ASSERT_EQ(link.kind, Kind::Answer);
  EXPECT_EQ(history_events(), 1u);
  uploads_answer(429);
  EXPECT_EQ(upload(capture_file(test::make_png(4, 4, 2))).kind, Kind::Error);
  EXPECT_EQ(history_events(), 1u);

  deletes_answer(503);
  EXPECT_EQ(delete_last().kind, Kind::Error);
  EXPECT_TRUE(cleared.empty()) << "the link still works";
  EXPECT_EQ(history_events(), 1u);
  deletes_answer(204);
  EXPECT_EQ(delete_last().kind, Kind::Answer);
  EXPECT_EQ(cleared, std::vector<std::string>{link.value.get<std::string>()});
  EXPECT_EQ(history_events(), 2u);
}

TEST_F(UploadCommandsTest, FailureKeepsTheFileAndTheLastUpload) {
  ASSERT_EQ(upload(capture_file(test::make_png(4, 4, 1))).kind, Kind::Answer);
  const auto before = ctx.last_upload.peek().value();

  uploads_answer(429);
  const auto path = capture_file(test::make_png(4, 4, 2));
  const auto outcome = upload(path);
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(outcome.value, "relay_daily_limit");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ctx.last_upload.peek().value(), before);
}

TEST_F(UploadCommandsTest, PathsThatAreNotCapturesAreRefusedBeforeAnyTraffic) {
  const std::string png = test::make_png(4, 4, 1);
  const auto outside = backend.dir.path() / "cap-100.png";
  test::write_file(outside, png);
  const auto nested = *ctx.cache_dir / "captures" / "sub" / "cap-100.png";
  test::write_file(nested, png);
  const auto not_png = *ctx.cache_dir / "captures" / "cap-200.png";
  test::write_file(not_png, "GIF89a....");

  for (const char* host : {"pixelnook", "drive"}) {
    configure({{"relay_url", hosting.base_url()}, {"hosting", host}});
    for (const auto& path : {outside, nested, not_png, *ctx.cache_dir / "captures" / "cap-9.png"}) {
      const auto outcome = upload(path);
      EXPECT_EQ(outcome.kind, Kind::Error) << path;
      EXPECT_EQ(outcome.value, "path is not a PixelNook capture") << host << " " << path;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(hosting.requests().empty());
}

TEST_F(UploadCommandsTest, DriveAsHostIsNotConnectedAndSendsNothing) {
  configure({{"relay_url", hosting.base_url()}, {"hosting", "drive"}});
  const auto path = capture_file(test::make_png(4, 4, 1));
  const auto outcome = upload(path);
  EXPECT_EQ(outcome.value, "drive_not_connected");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(hosting.requests().empty());
  EXPECT_EQ(ctx.last_upload.peek().value(), std::optional<LastUpload>());
}

TEST_F(UploadCommandsTest, DeleteTakesTheLastUploadBackOnce) {
  const auto nothing = delete_last();
  EXPECT_EQ(nothing.kind, Kind::Error);
  EXPECT_EQ(nothing.value, "nothing to delete");

  ASSERT_EQ(upload(capture_file(test::make_png(4, 4, 1))).kind, Kind::Answer);
  ASSERT_EQ(upload(capture_file(test::make_png(4, 4, 2))).kind, Kind::Answer);
  const auto done = delete_last();
  EXPECT_EQ(done.kind, Kind::Answer);
  EXPECT_TRUE(done.value.is_null());
  // Only the newer of the two goes; the older one cannot be reached this way.
  EXPECT_EQ(deleted, std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAA12"});
  const auto seen = hosting.requests_to("DELETE", "/v1/captures/AAAAAAAAAAAAAAAAAAAA12");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "Bearer del-AAAAAAAAAAAAAAAAAAAA12");
  EXPECT_EQ(delete_last().value, "nothing to delete");
}

TEST_F(UploadCommandsTest, FailedDeleteIsPutBackForAnotherTry) {
  ASSERT_EQ(upload(capture_file(test::make_png(4, 4, 1))).kind, Kind::Answer);
  deletes_answer(503);
  const auto failed = delete_last();
  EXPECT_EQ(failed.kind, Kind::Error);
  EXPECT_EQ(failed.value, "PixelNook hosting answered 503 Service Unavailable");

  deletes_answer(204);
  EXPECT_EQ(delete_last().kind, Kind::Answer);
  EXPECT_EQ(deleted, std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAA11"});
}

TEST_F(UploadCommandsTest, FailedDeleteDoesNotReplaceANewerUpload) {
  ASSERT_EQ(upload(capture_file(test::make_png(4, 4, 1))).kind, Kind::Answer);
  const HostingUpload newer{hosting.base_url(), "BBBBBBBBBBBBBBBBBBBBBB", "del-B",
                            hosting.base_url() + "/BBBBBBBBBBBBBBBBBBBBBB.png"};
  deletes_answer(500);
  // Another upload finishes while the delete is on its way.
  on_delete = [&] { ASSERT_TRUE(ctx.last_upload.replace(newer)); };
  EXPECT_EQ(delete_last().value, "PixelNook hosting answered 500 Internal Server Error");
  EXPECT_EQ(ctx.last_upload.peek().value(), std::optional<LastUpload>(newer));
}

TEST_F(UploadCommandsTest, DeleteGoesWhereTheUploadWentWhateverTheSettingsSayNow) {
  ASSERT_EQ(upload(capture_file(test::make_png(4, 4, 1))).kind, Kind::Answer);
  configure({{"relay_url", test::closed_base_url()}, {"hosting", "drive"}});
  EXPECT_EQ(delete_last().kind, Kind::Answer);
  EXPECT_EQ(deleted.size(), 1u);
}

TEST_F(UploadCommandsTest, UnreachableServiceKeepsTheRecord) {
  ASSERT_TRUE(ctx.last_upload.replace(
      HostingUpload{test::closed_base_url(), "CCCCCCCCCCCCCCCCCCCCCC", "del-C",
                    test::closed_base_url() + "/CCCCCCCCCCCCCCCCCCCCCC.png"}));
  EXPECT_EQ(delete_last().value, "relay_unreachable");
  EXPECT_TRUE(ctx.last_upload.peek().value().has_value());
}

TEST_F(UploadCommandsTest, PoisonedSlotRefusesDeletesButNotUploads) {
  ctx.last_upload.poison();
  EXPECT_EQ(delete_last().value, "upload state poisoned");
  const auto path = capture_file(test::make_png(4, 4, 1));
  EXPECT_EQ(upload(path).kind, Kind::Answer);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace pn::sharing

// Uploads through the commands against the real pixelnook-hosting on the
// loopback address: the guest road from capture file to deleted link, the
// signed-in road, and the service refusing stored credentials.

#include <gtest/gtest.h>

#include <filesystem>

#include "relay/saved_access.hpp"
#include "sharing_fixture.hpp"

namespace pn::sharing {
namespace {

using Kind = ipc::Outcome::Kind;

using HostingRoadTest = test::RealHostingFixture;

TEST_F(HostingRoadTest, GuestUploadFromCaptureToDeletedLink) {
  ASSERT_TRUE(relay::write_guest(ctx, {base(), service->issue_guest()}));
  const std::string png = test::make_png(120, 80, 42);
  const auto path = capture_file(png);

  const auto uploaded = upload(path);
  ASSERT_EQ(uploaded.kind, Kind::Answer) << uploaded.value.dump();
  const auto link = uploaded.value.get<std::string>();
  EXPECT_TRUE(link.starts_with(base() + "/")) << link;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(shell->windows_opened(), 0);

  const auto served = fetch(link);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, png);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");

  const auto deleted = delete_last();
  ASSERT_EQ(deleted.kind, Kind::Answer) << deleted.value.dump();
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_EQ(fetch(link)->status, 404);
  EXPECT_EQ(delete_last().value, "nothing to delete");
}

TEST_F(HostingRoadTest, SignedInUploadBelongsToTheAccount) {
  const auto session = service->sign_in("road@example.com");
  ASSERT_TRUE(relay::write_session(ctx, {base(), session, "road@example.com"}));

  const auto uploaded = upload(capture_file(test::make_png(10, 10, 1)));
  ASSERT_EQ(uploaded.kind, Kind::Answer) << uploaded.value.dump();
  const auto captures = listing(session)["captures"];
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0]["url"], uploaded.value);
  EXPECT_EQ(shell->windows_opened(), 0);
  EXPECT_FALSE(std::filesystem::exists(relay::guest_file(ctx)));
}

TEST_F(HostingRoadTest, RefusedSessionSignsOutAndUploadsAsGuest) {
  const auto guest = service->issue_guest();
  ASSERT_TRUE(relay::write_guest(ctx, {base(), guest}));
  // A session the service has ended since (signed out elsewhere).
  const auto session = service->sign_in("gone@example.com");
  httplib::Client client(base());
  ASSERT_EQ(
      client.Post("/v1/logout", {{"Authorization", "Bearer " + session}}, "", "")->status / 100, 2);
  ASSERT_TRUE(relay::write_session(ctx, {base(), session, "gone@example.com"}));

  const auto uploaded = upload(capture_file(test::make_png(10, 10, 2)));
  ASSERT_EQ(uploaded.kind, Kind::Answer) << uploaded.value.dump();
  EXPECT_FALSE(std::filesystem::exists(relay::session_file(ctx)));
  EXPECT_EQ(listing(guest)["captures"].size(), 1u);
}

TEST_F(HostingRoadTest, RefusedGuestTokenIsRenewedThroughTheCheck) {
  ASSERT_TRUE(relay::write_guest(ctx, {base(), "revoked-or-never-issued"}));

  const auto uploaded = upload(capture_file(test::make_png(10, 10, 3)));
  ASSERT_EQ(uploaded.kind, Kind::Answer) << uploaded.value.dump();
  EXPECT_EQ(shell->windows_opened(), 1);
  const auto saved = relay::read_guest(ctx, base());
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->token, "revoked-or-never-issued");
  EXPECT_EQ(listing(saved->token)["captures"].size(), 1u);
}

TEST_F(HostingRoadTest, TwoUploadsWithoutATokenShareOneCheckWindow) {
  const auto outcomes = call_together(
      {{"upload_screenshot", {{"imagePath", capture_file(test::make_png(9, 9, 4)).string()}}},
       {"upload_screenshot", {{"imagePath", capture_file(test::make_png(9, 9, 5)).string()}}}});
  ASSERT_EQ(outcomes[0].kind, Kind::Answer) << outcomes[0].value.dump();
  ASSERT_EQ(outcomes[1].kind, Kind::Answer) << outcomes[1].value.dump();
  EXPECT_NE(outcomes[0].value, outcomes[1].value);
  EXPECT_EQ(shell->windows_opened(), 1);
  const auto saved = relay::read_guest(ctx, base());
  ASSERT_TRUE(saved);
  EXPECT_EQ(listing(saved->token)["captures"].size(), 2u);
}

TEST_F(HostingRoadTest, StoppedServiceLeavesTheCaptureForLater) {
  ASSERT_TRUE(relay::write_guest(ctx, {base(), service->issue_guest()}));
  ASSERT_EQ(upload(capture_file(test::make_png(10, 10, 6))).kind, Kind::Answer);
  service.reset();

  const auto path = capture_file(test::make_png(10, 10, 7));
  EXPECT_EQ(upload(path).value, "relay_unreachable");
  EXPECT_TRUE(std::filesystem::exists(path));
  // The earlier upload can still be deleted once the service is back; for now
  // the attempt fails and the record stays.
  EXPECT_EQ(delete_last().value, "relay_unreachable");
  EXPECT_TRUE(ctx.last_upload.peek().value().has_value());
}

}  // namespace
}  // namespace pn::sharing

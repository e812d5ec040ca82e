// Listing, pinning and deleting captures against a scripted service.

#include <gtest/gtest.h>

#include <filesystem>

#include "relay/relay_captures.hpp"
#include "relay_fixture.hpp"

namespace pn::relay {
namespace {

// Calls the listing, pinning and deleting functions directly, below the command layer, and checks
// how they choose a credential and treat the service's answers. Listing tries the saved session
// first and turns to the guest token only when the service reports that the session has ended.
// Pinning and deleting check the identifier, then look for a credential, and only then send a
// request. The identifier here has the required 22 letters and digits, so tests using it get past
// that first step.
constexpr const char* kId = "AbCdEfGhIjKlMnOpQrStUv";

class RelayListingTest : public test::RelayFixture {
 protected:
  // Builds one capture as the service sends it. The address is a parameter because the listing
  // filters on it; the fixed times only have to come through unchanged.
  Json link(const std::string& id, const std::string& url, bool pinned = false) const {
    return {{"id", id},
            {"url", url},
            {"expires_at", "2030-01-01T00:00:00Z"},
            {"created_at", "2029-12-31T00:00:00Z"},
            {"pinned", pinned}};
  }
  // GET /v1/captures answers `listing` to `accepted` and refuses other tokens with `refusal`.
  void serve_listing(const std::string& accepted, Json listing,
                     const std::string& refusal = "guest_required") {
    // The handler captures by value because it runs after this function has returned. One call
    // serves one test: a second handler for the same path would not be reached.
    hosting.server().Get("/v1/captures",
                         [=](const httplib::Request& request, httplib::Response& response) {
                           if (request.get_header_value("Authorization") == "Bearer " + accepted) {
                             test::answer_json(response, 200, listing);
                           } else {
                             test::answer_json(response, 401, {{"error", refusal}});
                           }
                         });
  }
  Result<Links> history() {
    return off_main([this] { return relay_history(ctx); });
  }
};

TEST_F(RelayListingTest, LinksOutsideTheBaseUrlAreLeftOutInServiceOrder) {
  save_guest("g-1");
  // The second address lies outside the service's base address and is dropped without failing the
  // list. The first and third remain in the order sent, and the unknown member "extra" is ignored.
  serve_listing("g-1", {{"captures",
                         {link("AAAAAAAAAAAAAAAAAAAAA1", base() + "/1.png", true),
                          link("AAAAAAAAAAAAAAAAAAAAA2", "https://elsewhere.example/2.png"),
                          link("AAAAAAAAAAAAAAAAAAAAA3", base() + "/3.png")}},
                        {"max_pins", 3},
                        {"extra", "ignored"}});
  const auto links = history();
  ASSERT_TRUE(links) << links.error();
  EXPECT_EQ(links->max_pins, 3u);
  // This stops the test when the count is wrong, since the lines below index into the list.
  ASSERT_EQ(links->captures.size(), 2u);
  EXPECT_EQ(links->captures[0].id, "AAAAAAAAAAAAAAAAAAAAA1");
  EXPECT_TRUE(links->captures[0].pinned);
  EXPECT_EQ(links->captures[0].expires_at, "2030-01-01T00:00:00Z");
  EXPECT_EQ(links->captures[1].id, "AAAAAAAAAAAAAAAAAAAAA3");
  EXPECT_FALSE(links->captures[1].pinned);
}

TEST_F(RelayListingTest, WithoutCredentialTheListIsEmptyAndNothingIsAsked) {
  const auto links = history();
  ASSERT_TRUE(links);
  EXPECT_TRUE(links->captures.empty());
  EXPECT_EQ(links->max_pins, 0u);
  // With neither a session nor a guest token, the empty list is made locally.
  EXPECT_TRUE(hosting.requests().empty());
  EXPECT_EQ(shell->windows_opened(), 0);
}

TEST_F(RelayListingTest, RefusedGuestGivesAnEmptyList) {
  save_guest("g-revoked");
  // The saved token is not the accepted one, so the answer is 401 with "guest_required". A list is
  // only being shown, so the result is empty rather than an error, and no check window opens.
  serve_listing("someone-else", Json::object());
  const auto links = history();
  ASSERT_TRUE(links) << links.error();
  EXPECT_TRUE(links->captures.empty());
  EXPECT_EQ(shell->windows_opened(), 0);
}

TEST_F(RelayListingTest, RefusedSessionIsForgottenAndTheGuestListShown) {
  save_session("s-old");
  save_guest("g-1");
  // "s-old" is sent first and gets 401 with "session_required". The session file is then removed
  // and the same request repeated with "g-1", which is accepted.
  serve_listing("g-1", {{"captures", {link(kId, base() + "/x.png")}}, {"max_pins", 0}},
                "session_required");
  const auto links = history();
  ASSERT_TRUE(links) << links.error();
  EXPECT_EQ(links->captures.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(session_file(ctx)));
}

TEST_F(RelayListingTest, MalformedListFails) {
  save_session("s-1");
  // A negative max_pins cannot be a count. The whole answer is refused, even though the capture in
  // it is well formed, and no partial list is returned.
  serve_listing("s-1", {{"captures", {link(kId, base() + "/x.png")}}, {"max_pins", -1}});
  const auto malformed = history();
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().starts_with("invalid relay response: ")) << malformed.error();
}

TEST_F(RelayListingTest, OtherSessionErrorsAreFinal) {
  save_session("s-banned");
  save_guest("g-1");
  // This is a 401 as well, but the code decides: only "session_required" ends a session. The guest
  // token would have been accepted here, so the single request shows that it was not tried.
  serve_listing("g-1", {{"captures", Json::array()}, {"max_pins", 0}}, "account_banned");
  EXPECT_EQ(history().error(), "relay_account_banned");
  EXPECT_TRUE(std::filesystem::exists(session_file(ctx)));
  EXPECT_EQ(hosting.requests().size(), 1u);
}

TEST_F(RelayListingTest, PinsUseTheSavedCredentialAndTheRightMethod) {
  save_guest("g-1");
  // Pinning and unpinning use the same path and differ only in the method. The two handlers answer
  // differently, so a wrong method would show in the results too.
  hosting.server().Put("/v1/captures/" + std::string(kId) + "/pin",
                       [](const httplib::Request&, httplib::Response& response) {
                         test::answer_json(response, 409, {{"error", "pin_limit"}});
                       });
  hosting.server().Delete(
      "/v1/captures/" + std::string(kId) + "/pin",
      [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  // The service's code "pin_limit" reaches the caller with the "relay_" prefix, while an answer of
  // 204 without a body counts as success.
  EXPECT_EQ(off_main([this] { return relay_set_pin(ctx, kId, true); }).error(), "relay_pin_limit");
  EXPECT_TRUE(off_main([this] { return relay_set_pin(ctx, kId, false); }));
  const auto seen = hosting.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].authorization, "Bearer g-1");
}

TEST_F(RelayListingTest, BadIdentifiersAndMissingCredentialsFailWithoutARequest) {
  // No credential is saved, yet a bad identifier gives "invalid capture": the identifier is
  // checked first. With a valid one, the missing credential becomes the error.
  EXPECT_EQ(relay_set_pin(ctx, "abc", true).error(), "invalid capture");
  EXPECT_EQ(relay_delete_capture(ctx, "abc").error(), "invalid capture");
  // This text is exactly 22 characters long, so a length check alone would let it through. Its
  // slashes and dots must be refused, because the identifier becomes part of the request path.
  EXPECT_EQ(relay_delete_capture(ctx, "../../v1/me/aaaaaaaaaa").error(), "invalid capture");
  EXPECT_EQ(relay_set_pin(ctx, kId, true).error(), "relay_guest_required");
  EXPECT_EQ(relay_delete_capture(ctx, kId).error(), "relay_guest_required");
  EXPECT_TRUE(hosting.requests().empty());
  EXPECT_EQ(shell->windows_opened(), 0);
}

TEST_F(RelayListingTest, DeleteReadsOnlyTheStatus) {
  save_session("s-1");
  // The refusal carries the code "guest_required" in its body, so reading that body would give a
  // different error from the one expected below.
  hosting.server().Delete("/v1/captures/" + std::string(kId),
                          [](const httplib::Request& request, httplib::Response& response) {
                            if (request.get_header_value("Authorization") == "Bearer s-1") {
                              response.status = 204;
                            } else {
                              test::answer_json(response, 403, {{"error", "guest_required"}});
                            }
                          });
  EXPECT_TRUE(off_main([this] { return relay_delete_capture(ctx, kId); }));
  // A refusal is never read as a code.
  EXPECT_EQ(off_main([this] { return relay_delete(ctx, base(), kId, "wrong"); }).error(),
            "PixelNook hosting answered 403 Forbidden");
  // Nothing listens at this address, so there is no status to report and the failure has a code of
  // its own.
  EXPECT_EQ(
      off_main([this] { return relay_delete(ctx, test::closed_base_url(), kId, "s-1"); }).error(),
      "relay_unreachable");
}

}  // namespace
}  // namespace pn::relay

// Uploads against a scripted service: which credential is tried in which
// order, the fall-backs and the single renewed upload, and the checks on the
// service's answer.

#include <gtest/gtest.h>

#include <filesystem>

#include "relay/relay_captures.hpp"
#include "relay_fixture.hpp"

namespace pn::relay {
namespace {

// A test saves its credentials, scripts the service with serve_uploads, runs upload() and then
// compares upload_tokens() with the order in which credentials should have been tried.
class RelayUploadTest : public test::RelayFixture {
 protected:
  // POST /v1/captures: `answer(bearer token)` decides; a good answer is a
  // Created under the base URL. Bodies that are not the PNG are refused.
  void serve_uploads(std::function<std::pair<int, Json>(const std::string& token)> answer) {
    // The handler keeps its own copy of answer, because it runs long after serve_uploads has
    // returned and its parameter is gone.
    hosting.server().Post("/v1/captures", [this, answer](const httplib::Request& request,
                                                         httplib::Response& response) {
      // The body is compared byte for byte, so a test that expects a success also proves that the
      // PNG arrived unchanged, on a repeated upload as well as on the first.
      if (request.body != png || request.get_header_value("Content-Type") != "image/png") {
        test::answer_json(response, 400, {{"error", "bad_request"}});
        return;
      }
      // "Bearer " is 7 characters long, so "Bearer g-saved" becomes "g-saved". A shorter header
      // would make substr throw, so the uploads sent here need a credential.
      const auto token = request.get_header_value("Authorization").substr(7);
      const auto [status, body] = answer(token);
      test::answer_json(response, status, body);
    });
  }
  Json created(const std::string& id) const {
    return {{"id", id}, {"url", base() + "/" + id + ".png"}, {"delete_token", "del-" + id}};
  }
  Result<Created> upload() {
    return off_main([this] { return relay_upload(ctx, base(), png); });
  }
  // Gives the whole header values in order of arrival, "Bearer " included. They add up over the
  // test, so after a second upload() the list still begins with the tokens of the first.
  std::vector<std::string> upload_tokens() const {
    std::vector<std::string> tokens;
    for (const auto& seen : hosting.requests_to("POST", "/v1/captures")) {
      tokens.push_back(seen.authorization);
    }
    return tokens;
  }

  const std::string png = test::make_png(8, 8, 1);
  const std::string created_id = "AAAAAAAAAAAAAAAAAAAAA1";
};

TEST_F(RelayUploadTest, SavedGuestTokenUploadsWithoutACheck) {
  save_guest("g-saved");
  serve_uploads([&](const std::string&) { return std::pair{201, created(created_id)}; });

  const auto result = upload();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->id, created_id);
  EXPECT_EQ(result->url, base() + "/" + created_id + ".png");
  EXPECT_EQ(result->delete_token, "del-" + created_id);
  EXPECT_EQ(upload_tokens(), std::vector<std::string>{"Bearer g-saved"});
  // A saved guest token is sent as it stands; the check window opens only when there is no token
  // or the service refuses it.
  EXPECT_EQ(shell->windows_opened(), 0);
}

TEST_F(RelayUploadTest, SessionForThisAddressComesFirst) {
  save_guest("g-saved");
  save_session("s-1");
  serve_uploads([&](const std::string&) { return std::pair{201, created(created_id)}; });
  ASSERT_TRUE(upload());
  EXPECT_EQ(upload_tokens(), std::vector<std::string>{"Bearer s-1"});

  // A session of another service is not used here.
  ASSERT_TRUE(relay::write_session(ctx, {"https://other.example", "s-2", "e"}));
  // The session file belongs to the context and not to an address, so this write replaces s-1. The
  // next upload finds a session for another base URL and turns to the guest token.
  ASSERT_TRUE(upload());
  EXPECT_EQ(upload_tokens().back(), "Bearer g-saved");
}

// One call makes two requests: the 401 with session_required ends the session, and the same PNG is
// then sent again with the guest token.
TEST_F(RelayUploadTest, RefusedSessionIsForgottenAndTheUploadGoesOnAsGuest) {
  save_guest("g-saved");
  save_session("s-old");
  serve_uploads([&](const std::string& token) {
    if (token == "s-old") return std::pair{401, Json{{"error", "session_required"}}};
    return std::pair{201, created(created_id)};
  });
  const auto result = upload();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(upload_tokens(), (std::vector<std::string>{"Bearer s-old", "Bearer g-saved"}));
  // The refused session is gone from disk, so the next upload does not spend a request on it.
  EXPECT_FALSE(std::filesystem::exists(session_file(ctx)));
}

// By the time the refusal of s-old arrives, the file holds s-new. Deleting the file without
// comparing its token with the refused one would sign the user out again.
TEST_F(RelayUploadTest, ANewSignInDuringTheUploadIsNotForgotten) {
  save_guest("g-saved");
  save_session("s-old");
  serve_uploads([&](const std::string& token) {
    if (token == "s-old") {
      // The user signs in again while the refused upload is on its way.
      EXPECT_TRUE(relay::write_session(ctx, {base(), "s-new", "user@example.com"}));
      return std::pair{401, Json{{"error", "session_required"}}};
    }
    return std::pair{201, created(created_id)};
  });
  // The service takes any token but s-old, so the test leaves open which credential the repeated
  // upload uses.
  ASSERT_TRUE(upload());
  ASSERT_TRUE(read_session(ctx, base()));
  EXPECT_EQ(read_session(ctx, base())->token, "s-new");
}

// The service sends the same word both times; the code depends on the credential that was used, so
// the user can be told whose limit is reached.
TEST_F(RelayUploadTest, DailyLimitNamesWhoReachedIt) {
  serve_uploads([](const std::string&) { return std::pair{429, Json{{"error", "daily_limit"}}}; });
  save_guest("g-saved");
  EXPECT_EQ(upload().error(), "relay_daily_limit");

  // With a session, the account's limit; no guest upload is tried.
  save_session("s-1");
  EXPECT_EQ(upload().error(), "relay_account_daily_limit");
  // The list covers both calls. Two entries mean that the upload with s-1 was not repeated with
  // g-saved, although that token was at hand.
  EXPECT_EQ(upload_tokens(), (std::vector<std::string>{"Bearer g-saved", "Bearer s-1"}));
  // A reached limit says nothing against the session itself, so it stays saved.
  EXPECT_TRUE(std::filesystem::exists(session_file(ctx)));
}

// Unlike session_required, too_large is not about the credential, so a second try as guest would
// send the same bytes in vain. The single recorded upload shows that none is made.
TEST_F(RelayUploadTest, OtherSessionFailuresAreFinal) {
  save_guest("g-saved");
  save_session("s-1");
  serve_uploads([](const std::string&) { return std::pair{413, Json{{"error", "too_large"}}}; });
  EXPECT_EQ(upload().error(), "relay_too_large");
  EXPECT_EQ(upload_tokens().size(), 1u);
}

// The path is: g-revoked is refused, the check page opens once and yields solved-1, this is traded
// for guest-1, and the upload is sent again with it.
TEST_F(RelayUploadTest, RefusedGuestTokenIsRenewedOnceThroughTheCheck) {
  save_guest("g-revoked");
  check_page_answers("solved-1");
  serve_guest_tokens("solved-1");
  serve_uploads([&](const std::string& token) {
    if (token == "g-revoked") return std::pair{401, Json{{"error", "guest_required"}}};
    return std::pair{201, created(created_id)};
  });

  const auto result = upload();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(shell->windows_opened(), 1);
  EXPECT_EQ(upload_tokens(), (std::vector<std::string>{"Bearer g-revoked", "Bearer guest-1"}));
  // The new token replaces the refused one on disk, so the next upload can start with it and needs
  // no check.
  ASSERT_TRUE(read_guest(ctx, base()));
  EXPECT_EQ(read_guest(ctx, base())->token, "guest-1");
}

// The service refuses whatever token it gets, so without a bound the renewal would go round for
// ever. Two uploads and one window are the limit for one call.
TEST_F(RelayUploadTest, SecondRefusalAfterRenewalIsFinal) {
  save_guest("g-revoked");
  check_page_answers("solved-1");
  serve_guest_tokens("solved-1");
  serve_uploads([](const std::string&) {
    return std::pair{401, Json{{"error", "guest_required"}}};
  });
  EXPECT_EQ(upload().error(), "relay_guest_required");
  EXPECT_EQ(upload_tokens().size(), 2u);
  EXPECT_EQ(shell->windows_opened(), 1);
}

// With nothing saved, no upload is tried without a credential: the guest token is fetched first,
// and the only upload already has it.
TEST_F(RelayUploadTest, WithoutAnyTokenTheCheckRunsFirst) {
  check_page_answers("solved-1");
  serve_guest_tokens("solved-1");
  serve_uploads([&](const std::string&) { return std::pair{201, created(created_id)}; });
  ASSERT_TRUE(upload());
  EXPECT_EQ(upload_tokens(), std::vector<std::string>{"Bearer guest-1"});
  EXPECT_EQ(hosting.requests_to("POST", "/v1/guests").size(), 1u);
}

TEST_F(RelayUploadTest, AnswerMustBeACreatedWithALinkUnderTheBaseUrl) {
  save_guest("g-saved");
  Json answer;
  // The route holds answer by reference, so each assignment below changes the next response. This
  // is sound because upload() returns before answer is changed again. The status 200 counts as
  // success, which leaves the verdict to the checks on the body.
  serve_uploads([&](const std::string&) { return std::pair{200, answer}; });

  // With a base URL ending in ":4100", the second link begins "...:41000/x.png": a plain prefix
  // test would accept it, so the base must be followed by a slash. The third row is the base URL
  // with no path behind it, which names no capture.
  const std::pair<Json, const char*> cases[] = {
      {{{"id", created_id}, {"url", "https://elsewhere.example/x.png"}, {"delete_token", "d"}},
       "invalid relay response: unexpected link"},
      // The base URL is a prefix of this link, but the link is on another port.
      {{{"id", created_id}, {"url", base() + "0/x.png"}, {"delete_token", "d"}},
       "invalid relay response: unexpected link"},
      {{{"id", created_id}, {"url", base()}, {"delete_token", "d"}},
       "invalid relay response: unexpected link"},
  };
  for (const auto& [body, expected] : cases) {
    answer = body;
    EXPECT_EQ(upload().error(), expected) << body.dump();
  }

  // The faults here are in the shape: no delete_token, a number as id, an array, a bare string.
  // The links in the first two rows are good, so their errors must come from reading the fields
  // and not from the link check.
  const Json malformed[] = {
      {{"id", created_id}, {"url", base() + "/x.png"}},
      {{"id", 5}, {"url", base() + "/x.png"}, {"delete_token", "d"}},
      Json::array(),
      "just text",
  };
  for (const auto& body : malformed) {
    answer = body;
    const auto result = upload();
    ASSERT_FALSE(result) << body.dump();
    EXPECT_TRUE(result.error().starts_with("invalid relay response: ")) << result.error();
    EXPECT_NE(result.error(), "invalid relay response: unexpected link");
  }
}

TEST_F(RelayUploadTest, NonJsonSuccessBodyNamesTheReadersComplaint) {
  save_guest("g-saved");
  // The route is set up directly because serve_uploads can answer only with JSON. No status is
  // set, so the page goes out as a success.
  hosting.server().Post("/v1/captures", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html>ok</html>", "text/html");
  });
  const auto result = upload();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("invalid relay response: ")) << result.error();
  // The reader's own wording is left open; the test asks only that something follows the prefix.
  EXPECT_GT(result.error().size(), std::string("invalid relay response: ").size());
}

}  // namespace
}  // namespace pn::relay

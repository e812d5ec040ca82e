#include <gtest/gtest.h>

#include <regex>

#include "hosting/clock.hpp"
#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

constexpr std::size_t kFiveMegabytes = 5 * 1024 * 1024;

std::string path_of(const ServiceHarness& service, const std::string& url) {
  return url.substr(service.base().size());
}

TEST(Captures, GuestUploadAnswersALinkThatServesTheSameBytes) {
  ServiceHarness service;
  const auto token = service.guest_token();
  const auto png = make_png(3000);

  const auto created = service.upload(token, png);
  ASSERT_EQ(created.status, 201) << created.body;
  const auto body = created.json();
  const auto id = body["id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9]{22}"))) << id;
  EXPECT_EQ(body["url"], service.base() + "/" + id + ".png");
  EXPECT_TRUE(body["delete_token"].is_string());
  EXPECT_NE(service.upload(token, png).json()["id"], id);

  const auto link = service.send("GET", "/" + id + ".png");
  EXPECT_EQ(link.status, 200);
  EXPECT_EQ(link.body, png);
  EXPECT_EQ(link.header("Content-Type"), "image/png");
  EXPECT_EQ(link.header("X-Content-Type-Options"), "nosniff");
  // Deletable: no shared cache keeps it. Opened directly, it is an image
  // and nothing else.
  EXPECT_EQ(link.header("Cache-Control"), "private, max-age=86400");
  EXPECT_EQ(link.header("Expires"), "Thu, 02 May 2024 10:00:00 GMT");
  EXPECT_EQ(link.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(link.header("Content-Disposition"), "inline; filename=\"" + id + ".png\"");

  const auto listing = service.send("GET", "/v1/captures", token).json();
  EXPECT_EQ(listing["max_pins"], 0);
  ASSERT_EQ(listing["captures"].size(), 2u);
  const auto& oldest = listing["captures"][1];  // newest first
  EXPECT_EQ(oldest.dump(), Json({{"id", id},
                                 {"url", body["url"]},
                                 {"expires_at", "2024-05-02T10:00:00Z"},
                                 {"created_at", "2024-05-01T10:00:00Z"},
                                 {"pinned", false}})
                               .dump());
}

TEST(Captures, LinksLieUnderTheBaseUrl) {
  ServiceHarness service(
      [](ServiceOptions& options) { options.base_url = "https://share.example.com/pn"; });
  const auto png = make_png(400);
  const auto created = service.upload(service.guest_token(), png).json();
  const auto id = created["id"].get<std::string>();
  EXPECT_EQ(created["url"], "https://share.example.com/pn/" + id + ".png");
  // Behind a proxy that passes the path on, and behind one that strips it.
  EXPECT_EQ(service.send("GET", "/pn/" + id + ".png").body, png);
  EXPECT_EQ(service.send("GET", "/" + id + ".png").body, png);
}

TEST(Captures, RefusalsNameTheRule) {
  ServiceHarness service;
  const auto guest = service.guest_token();
  const auto png = make_png(500);
  struct Case {
    const char* what;
    std::string token;
    std::string body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no credential", "", png, 401, "guest_required"},
      {"unknown guest token", "guest_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", png, 401,
       "guest_required"},
      {"made-up token", "hello", png, 401, "guest_required"},
      {"unknown session token", "sess_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", png, 401,
       "session_required"},
      {"not a PNG", guest, "GIF89a and more bytes than a PNG header needs to have...........", 415,
       "not_png"},
      {"a PNG cut short", guest, png.substr(0, png.size() - 1), 415, "not_png"},
      {"no body", guest, "", 415, "not_png"},
  };
  for (const auto& c : cases) {
    const auto answer = service.upload(c.token, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  EXPECT_EQ(service.capture_files(), 0u);
  EXPECT_EQ(service.send("GET", "/v1/captures").error(), "guest_required");
  EXPECT_EQ(service.send("GET", "/v1/captures", "sess_gone").error(), "session_required");
}

TEST(Captures, OverFiveMegabytesIsRefusedWhileReading) {
  ServiceHarness service;
  const auto token = service.guest_token();
  const auto largest = make_png(kFiveMegabytes);
  const auto too_large = make_png(kFiveMegabytes + 1);

  auto http = service.client();
  http.set_keep_alive(true);
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

  // With a declared length, and in chunks without one.
  auto declared = http.Post("/v1/captures", auth, too_large, "image/png");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->status, 413);
  EXPECT_EQ(declared->body, R"({"error":"too_large"})");
  auto chunked = http.Post(
      "/v1/captures", auth,
      [&](std::size_t offset, httplib::DataSink& sink) {
        const auto n = std::min<std::size_t>(64 * 1024, too_large.size() - offset);
        sink.write(too_large.data() + offset, n);
        if (offset + n == too_large.size()) sink.done();
        return true;
      },
      "image/png");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);
  EXPECT_EQ(chunked->body, R"({"error":"too_large"})");

  // The refused bodies were read to their end: the same connection carries
  // the next request, and nothing of them was stored or counted.
  auto exact = http.Post("/v1/captures", auth, largest, "image/png");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->status, 201);
  EXPECT_EQ(service.capture_files(), 1u);
  EXPECT_EQ(service.send("GET", "/v1/captures", token).json()["captures"].size(), 1u);
}

TEST(Captures, EndlessUploadIsCutOffInsteadOfRead) {
  ServiceHarness service;
  const auto token = service.guest_token();
  std::size_t sent = 0;
  const std::string chunk(256 * 1024, 'x');
  auto http = service.client();
  auto answer = http.Post(
      "/v1/captures", {{"Authorization", "Bearer " + token}},
      [&](std::size_t, httplib::DataSink& sink) {
        if (!sink.write(chunk.data(), chunk.size())) return false;
        sent += chunk.size();
        return sent < (std::size_t{1} << 30);  // gives up after 1 GB
      },
      "image/png");
  // The service stopped reading after a bounded amount (socket buffers aside)
  // and is still there.
  EXPECT_LT(sent, std::size_t{100} << 20);
  if (answer) {
    EXPECT_EQ(answer->status, 413);
  }
  EXPECT_EQ(service.capture_files(), 0u);
  EXPECT_EQ(service.send("GET", "/v1/captures", token).status, 200);
}

TEST(Captures, GuestDailyLimitResetsAtMidnightUtc) {
  ServiceHarness service;
  service.set_now(1714604400);  // 2024-05-01T23:00:00Z
  const auto token = service.guest_token();
  const auto png = make_png(400);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(service.upload(token, png).status, 201) << i;

  const auto sixth = service.upload(token, png);
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(sixth.error(), "daily_limit");
  EXPECT_EQ(service.capture_files(), 5u);

  service.set_now(1714607999);  // 23:59:59
  EXPECT_EQ(service.upload(token, png).error(), "daily_limit");
  service.set_now(1714608000);  // 00:00:00 the next day
  EXPECT_EQ(service.upload(token, png).status, 201);
}

TEST(Captures, LinksEndOnTimeAndTheSweepRemovesThem) {
  struct Case {
    const char* who;
    std::int64_t hours;
  };
  for (const auto& c : {Case{"guest", 24}, Case{"account", 48}}) {
    ServiceHarness service;
    const auto token =
        std::string(c.who) == "guest" ? service.guest_token() : service.sign_in("ada@example.com");
    const auto created = service.upload(token, make_png(400)).json();
    const auto link = path_of(service, created["url"].get<std::string>());

    service.advance(c.hours * 3600 - 1);
    EXPECT_EQ(service.send("GET", link).status, 200) << c.who;
    service.advance(1);
    EXPECT_EQ(service.send("GET", link).status, 404) << c.who;
    EXPECT_TRUE(service.send("GET", "/v1/captures", token).json()["captures"].empty()) << c.who;

    EXPECT_EQ(service.capture_files(), 1u) << c.who;
    service.service().sweep();
    EXPECT_EQ(service.capture_files(), 0u) << c.who;
    const auto log = service.log_lines();
    EXPECT_NE(std::find(log.begin(), log.end(), "[pixelnook] sweep removed 1 ended capture(s)"),
              log.end())
        << c.who;
  }
}

TEST(Captures, SeventhLinkOfAnAccountEndsTheOldestUnkeptOne) {
  ServiceHarness service;
  const auto session = service.sign_in("ada@example.com");
  std::vector<std::string> links;
  for (int i = 0; i < 6; ++i) {
    links.push_back(path_of(service, service.upload(session, make_png(400)).json()["url"]));
    service.advance(60);
  }
  const auto first_id = links[0].substr(1, 22);
  ASSERT_EQ(service.send("PUT", "/v1/captures/" + first_id + "/pin", session).status, 204);

  const auto seventh = service.upload(session, make_png(400));
  ASSERT_EQ(seventh.status, 201);
  EXPECT_EQ(service.send("GET", links[0]).status, 200);  // kept
  EXPECT_EQ(service.send("GET", links[1]).status, 404);  // oldest not kept
  for (std::size_t i = 2; i < links.size(); ++i)
    EXPECT_EQ(service.send("GET", links[i]).status, 200);
  EXPECT_EQ(service.capture_files(), 6u);

  const auto listing = service.send("GET", "/v1/captures", session).json();
  ASSERT_EQ(listing["captures"].size(), 6u);
  EXPECT_EQ(listing["captures"][0]["id"], seventh.json()["id"]);
  const auto status = service.send("GET", "/v1/me", session).json();
  EXPECT_EQ(status["slots_used"], 6);
  EXPECT_EQ(status["captures_today"], 7);
}

TEST(Captures, PinsAreLimitedAndStillEndOnTime) {
  ServiceHarness service;
  const auto session = service.sign_in("ada@example.com");
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(service.upload(session, make_png(400)).json()["id"].get<std::string>());
  }
  auto pin = [&](const std::string& token, const std::string& id, const char* method) {
    return service.send(method, "/v1/captures/" + id + "/pin", token);
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pin(session, ids[i], "PUT").status, 204);
  EXPECT_EQ(pin(session, ids[0], "PUT").status, 204);  // pinning twice changes nothing
  const auto fourth = pin(session, ids[3], "PUT");
  EXPECT_EQ(fourth.status, 409);
  EXPECT_EQ(fourth.error(), "pin_limit");
  EXPECT_EQ(pin(session, ids[0], "DELETE").status, 204);
  EXPECT_EQ(pin(session, ids[3], "PUT").status, 204);

  const auto listing = service.send("GET", "/v1/captures", session).json();
  EXPECT_EQ(listing["max_pins"], 3);
  std::map<std::string, bool> pinned;
  for (const auto& link : listing["captures"]) pinned[link["id"]] = link["pinned"];
  EXPECT_EQ(pinned, (std::map<std::string, bool>{
                        {ids[0], false}, {ids[1], true}, {ids[2], true}, {ids[3], true}}));

  // Guests may keep nothing; nobody pins what is not theirs.
  const auto guest = service.guest_token();
  const auto guest_id = service.upload(guest, make_png(400)).json()["id"].get<std::string>();
  EXPECT_EQ(pin(guest, guest_id, "PUT").error(), "pin_limit");
  EXPECT_EQ(pin(guest, ids[0], "PUT").status, 404);
  EXPECT_EQ(pin(session, "AAAAAAAAAAAAAAAAAAAAAA", "PUT").status, 404);

  service.advance(48 * 3600);
  EXPECT_EQ(service.send("GET", "/" + ids[1] + ".png").status, 404);
}

TEST(Captures, DeleteTakesTheOwnersTokenOrTheDeleteToken) {
  struct Case {
    const char* who;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"delete token", 204, ""},
      {"owner", 204, ""},
      {"another guest", 403, "forbidden"},
      {"nobody", 401, "guest_required"},
      {"another capture's delete token", 403, "forbidden"},
  };
  for (const auto& c : cases) {
    ServiceHarness service;
    const auto owner = service.guest_token();
    const auto created = service.upload(owner, make_png(400)).json();
    const auto other = service.upload(owner, make_png(400)).json();
    const auto id = created["id"].get<std::string>();
    const std::string who = c.who;
    const auto token = who == "delete token"    ? created["delete_token"].get<std::string>()
                       : who == "owner"         ? owner
                       : who == "another guest" ? service.guest_token()
                       : who == "nobody"        ? std::string()
                                                : other["delete_token"].get<std::string>();
    const auto answer = service.send("DELETE", "/v1/captures/" + id, token);
    EXPECT_EQ(answer.status, c.status) << c.who;
    EXPECT_EQ(answer.error(), c.error) << c.who;
    const bool deleted = c.status == 204;
    EXPECT_EQ(service.send("GET", "/" + id + ".png").status, deleted ? 404 : 200) << c.who;
    EXPECT_EQ(service.capture_files(), deleted ? 1u : 2u) << c.who;
    if (deleted) {
      EXPECT_EQ(service.send("DELETE", "/v1/captures/" + id, owner).error(), "not_found");
    }
  }
}

}  // namespace
}  // namespace pn::hosting::test

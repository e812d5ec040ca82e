#pragma once

// A back end that reaches the fake Google on the loopback address, with a
// browser that follows the consent address the way a person's browser would.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "google/token_file.hpp"
#include "net/url.hpp"
#include "support/fake_google.hpp"
#include "support/loopback_hosting.hpp"
#include "support/script_http.hpp"
#include "support/system_http_client.hpp"
#include "support/test_context.hpp"

namespace pn::test {

class GoogleFixture : public ::testing::Test {
 protected:
  // What the browser saw for one address.
  struct Visit {
    std::string target;
    int status = 0;
    std::string content_type;
    std::string body;
  };

  GoogleFixture() {
    ctx.http = std::make_shared<test::SystemHttpClient>();
    ctx.google.client_json = google.client_description().dump(2);
    ctx.google.client_file.reset();
    ctx.google.api_base = google.base_url();
    ctx.google.drive_web = "https://drive.google.com";
    ctx.now = [this] { return now(); };
    ctx.open_in_browser = [this](std::string_view url) -> Result<void> {
      {
        std::lock_guard lock(m_mutex);
        opened.emplace_back(url);
      }
      return browser(std::string(url));
    };
  }

  std::chrono::system_clock::time_point now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  void set_now(std::chrono::system_clock::time_point time) {
    std::lock_guard lock(m_mutex);
    m_now = time;
  }
  std::int64_t now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }

  // Asks the fake's consent page and answers where it sends the browser.
  std::string consent_redirect(const std::string& url) {
    const auto parsed = net::parse_url(url);
    httplib::Client client(parsed->host, std::stoi(parsed->port));
    const auto answer = client.Get(parsed->path + "?" + parsed->query);
    if (!answer || answer->status != 302) return "";
    return answer->get_header_value("Location");
  }

  // Sends one request to the loopback listener of `redirect`'s port.
  Visit visit(const std::string& redirect, const std::string& target,
              const std::string& method = "GET") {
    const auto parsed = net::parse_url(redirect);
    httplib::Client client(parsed->host, std::stoi(parsed->port));
    auto answer = method == "GET" ? client.Get(target) : client.Post(target, "", "text/plain");
    Visit v{target, answer ? answer->status : -1,
            answer ? answer->get_header_value("Content-Type") : "", answer ? answer->body : ""};
    std::lock_guard lock(m_mutex);
    visits.push_back(v);
    return v;
  }

  // The redirect target as the browser sends it: "/?state=…&code=…".
  static std::string target_of(const std::string& redirect) {
    const auto parsed = net::parse_url(redirect);
    return (parsed->path.empty() ? "/" : parsed->path) + "?" + parsed->query;
  }

  // The default browser: consent, then the redirect to the program.
  Result<void> follow(const std::string& url) {
    const std::string location = consent_redirect(url);
    if (location.empty()) return fail("the consent page did not redirect");
    visit(location, target_of(location));
    return {};
  }

  // A connected account: tokens the fake accepts, valid for an hour.
  void connect_account() {
    google.accept_access_token("access-1");
    google.accept_refresh_token("refresh-1");
    ASSERT_TRUE(google::write_tokens(ctx, {"access-1", "refresh-1", now_seconds() + 3600}));
  }

  void configure(const Json& config) { write_file(backend.config_file(), config.dump()); }

  std::vector<Visit> all_visits() {
    std::lock_guard lock(m_mutex);
    return visits;
  }

  TestBackend backend;
  Context& ctx = backend.ctx;
  FakeGoogle google;
  std::function<Result<void>(const std::string& url)> browser = [this](const std::string& url) {
    return follow(url);
  };
  std::vector<std::string> opened;
  std::vector<Visit> visits;

 private:
  mutable std::mutex m_mutex;
  std::chrono::system_clock::time_point m_now =
      std::chrono::sys_days(std::chrono::year(2025) / 3 / 7) + std::chrono::hours(14) +
      std::chrono::minutes(5) + std::chrono::seconds(9);
};

}  // namespace pn::test

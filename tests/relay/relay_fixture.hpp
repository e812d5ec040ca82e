#pragma once

// A back end whose hosting-service address points at a scripted service on
// the loopback address, with a security-check window that can be scripted.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "relay/saved_access.hpp"
#include "support/loopback_hosting.hpp"
#include "support/system_http_client.hpp"
#include "support/test_context.hpp"

namespace pn::test {

class RelayFixture : public ::testing::Test {
 protected:
  RelayFixture() {
    backend.shell = shell;
    ctx.shell = shell;
    ctx.http = std::make_shared<test::SystemHttpClient>();
    use_relay_url(hosting.base_url());
  }

  void use_relay_url(const std::string& url) {
    write_file(backend.config_file(), Json{{"relay_url", url}}.dump());
  }

  const std::string& base() const { return m_base; }

  // The check page of the scripted service: it loads, then finishes with `answer`.
  void check_page_answers(const std::string& answer) {
    shell->navigations = [answer](const std::string& page) {
      return std::vector<std::string>{page, page + "/done?turnstile=" + answer};
    };
  }

  // POST /v1/guests hands out "guest-1", "guest-2", … for the answer `accepted`.
  void serve_guest_tokens(const std::string& accepted) {
    hosting.server().Post("/v1/guests", [this, accepted](const httplib::Request& request,
                                                         httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      if (request.get_header_value("Content-Type") != "application/json" || !body.is_object() ||
          body.value("turnstile", "") != accepted) {
        answer_json(response, 403, {{"error", "verification_failed"}});
        return;
      }
      answer_json(response, 200, {{"guest_token", "guest-" + std::to_string(++guests_issued)}});
    });
  }

  void save_guest(const std::string& token) {
    ASSERT_TRUE(relay::write_guest(ctx, {base(), token}));
  }
  void save_session(const std::string& token) {
    ASSERT_TRUE(relay::write_session(ctx, {base(), token, "user@example.com"}));
  }

  template <typename Work>
  auto off_main(Work work) {
    return run_off_main(*shell, std::move(work));
  }

  TestBackend backend;
  Context& ctx = backend.ctx;
  std::shared_ptr<CheckWindowShell> shell = std::make_shared<CheckWindowShell>();
  FakeHosting hosting;
  std::atomic<int> guests_issued = 0;

 private:
  std::string m_base = hosting.base_url();
};

}  // namespace pn::test

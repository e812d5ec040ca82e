#pragma once

// The back end as the app wires it, with the real HTTP client, a scriptable
// security-check window and capture files in its captures directory.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "relay/saved_access.hpp"
#include "support/loopback_hosting.hpp"
#include "support/system_http_client.hpp"
#include "support/test_context.hpp"

namespace pn::test {

class SharingFixture : public ::testing::Test {
 protected:
  SharingFixture() {
    backend.shell = shell;
    ctx.shell = shell;
    ctx.http = std::make_shared<test::SystemHttpClient>();
  }

  void configure(const Json& config) { write_file(backend.config_file(), config.dump()); }

  // Writes a capture file as the capture commands name them and answers its path.
  std::filesystem::path capture_file(const std::string& png) {
    const auto path =
        *ctx.cache_dir / "captures" / ("cap-" + std::to_string(++m_captures) + "00.png");
    write_file(path, png);
    return path;
  }

  ipc::Outcome upload(const std::filesystem::path& path) {
    return backend.call("upload_screenshot", {{"imagePath", path.string()}});
  }
  ipc::Outcome delete_last() { return backend.call("delete_last_upload"); }

  // Starts several calls at once and serves the main thread until all answered.
  std::vector<ipc::Outcome> call_together(const std::vector<std::pair<std::string, Json>>& calls) {
    std::vector<std::optional<ipc::Outcome>> outcomes(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      backend.dispatcher.call(calls[i].first, calls[i].second,
                              [&outcomes, i](ipc::Outcome o) { outcomes[i] = std::move(o); });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto all_done = [&] {
      for (const auto& o : outcomes) {
        if (!o) return false;
      }
      return true;
    };
    while (!all_done() && std::chrono::steady_clock::now() < deadline) {
      if (shell->run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<ipc::Outcome> out;
    for (auto& o : outcomes) {
      out.push_back(o ? std::move(*o) : ipc::Outcome{ipc::Outcome::Kind::Error, "never answered"});
    }
    return out;
  }

  TestBackend backend;
  Context& ctx = backend.ctx;
  std::shared_ptr<CheckWindowShell> shell = std::make_shared<CheckWindowShell>();

 private:
  int m_captures = 0;
};

#ifndef _WIN32
// The same back end against the real pixelnook-hosting on the loopback
// address, with a security-check window that solves the service's own check.
// The service is a Linux program started as a child process, so this fixture
// is for the Linux tests only.
class RealHostingFixture : public SharingFixture {
 protected:
  void SetUp() override {
    if (!HostingProcess::available()) {
      GTEST_SKIP() << "pixelnook-hosting is not built";
    }
    std::vector<std::string> options = {"--check-difficulty", "10", "--guest-rate", "0"};
    for (auto& option : service_options()) options.push_back(std::move(option));
    service.emplace(options);
    configure({{"relay_url", base()}});
    // A failing test should not wait three minutes for a window nobody answers.
    ctx.guest_check_timeout = std::chrono::seconds(20);
    // The service's check page, as the window would run it: it loads, solves
    // the service's challenge and finishes on its own address.
    shell->navigations = [this](const std::string& page) {
      return std::vector<std::string>{page, page + "/done?turnstile=" + service->solved_check()};
    };
  }

  // Options of the service beyond those every test uses.
  virtual std::vector<std::string> service_options() const { return {}; }

  // Signs in by a code read from the service's outbox, as the settings do,
  // and answers the session token.
  std::string sign_in(const std::string& email) {
    const auto asked = backend.call("request_login_code", {{"email", email}});
    EXPECT_EQ(asked.kind, ipc::Outcome::Kind::Answer) << asked.value.dump();
    const auto verified = backend.call("verify_login_code",
                                       {{"email", email}, {"code", service->mailed_code(email)}});
    EXPECT_EQ(verified.kind, ipc::Outcome::Kind::Answer) << verified.value.dump();
    const auto saved = relay::read_session(ctx, base());
    return saved ? saved->token : "";
  }

  // Uploads a small capture through the command and answers its link.
  std::string upload_one(std::uint32_t seed) {
    const auto uploaded = upload(capture_file(make_png(12, 8, seed)));
    EXPECT_EQ(uploaded.kind, ipc::Outcome::Kind::Answer) << uploaded.value.dump();
    return uploaded.kind == ipc::Outcome::Kind::Answer ? uploaded.value.get<std::string>() : "";
  }

  // The identifier of a link "<base>/<id>.png".
  std::string id_of(const std::string& link) const {
    return link.substr(base().size() + 1, link.size() - base().size() - 5);
  }

  const std::string& base() const { return service->base_url(); }

  httplib::Result fetch(const std::string& link) {
    httplib::Client client(base());
    return client.Get(link.substr(base().size()));
  }

  // The captures the service lists for a bearer token.
  Json listing(const std::string& token) {
    httplib::Client client(base());
    const auto answer = client.Get("/v1/captures", {{"Authorization", "Bearer " + token}});
    if (!answer || answer->status != 200) return Json();
    return Json::parse(answer->body);
  }

  std::optional<HostingProcess> service;
};
#endif

}  // namespace pn::test

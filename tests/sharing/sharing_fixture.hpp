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
#include "net/curl_http_client.hpp"
#include "support/loopback_hosting.hpp"
#include "support/test_context.hpp"

namespace pn::test {

class SharingFixture : public ::testing::Test {
 protected:
  SharingFixture() {
    backend.shell = shell;
    ctx.shell = shell;
    ctx.http = std::make_shared<net::CurlHttpClient>();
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

}  // namespace pn::test

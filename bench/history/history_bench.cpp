// How long the history takes for an account with many links: the real
// pixelnook-hosting on the loopback address holds one account with --links
// captures, and the back end lists them the way the History section asks,
// through `get_history` with its own HTTP client, --rounds times. For
// comparison the same listing is also fetched with a bare HTTP client (the
// service alone).
//
//   pixelnook-history-bench [--links 500] [--rounds 50]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "net/curl_http_client.hpp"
#include "relay/saved_access.hpp"
#include "sharing/history_commands.hpp"
#include "support/loopback_hosting.hpp"
#include "support/test_context.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double min = 0, median = 0, p95 = 0, max = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    const auto last = ms.size() - 1;
    return ms[std::min(last, static_cast<std::size_t>(q * static_cast<double>(last) + 0.5))];
  };
  return {ms.front(), at(0.5), at(0.95), ms.back()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-44s min %6.2f ms  median %6.2f ms  p95 %6.2f ms  max %6.2f ms\n", what, f.min,
              f.median, f.p95, f.max);
}

template <typename Work>
std::vector<double> time_rounds(int rounds, Work work) {
  for (int i = 0; i < 3; ++i) work();  // warm-up: connections, caches, the page cache
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int links = 500;
  int rounds = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--links") links = std::atoi(argv[i + 1]);
    if (name == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  if (links < 1 || rounds < 1) {
    std::fputs("usage: pixelnook-history-bench [--links N] [--rounds N]\n", stderr);
    return 2;
  }

  pn::test::HostingProcess service({"--check-difficulty", "8", "--account-daily",
                                    std::to_string(links + 10), "--account-slots", "0",
                                    "--sweep-interval", "86400"});
  const std::string email = "bench@example.com";
  const auto session = service.sign_in(email);

  std::printf("filling one account with %d links…\n", links);
  httplib::Client client(service.base_url());
  const httplib::Headers auth = {{"Authorization", "Bearer " + session}};
  for (int i = 0; i < links; ++i) {
    const auto png = pn::test::make_png(32, 20, static_cast<std::uint32_t>(i));
    const auto answer = client.Post("/v1/captures", auth, png, "image/png");
    if (!answer || answer->status != 201) {
      std::fprintf(stderr, "upload %d failed\n", i);
      return 1;
    }
  }

  pn::test::TempDir dir;
  pn::Context ctx;
  ctx.data_dir = dir.path() / "data";
  ctx.http = std::make_shared<pn::net::CurlHttpClient>();
  pn::test::write_file(ctx.data_dir / "config.json",
                       "{\"relay_url\": \"" + service.base_url() + "\"}");
  if (!pn::relay::write_session(ctx, {service.base_url(), session, email})) return 1;

  std::size_t listed = 0;
  const auto command = time_rounds(rounds, [&] {
    auto history = pn::sharing::get_history(ctx);
    if (!history) {
      std::fprintf(stderr, "get_history: %s\n", history.error().c_str());
      std::exit(1);
    }
    listed = (*history)["entries"].size();
  });
  std::size_t bytes = 0;
  const auto bare = time_rounds(rounds, [&] {
    const auto answer = client.Get("/v1/captures", auth);
    if (!answer || answer->status != 200) std::exit(1);
    bytes = answer->body.size();
  });

  std::printf("%zu links listed, %zu bytes of JSON, %d rounds each\n", listed, bytes, rounds);
  print("get_history (service + back end, loopback)", figures(command));
  print("GET /v1/captures alone (keep-alive)", figures(bare));
  return listed == static_cast<std::size_t>(links) ? 0 : 1;
}

// Load benchmark of pixelnook-hosting: uploads of 200 KB PNG captures and
// fetches of their links, from several client threads over loopback.
// Without --url it runs the service in-process on a temporary data folder
// (with the daily limits lifted); with --url it measures a running service.
//
//   pixelnook-hosting-bench [--url http://127.0.0.1:8787] [--clients 4]
//                           [--uploads 1000] [--fetches 5000] [--size 204800]
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/json.hpp"
#include "hosting/hosting_service.hpp"
#include "hosting/human_check.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string url;
  int clients = 4;
  int uploads = 1000;
  int fetches = 5000;
  std::size_t size = 200 * 1024;
};

void append_chunk(std::string& png, std::string_view type, std::string_view data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(length >> shift));
  const std::string typed = std::string(type) + std::string(data);
  png += typed;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(crc >> shift));
}

// A PNG of `size` bytes: a 1 x 1 image padded with random bytes, so that
// nothing on the way can compress it.
std::string make_png(std::size_t size) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  append_chunk(png, "IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\0\0\0\0", 13));
  const std::string pixel("\0\x80", 2);
  std::string compressed(64, '\0');
  uLongf compressed_size = compressed.size();
  compress(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
           reinterpret_cast<const Bytef*>(pixel.data()), pixel.size());
  compressed.resize(compressed_size);
  append_chunk(png, "IDAT", compressed);
  std::mt19937 random(7);
  std::string padding(size - png.size() - 24, '\0');
  for (auto& c : padding) c = static_cast<char>(random());
  append_chunk(png, "pnPd", padding);
  append_chunk(png, "IEND", "");
  return png;
}

struct Split {
  std::string host;
  int port;
};

Split split(const std::string& url) {
  const auto rest = url.substr(url.find("://") + 3);
  const auto colon = rest.rfind(':');
  return {rest.substr(0, colon), std::stoi(rest.substr(colon + 1))};
}

std::string guest_token(const Split& target) {
  httplib::Client http(target.host, target.port);
  auto challenge = http.Get("/guest/challenge");
  if (!challenge || challenge->status != 200) return {};
  const auto body = pn::Json::parse(challenge->body);
  const auto answer = pn::hosting::solve_check(body["challenge"].get<std::string>(),
                                               body["difficulty"].get<unsigned>());
  auto created =
      http.Post("/v1/guests", pn::Json{{"turnstile", answer}}.dump(), "application/json");
  if (!created || created->status != 200) return {};
  return pn::Json::parse(created->body)["guest_token"].get<std::string>();
}

struct Measured {
  std::vector<double> latencies_ms;
  double seconds = 0;
  int failures = 0;
};

template <typename Request>
Measured measure(const Settings& settings, int total, Request request) {
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::vector<std::vector<double>> per_client(static_cast<std::size_t>(settings.clients));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < settings.clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = per_client[static_cast<std::size_t>(c)];
      for (int i = next++; i < total; i = next++) {
        const auto begun = Clock::now();
        if (!request(c, i)) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Measured measured;
  measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  measured.failures = failures;
  for (auto& list : per_client) {
    measured.latencies_ms.insert(measured.latencies_ms.end(), list.begin(), list.end());
  }
  std::sort(measured.latencies_ms.begin(), measured.latencies_ms.end());
  return measured;
}

void report(const char* what, const Settings& settings, const Measured& m) {
  auto at = [&](double q) {
    if (m.latencies_ms.empty()) return 0.0;
    const auto index = static_cast<std::size_t>(q * static_cast<double>(m.latencies_ms.size() - 1));
    return m.latencies_ms[index];
  };
  std::printf("%-13s %6zu requests, %d clients: %8.1f per second, p50 %6.2f ms, p99 %6.2f ms%s\n",
              what, m.latencies_ms.size(), settings.clients,
              static_cast<double>(m.latencies_ms.size()) / m.seconds, at(0.50), at(0.99),
              m.failures ? (", " + std::to_string(m.failures) + " failed").c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--url")
      settings.url = value;
    else if (name == "--clients")
      settings.clients = std::stoi(value);
    else if (name == "--uploads")
      settings.uploads = std::stoi(value);
    else if (name == "--fetches")
      settings.fetches = std::stoi(value);
    else if (name == "--size")
      settings.size = std::stoul(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }

  pn::Diagnostics quiet([](std::string_view) {});
  std::unique_ptr<pn::hosting::HostingService> service;
  std::filesystem::path data;
  if (settings.url.empty()) {
    data = std::filesystem::temp_directory_path() /
           ("pn-hosting-bench-" + std::to_string(std::random_device()()));
    pn::hosting::ServiceOptions options;
    options.listen_port = 0;
    options.data_dir = data;
    options.guest_plan.daily_captures = 1000000;
    options.guest_rate = 0;
    options.check_difficulty = 8;
    options.threads = static_cast<unsigned>(std::max(8, settings.clients));
    auto created = pn::hosting::HostingService::create(options, pn::hosting::system_clock(), quiet);
    if (!created || !(*created)->start()) {
      std::fprintf(stderr, "cannot start the service\n");
      return 1;
    }
    service = std::move(*created);
    settings.url = service->base_url();
  }
  const auto target = split(settings.url);
  const auto token = guest_token(target);
  if (token.empty()) {
    std::fprintf(stderr, "cannot get a guest token from %s\n", settings.url.c_str());
    return 1;
  }

  const auto png = make_png(settings.size);
  std::vector<httplib::Client> clients;
  for (int c = 0; c < settings.clients; ++c) {
    clients.emplace_back(target.host, target.port);
    clients.back().set_keep_alive(true);
    clients.back().set_tcp_nodelay(true);
  }
  std::vector<std::string> links(static_cast<std::size_t>(settings.uploads));
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const auto uploads = measure(settings, settings.uploads, [&](int c, int i) {
    auto answer = clients[static_cast<std::size_t>(c)].Post("/v1/captures", auth, png, "image/png");
    if (!answer || answer->status != 201) return false;
    const auto url = pn::Json::parse(answer->body)["url"].get<std::string>();
    links[static_cast<std::size_t>(i)] = url.substr(url.rfind('/'));
    return true;
  });
  const auto fetches = measure(settings, settings.fetches, [&](int c, int i) {
    const auto& link = links[static_cast<std::size_t>(i % settings.uploads)];
    auto answer = clients[static_cast<std::size_t>(c)].Get(link);
    return answer && answer->status == 200 && answer->body.size() == png.size();
  });

  std::printf("pixelnook-hosting on %s, %zu-byte PNG captures\n", settings.url.c_str(), png.size());
  report("uploads", settings, uploads);
  report("link fetches", settings, fetches);

  if (service) {
    service->stop();
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
  }
  return uploads.failures + fetches.failures == 0 ? 0 : 1;
}

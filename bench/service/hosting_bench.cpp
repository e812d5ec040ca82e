// Load benchmark of pixelnook-hosting over loopback, in three scenarios:
//
// load     uploads of 200 KB PNG captures and fetches of their links from
//          --clients keep-alive connections: requests a second, p50, p99.
// slow     --idle connections that send nothing and --drip connections that
//          send one header byte every 3 seconds, each opened again as soon as
//          the service closes it, from other loopback addresses; meanwhile a
//          client on a fresh connection fetches a link and uploads, one at a
//          time: p50, p99 and worst time of each.
// headers  one request with a header block of --header-mb megabytes: what the
//          service answers, how much it read, and (with --pid) its memory.
// prepare  for a load generator of its own (wrk, see wrk/): --uploads
//          captures uploaded, then the guest token, the PNG and one link a
//          line written to the folder --out.
//
// Without --url it runs the service in-process on a temporary data folder
// (with the daily limits lifted); with --url it measures a running service,
// which must allow a million guest captures a day (--guest-daily) and no
// guest rate limit (--guest-rate 0).
//
//   pixelnook-hosting-bench [--scenario load|slow|headers|prepare] [--url http://127.0.0.1:8787]
//       [--pid PID] [--clients 4] [--uploads 1000] [--fetches 5000] [--size 204800]
//       [--idle 200] [--drip 50] [--seconds 30] [--header-mb 200] [--out DIR]
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <list>
#include <optional>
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
  std::string scenario = "load";
  std::string url;
  int pid = 0;
  int clients = 4;
  int uploads = 1000;
  int fetches = 5000;
  std::size_t size = 200 * 1024;
  int idle = 200;
  int drip = 50;
  int seconds = 30;
  std::size_t header_mb = 200;
  std::string out;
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

// Uploads the PNG; answers the path of its link ("/<id>.png"), or nothing
// when the service did not take it.
std::optional<std::string> upload_link(httplib::Client& http, const httplib::Headers& auth,
                                       const std::string& png) {
  auto answer = http.Post("/v1/captures", auth, png, "image/png");
  if (!answer || answer->status != 201) return std::nullopt;
  const auto url = pn::Json::parse(answer->body)["url"].get<std::string>();
  return url.substr(url.rfind('/'));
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

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Memory of the service process, from /proc: "VmRSS 18 MB, peak 19 MB".
std::string memory_of(int pid) {
  if (pid <= 0) return "memory unknown (no --pid)";
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  std::string rss = "?";
  std::string peak = "?";
  while (std::getline(status, line)) {
    auto value = [&] {
      const auto kb = std::stol(line.substr(line.find(':') + 1));
      return std::to_string(kb / 1024) + " MB";
    };
    if (line.starts_with("VmRSS:")) rss = value();
    if (line.starts_with("VmHWM:")) peak = value();
  }
  return "RSS " + rss + ", peak " + peak;
}

// Connections that cost the service without asking anything of it: idle ones
// send nothing, dripping ones one byte of a header block every 3 seconds.
// Each is opened again as soon as the service closes it. They come from
// 127.0.0.2 upwards, 20 to an address.
class Attackers {
 public:
  Attackers(const Split& target, int idle, int drip) : m_target(target) {
    for (int i = 0; i < idle + drip; ++i) {
      m_slots.push_back(
          std::make_unique<Slot>(m_io, i >= idle, "127.0.0." + std::to_string(2 + i / 20)));
      open(*m_slots.back());
    }
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~Attackers() {
    m_io.stop();
    m_thread.join();
  }
  long reopened() const { return m_reopened; }

 private:
  struct Slot {
    Slot(net::io_context& io, bool drips, std::string address)
        : socket(io), timer(io), drip(drips), from(std::move(address)) {}
    tcp::socket socket;
    net::steady_timer timer;
    bool drip;
    std::string from;
    std::size_t sent = 0;
    char scratch[4096];
  };

  void open(Slot& slot) {
    boost::system::error_code ignored;
    slot.socket.close(ignored);
    slot.socket.open(tcp::v4(), ignored);
    slot.socket.bind(tcp::endpoint(net::ip::make_address(slot.from), 0), ignored);
    slot.sent = 0;
    slot.socket.async_connect(tcp::endpoint(net::ip::make_address(m_target.host),
                                            static_cast<unsigned short>(m_target.port)),
                              [this, &slot](boost::system::error_code error) {
                                if (error) return again(slot);
                                watch(slot);
                                if (slot.drip) drip(slot);
                              });
  }

  // Waits for the service to close the connection, then opens it again.
  void watch(Slot& slot) {
    slot.socket.async_read_some(net::buffer(slot.scratch),
                                [this, &slot](boost::system::error_code error, std::size_t) {
                                  if (error) return again(slot);
                                  watch(slot);
                                });
  }

  void drip(Slot& slot) {
    static const std::string kRequest =
        "GET /guest/challenge HTTP/1.1\r\nHost: bench\r\nX-Slow: " + std::string(4000, 's') +
        "\r\n\r\n";
    slot.timer.expires_after(std::chrono::seconds(3));
    slot.timer.async_wait([this, &slot](boost::system::error_code error) {
      if (error || !slot.socket.is_open()) return;
      const auto at = slot.sent++ % kRequest.size();
      net::async_write(slot.socket, net::buffer(kRequest.data() + at, 1),
                       [this, &slot](boost::system::error_code written, std::size_t) {
                         if (!written) drip(slot);
                       });
    });
  }

  void again(Slot& slot) {
    ++m_reopened;
    slot.timer.cancel();
    slot.timer.expires_after(std::chrono::milliseconds(10));
    slot.timer.async_wait([this, &slot](boost::system::error_code) { open(slot); });
  }

  Split m_target;
  net::io_context m_io;
  std::vector<std::unique_ptr<Slot>> m_slots;
  std::atomic<long> m_reopened{0};
  std::thread m_thread;
};

void report_single(const char* what, std::vector<double> times, int failures) {
  std::sort(times.begin(), times.end());
  auto at = [&](double q) {
    return times.empty()
               ? 0.0
               : times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))];
  };
  std::printf(
      "%-13s %4zu requests on fresh connections: p50 %7.2f ms, p99 %7.2f ms, worst %7.2f ms%s\n",
      what, times.size(), at(0.5), at(0.99), times.empty() ? 0.0 : times.back(),
      failures ? (", " + std::to_string(failures) + " failed").c_str() : "");
}

int slow_clients(const Settings& settings, const Split& target, const std::string& token,
                 const std::string& png) {
  // One capture to fetch throughout.
  httplib::Client setup(target.host, target.port);
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const auto created = upload_link(setup, auth, png);
  if (!created) {
    std::fprintf(stderr, "cannot upload the capture to fetch\n");
    return 1;
  }
  const auto& link = *created;

  std::printf("%d idle and %d dripping connections held open; %s\n", settings.idle, settings.drip,
              memory_of(settings.pid).c_str());
  Attackers attackers(target, settings.idle, settings.drip);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<double> fetches;
  std::vector<double> uploads;
  int fetch_failures = 0;
  int upload_failures = 0;
  const auto end = Clock::now() + std::chrono::seconds(settings.seconds);
  for (int i = 0; Clock::now() < end; ++i) {
    httplib::Client http(target.host, target.port);
    http.set_connection_timeout(30);
    http.set_read_timeout(30);
    const auto begun = Clock::now();
    bool ok = false;
    if (i % 3 == 2) {
      auto answer = http.Post("/v1/captures", auth, png, "image/png");
      ok = answer && answer->status == 201;
      uploads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
      if (!ok) ++upload_failures;
    } else {
      auto answer = http.Get(link);
      ok = answer && answer->status == 200 && answer->body.size() == png.size();
      fetches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
      if (!ok) ++fetch_failures;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  report_single("link fetches", fetches, fetch_failures);
  report_single("uploads", uploads, upload_failures);
  std::printf("attacking connections closed by the service and opened again: %ld; %s\n",
              attackers.reopened(), memory_of(settings.pid).c_str());
  return fetch_failures + upload_failures == 0 ? 0 : 1;
}

// Leaves in --out what a load generator needs to upload and fetch: "token",
// "capture.png" and "links" (--uploads of them, one path a line).
int prepare(const Settings& settings, const Split& target, const std::string& token,
            const std::string& png) {
  if (settings.out.empty()) {
    std::fprintf(stderr, "prepare needs --out DIR\n");
    return 2;
  }
  const std::filesystem::path out(settings.out);
  std::filesystem::create_directories(out);
  httplib::Client http(target.host, target.port);
  http.set_keep_alive(true);
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  std::ofstream links(out / "links");
  for (int i = 0; i < settings.uploads; ++i) {
    const auto link = upload_link(http, auth, png);
    if (!link) {
      std::fprintf(stderr, "upload %d failed\n", i + 1);
      return 1;
    }
    links << *link << '\n';
  }
  std::ofstream(out / "token") << token;
  std::ofstream(out / "capture.png", std::ios::binary) << png;
  return links ? 0 : 1;
}

int header_flood(const Settings& settings, const Split& target) {
  std::printf("before: %s\n", memory_of(settings.pid).c_str());
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(
      tcp::endpoint(net::ip::make_address(target.host), static_cast<unsigned short>(target.port)),
      error);
  if (error) {
    std::fprintf(stderr, "cannot connect: %s\n", error.message().c_str());
    return 1;
  }
  const auto begun = Clock::now();
  net::write(socket, net::buffer(std::string("GET /guest/challenge HTTP/1.1\r\nHost: bench\r\n")),
             error);
  const std::string field = "X-Flood: " + std::string(8000, 'f') + "\r\n";
  const std::size_t total = settings.header_mb << 20;
  std::size_t sent = 0;
  std::string peak_memory;
  while (!error && sent < total) {
    net::write(socket, net::buffer(field), error);
    if (!error) sent += field.size();
    if (sent % (std::size_t{16} << 20) < field.size()) peak_memory = memory_of(settings.pid);
  }
  if (!error) net::write(socket, net::buffer(std::string("\r\n")), error);
  const auto seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  // Whatever the service answered before it closed.
  std::string answer;
  char buffer[4096];
  socket.non_blocking(true);
  for (int i = 0; i < 20; ++i) {
    const auto n = socket.read_some(net::buffer(buffer), error);
    if (n > 0) answer.append(buffer, n);
    if (error && error != net::error::would_block) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto line = answer.substr(0, answer.find('\r'));
  std::printf(
      "a %zu MB header block: %zu bytes taken in %.2f s before the service %s; answer \"%s\"\n",
      settings.header_mb, sent, seconds, sent < total ? "closed the connection" : "read it all",
      line.empty() ? "none seen" : line.c_str());
  std::printf("after: %s\n", memory_of(settings.pid).c_str());
  // The service is still there.
  httplib::Client http(target.host, target.port);
  auto still = http.Get("/guest/challenge");
  std::printf("a GET afterwards: %s\n", still ? std::to_string(still->status).c_str() : "failed");
  return still && still->status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The HTTP client library writes with plain send(); a connection the
  // service closed must fail a request, not end the benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--scenario")
      settings.scenario = value;
    else if (name == "--url")
      settings.url = value;
    else if (name == "--pid")
      settings.pid = std::stoi(value);
    else if (name == "--idle")
      settings.idle = std::stoi(value);
    else if (name == "--drip")
      settings.drip = std::stoi(value);
    else if (name == "--seconds")
      settings.seconds = std::stoi(value);
    else if (name == "--header-mb")
      settings.header_mb = std::stoul(value);
    else if (name == "--clients")
      settings.clients = std::stoi(value);
    else if (name == "--uploads")
      settings.uploads = std::stoi(value);
    else if (name == "--fetches")
      settings.fetches = std::stoi(value);
    else if (name == "--size")
      settings.size = std::stoul(value);
    else if (name == "--out")
      settings.out = value;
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
  if (settings.scenario == "prepare") return prepare(settings, target, token, png);
  if (settings.scenario != "load") {
    const int failed = settings.scenario == "slow" ? slow_clients(settings, target, token, png)
                                                   : header_flood(settings, target);
    if (service) {
      service->stop();
      std::error_code ignored;
      std::filesystem::remove_all(data, ignored);
    }
    return failed;
  }
  std::vector<httplib::Client> clients;
  for (int c = 0; c < settings.clients; ++c) {
    clients.emplace_back(target.host, target.port);
    clients.back().set_keep_alive(true);
    clients.back().set_tcp_nodelay(true);
  }
  std::vector<std::string> links(static_cast<std::size_t>(settings.uploads));
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const auto uploads = measure(settings, settings.uploads, [&](int c, int i) {
    auto link = upload_link(clients[static_cast<std::size_t>(c)], auth, png);
    if (!link) return false;
    links[static_cast<std::size_t>(i)] = std::move(*link);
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

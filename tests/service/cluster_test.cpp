#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "hosting/human_check.hpp"
#include "service_harness.hpp"
#include "test_peers.hpp"

// Three instances of the real service on one PostgreSQL database and one
// s3rver bucket, behind HAProxy: any instance answers any request, and the
// limits hold across them.
namespace pn::hosting::test {
namespace {

namespace fs = std::filesystem;

int free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

httplib::Client client_for(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  client.set_write_timeout(30);
  return client;
}

class Cluster {
 public:
  explicit Cluster(std::uint32_t guest_daily) {
    use_shared_storage(m_storage);
    m_proxy_port = free_port();
    const auto base = "http://127.0.0.1:" + std::to_string(m_proxy_port);
    for (int i = 0; i < 3; ++i) {
      std::vector<std::string> argv = {PN_HOSTING_BINARY,
                                       "--listen",
                                       "127.0.0.1:0",
                                       "--data",
                                       (m_dir.path() / ("instance" + std::to_string(i))).string(),
                                       "--base-url",
                                       base,
                                       "--trust-forwarded-for",
                                       "--check-difficulty",
                                       "4",
                                       "--guest-daily",
                                       std::to_string(guest_daily),
                                       "--threads",
                                       "4"};
      for (const auto& arg : storage_arguments(m_storage)) argv.push_back(arg);
      m_instances.push_back(std::make_unique<ChildProcess>(
          argv, m_dir.path() / ("instance" + std::to_string(i) + ".log")));
      const auto port = m_instances.back()->wait_for_log(
          "listening on http://127\\.0\\.0\\.1:([0-9]+)", std::chrono::seconds(30));
      if (port.empty())
        throw std::runtime_error("instance " + std::to_string(i) + " did not start");
      m_ports.push_back(std::stoi(port));
    }
    std::ofstream(m_dir.path() / "haproxy.cfg") << proxy_config();
    m_proxy = std::make_unique<ChildProcess>(
        std::vector<std::string>{"haproxy", "-db", "-f", (m_dir.path() / "haproxy.cfg").string()},
        m_dir.path() / "haproxy.log");
    for (int i = 0; i < 200; ++i) {
      if (auto up = proxy().Get("/guest/challenge"); up && up->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("HAProxy did not start");
  }

  httplib::Client proxy() const { return client_for(m_proxy_port); }
  httplib::Client instance(int i) const { return client_for(m_ports[static_cast<std::size_t>(i)]); }
  ChildProcess& process(int i) { return *m_instances[static_cast<std::size_t>(i)]; }
  std::string log_of(int i) const {
    std::ifstream in(m_dir.path() / ("instance" + std::to_string(i) + ".log"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // A guest token, with the check issued by one instance and answered at
  // another: the instances share the secret that signs the challenges.
  std::string guest_token(int issuer, int verifier) {
    const auto challenge = Json::parse(instance(issuer).Get("/guest/challenge")->body);
    const auto answer = solve_check(challenge["challenge"].get<std::string>(),
                                    challenge["difficulty"].get<unsigned>());
    const auto body = Json{{"turnstile", answer}}.dump();
    auto created = instance(verifier).Post("/v1/guests", body, "application/json");
    if (!created || created->status != 200) {
      throw std::runtime_error("no guest token: " +
                               (created ? std::to_string(created->status) + " " + created->body
                                        : std::string("no answer")) +
                               "\n" + log_of(verifier));
    }
    // The result is spent for every instance.
    auto again = instance(issuer).Post("/v1/guests", body, "application/json");
    EXPECT_TRUE(again && again->status == 403);
    return Json::parse(created->body)["guest_token"].get<std::string>();
  }

 private:
  std::string proxy_config() const {
    std::string config =
        "global\n"
        "  maxconn 1000\n"
        "defaults\n"
        "  mode http\n"
        "  timeout connect 2s\n"
        "  timeout client 60s\n"
        "  timeout server 60s\n"
        // A check answered late on a busy machine is no dead instance.
        "  timeout check 5s\n"
        "  retries 3\n"
        "  option redispatch\n"
        // Only requests that never reached an instance go to another: an
        // upload the instance may have stored is not sent twice.
        "  retry-on conn-failure\n"
        "frontend web\n"
        "  bind 127.0.0.1:" +
        std::to_string(m_proxy_port) +
        "\n"
        "  option forwardfor\n"
        "  default_backend instances\n"
        "backend instances\n"
        "  balance roundrobin\n"
        "  option httpchk GET /guest/challenge\n";
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
      config += "  server i" + std::to_string(i) + " 127.0.0.1:" + std::to_string(m_ports[i]) +
                " check inter 300ms fall 2 rise 1\n";
    }
    return config;
  }

  TempDir m_dir;
  ServiceOptions m_storage;
  std::vector<std::unique_ptr<ChildProcess>> m_instances;
  std::vector<int> m_ports;
  int m_proxy_port = 0;
  std::unique_ptr<ChildProcess> m_proxy;
};

Answer post_capture(httplib::Client& client, const std::string& token, const std::string& png) {
  Answer answer;
  if (auto result =
          client.Post("/v1/captures", {{"Authorization", "Bearer " + token}}, png, "image/png")) {
    answer.status = result->status;
    answer.body = result->body;
  }
  return answer;
}

TEST(Cluster, TwentyParallelUploadsToThreeInstancesTakeExactlyTheDailyFive) {
  if (!shared_storage_wanted()) GTEST_SKIP() << "runs on PostgreSQL and s3rver only";
  Cluster cluster(5);
  const auto token = cluster.guest_token(0, 2);

  constexpr int kUploads = 20;
  std::vector<std::string> pngs;
  for (int i = 0; i < kUploads; ++i) pngs.push_back(make_png(400 + static_cast<std::size_t>(i)));
  std::vector<Answer> answers(kUploads);
  std::latch start(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] {
      auto client = cluster.instance(i % 3);
      start.arrive_and_wait();
      answers[static_cast<std::size_t>(i)] =
          post_capture(client, token, pngs[static_cast<std::size_t>(i)]);
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, std::string> accepted;  // id → bytes sent
  int refused = 0;
  for (int i = 0; i < kUploads; ++i) {
    const auto& answer = answers[static_cast<std::size_t>(i)];
    if (answer.status == 201) {
      accepted[answer.json()["id"].get<std::string>()] = pngs[static_cast<std::size_t>(i)];
    } else {
      EXPECT_EQ(answer.status, 429) << answer.body;
      EXPECT_EQ(answer.error(), "daily_limit");
      ++refused;
    }
  }
  EXPECT_EQ(accepted.size(), 5u);
  EXPECT_EQ(refused, 15);

  auto proxy = cluster.proxy();
  const auto listed = proxy.Get("/v1/captures", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(Json::parse(listed->body)["captures"].size(), 5u);
  for (const auto& [id, png] : accepted) {
    const auto fetched = proxy.Get("/" + id + ".png");
    ASSERT_TRUE(fetched) << id;
    EXPECT_EQ(fetched->status, 200) << id;
    EXPECT_TRUE(fetched->body == png) << id;
  }
}

TEST(Cluster, AnInstanceKilledUnderLoadLosesNoAnsweredCapture) {
  if (!shared_storage_wanted()) GTEST_SKIP() << "runs on PostgreSQL and s3rver only";
  Cluster cluster(100000);
  const auto token = cluster.guest_token(1, 0);

  constexpr int kClients = 4;
  constexpr int kUploadsEach = 30;
  std::mutex mutex;
  std::map<std::string, std::string> accepted;  // id → bytes sent
  int failed = 0;
  std::atomic<int> done{0};
  std::atomic<int> accepted_after_kill{0};
  std::atomic<bool> killed{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      auto client = cluster.proxy();
      for (int i = 0; i < kUploadsEach; ++i) {
        // Each capture different from every other, and small enough for
        // HAProxy to keep for a retry.
        const auto png = make_png(300 + static_cast<std::size_t>(c * kUploadsEach + i) * 7);
        const auto answer = post_capture(client, token, png);
        std::lock_guard lock(mutex);
        if (answer.status == 201) {
          accepted[answer.json()["id"].get<std::string>()] = png;
          if (killed) ++accepted_after_kill;
        } else {
          ++failed;
        }
        ++done;
      }
    });
  }
  while (done < kClients * kUploadsEach / 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cluster.process(1).stop(SIGKILL);
  killed = true;
  // Captures that the killed instance took must be served by the others.
  EXPECT_NE(cluster.log_of(1).find("POST /v1/captures 201"), std::string::npos);
  for (auto& thread : threads) thread.join();

  // What was in flight at the kill may fail; everything after goes to the
  // two others.
  EXPECT_LE(failed, kClients) << accepted.size() << " accepted";
  EXPECT_GE(accepted_after_kill, kClients * kUploadsEach / 2);
  auto proxy = cluster.proxy();
  for (const auto& [id, png] : accepted) {
    const auto fetched = proxy.Get("/" + id + ".png");
    ASSERT_TRUE(fetched) << id;
    EXPECT_EQ(fetched->status, 200) << id;
    EXPECT_TRUE(fetched->body == png) << id;
  }
  for (int i : {0, 2}) {
    const auto alive = cluster.instance(i).Get("/guest/challenge");
    EXPECT_TRUE(alive && alive->status == 200) << "instance " << i;
  }
}

}  // namespace
}  // namespace pn::hosting::test

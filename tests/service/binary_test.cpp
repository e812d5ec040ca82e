#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "service_harness.hpp"
#include "test_peers.hpp"

extern char** environ;

namespace pn::hosting::test {
namespace {

struct Output {
  int exit_code;
  std::string text;
};

Output run(const std::string& arguments) {
  Output output{-1, {}};
  FILE* pipe = popen((std::string(PN_HOSTING_BINARY) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, n);
  const int status = pclose(pipe);
  output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Binary, HelpAndBadOptions) {
  const auto help = run("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.text.find("Usage: pixelnook-hosting [OPTIONS]"), std::string::npos);
  const auto bad = run("--nope");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.text,
            "[pixelnook] unknown option --nope\n[pixelnook] see pixelnook-hosting --help\n");
}

// The way the README starts it: one command and an empty data folder; a
// token from issue-guest uploads, and the link serves the same bytes.
TEST(Binary, ServesAnUploadFromAnEmptyDataFolder) {
  TempDir dir;
  const auto data = dir.path() / "data";
  ServiceOptions storage;
  if (shared_storage_wanted()) use_shared_storage(storage);
  const auto storage_args = storage_arguments(storage);
  std::string storage_text;
  for (const auto& arg : storage_args) storage_text += " '" + arg + "'";
  const auto issued = run("issue-guest --data " + data.string() + storage_text);
  ASSERT_EQ(issued.exit_code, 0) << issued.text;
  const auto token = issued.text.substr(0, issued.text.find('\n'));
  ASSERT_TRUE(token.starts_with("guest_")) << token;

  const auto log_path = dir.path() / "log.txt";
  const std::string binary = PN_HOSTING_BINARY;
  const std::string data_text = data.string();
  std::vector<const char*> argv = {binary.c_str(), "--listen", "127.0.0.1:0", "--data",
                                   data_text.c_str()};
  for (const auto& arg : storage_args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr,
                        const_cast<char* const*>(argv.data()), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);

  std::smatch match;
  std::string log;
  const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  for (int i = 0; i < 100 && !std::regex_search(log, match, listening); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = read_file(log_path);
  }
  ASSERT_FALSE(match.empty()) << log;
  const int port = std::stoi(match[1].str());

  httplib::Client http("127.0.0.1", port);
  const auto png = make_png(200 * 1024);
  auto created =
      http.Post("/v1/captures", {{"Authorization", "Bearer " + token}}, png, "image/png");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201) << created->body;
  const auto url = Json::parse(created->body)["url"].get<std::string>();
  const auto prefix = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  auto fetched = http.Get("/" + url.substr(prefix.size()));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->body, png);

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  log = read_file(log_path);
  EXPECT_NE(log.find("[pixelnook] POST /v1/captures 201"), std::string::npos) << log;
  EXPECT_NE(log.find("[pixelnook] stopping"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
}

}  // namespace
}  // namespace pn::hosting::test

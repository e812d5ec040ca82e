// pixelnook-hosting: the reference hosting service. Reads the command line,
// then serves until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics.hpp"
#include "hosting/hosting_service.hpp"
#include "hosting/options.hpp"

namespace {

// Set from the signal handler and polled by main every 100 ms, so a stop request is noticed within
// about that time.
std::atomic<bool> g_stop_requested{false};

// Does nothing but set the flag, because logging and stopping the service are not allowed inside a
// signal handler; main does both after its loop.
extern "C" void request_stop(int) { g_stop_requested = true; }

}  // namespace

int main(int argc, char** argv) {
  pn::Diagnostics log;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto command = pn::hosting::parse_command_line(args);
  if (!command) {
    log.pixelnook(command.error());
    log.pixelnook("see pixelnook-hosting --help");
    // Status 2 marks a command line that could not be parsed; the later failures return 1.
    return 2;
  }
  if (command->action == pn::hosting::Action::Help) {
    std::fputs(pn::hosting::help_text().c_str(), stdout);
    return 0;
  }
  if (command->action == pn::hosting::Action::IssueGuest) {
    auto token = pn::hosting::issue_guest_token(command->options, pn::hosting::system_clock());
    if (!token) {
      log.pixelnook(token.error());
      return 1;
    }
    std::printf("%s\n", token->c_str());
    return 0;
  }

  auto service =
      pn::hosting::HostingService::create(command->options, pn::hosting::system_clock(), log);
  if (!service) {
    log.pixelnook(service.error());
    return 1;
  }
  // start() has to return for the loop below to be reached, so this thread only waits until stop()
  // is due.
  if (auto started = (*service)->start(); !started) {
    log.pixelnook(started.error());
    return 1;
  }
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  while (!g_stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  log.pixelnook("stopping");
  (*service)->stop();
  return 0;
}

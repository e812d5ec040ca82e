// pnctl: the back end's command table driven from a shell. One command per
// call, JSON in and out, with the real data and cache directories.
//
//   pnctl <command> ['<json arguments>' | -]
//   pnctl --session        one "<command> <json arguments>" per input line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/context.hpp"
#include "core/worker_pool.hpp"
#include "google/google_settings.hpp"
#include "hotkeys/shortcut_commands.hpp"
#include "ipc/dispatcher.hpp"
#ifdef _WIN32
#include "net/winhttp_client.hpp"
#include "platform/windows/windows_screen.hpp"
#else
#include "net/loaded_http_client.hpp"
#endif
#include "platform/browser_command.hpp"
#include "platform/headless/headless_hotkeys.hpp"
#include "platform/headless/headless_screen.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/headless/headless_tray.hpp"
#include "platform/system_dirs.hpp"
#include "updater/update_settings.hpp"
#ifdef PN_HAVE_X11
#include "platform/linux/x11_screen.hpp"
#endif

namespace {

constexpr std::size_t kWorkerThreads = 4;

void usage() {
  std::fputs(
      "usage: pnctl <command> ['<json arguments>' | -]\n"
      "       pnctl --session\n"
      "Runs back-end commands. With '-' the arguments are read from standard input.\n"
      "Exit status: 0 answer (JSON on stdout), 1 command error (JSON string on stdout),\n"
      "2 refused by the command layer (text on stderr).\n",
      stderr);
}

// The screen the capture commands read: the X display when DISPLAY names one,
// else a screen with no monitors and no windows. A one-shot command leaves
// window pictures to whatever compositing manager runs.
std::shared_ptr<pn::platform::ScreenSource> make_screen() {
#ifdef _WIN32
  return std::make_shared<pn::platform::WindowsScreen>();
#endif
#ifdef PN_HAVE_X11
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    auto screen =
        pn::platform::X11Screen::open(display, pn::platform::X11Screen::WindowPictures::Leave);
    // When the display cannot be opened, the reason goes to stderr and the screen without monitors
    // is used, so commands that need no picture still work.
    if (screen) return std::shared_ptr<pn::platform::ScreenSource>(std::move(*screen));
    std::cerr << "[pixelnook] " << screen.error() << std::endl;
  }
#endif
  return std::make_shared<pn::platform::HeadlessScreen>();
}

// One back end for the whole process. The dispatcher is built from ctx and pool, so both must stay
// declared before it; destruction runs in reverse, which ends the dispatcher first, then the pool,
// then the context. The constructor stores lambdas that capture `this`, so the object has to stay
// at one address.
struct Backend {
  pn::Context ctx;
  // The same object goes into ctx.shell. It is kept here as well because run() has to drain its
  // queue.
  std::shared_ptr<pn::platform::HeadlessShell> shell =
      std::make_shared<pn::platform::HeadlessShell>();
  pn::WorkerPool pool{kWorkerThreads};
  pn::ipc::Dispatcher dispatcher{ctx, pool};

  Backend() {
    ctx.data_dir = pn::platform::default_data_dir();
    ctx.cache_dir = pn::platform::default_cache_dir();
    ctx.system_languages = pn::platform::preferred_languages;
    ctx.shell = shell;
    ctx.screen = make_screen();
    // The network stack loads with the first request, so commands that need
    // none start quickly.
#ifdef _WIN32
    ctx.http = std::make_shared<pn::net::WinHttpClient>();
#else
    ctx.http =
        std::make_shared<pn::net::LoadedHttpClient>(pn::net::http_module_beside_executable());
#endif
    ctx.tray = std::make_shared<pn::platform::HeadlessTray>();
    ctx.google = pn::google::google_settings_from_environment();
    ctx.update = pn::updater::update_settings_from_environment();
    // A shell has no default browser of its own: $BROWSER names it.
    ctx.open_in_browser = pn::platform::open_with_browser_variable;
    // Background work shares the four threads of the pool the dispatcher was given, so long jobs
    // here compete with commands for them.
    ctx.run_in_background = [this](std::function<void()> work) { pool.submit(std::move(work)); };
    auto hotkeys = std::make_shared<pn::platform::HeadlessHotkeys>();
    hotkeys->set_handler(
        [this](const pn::hotkeys::Shortcut& shortcut, pn::platform::KeyState state) {
          pn::hotkeys::on_shortcut_event(ctx, shortcut, state);
        });
    ctx.hotkeys = hotkeys;
    // Events go to stderr, which leaves stdout to the results. Each line is put together first and
    // written with one call, so that its parts stay together.
    shell->on_event([](const pn::platform::HeadlessShell::Event& event) {
      std::string line = "event " + event.name + " " + event.payload + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    });
  }

  // Runs one call to its end, serving the main-thread queue meanwhile.
  pn::ipc::Outcome run(const std::string& name, const std::string& args_text) {
    // Empty until the callback fills it, which is what ends the loop below. It has no lock, so the
    // callback has to run on this thread, either inside call_with_text or from run_pending.
    std::optional<pn::ipc::Outcome> outcome;
    dispatcher.call_with_text(name, args_text, [&](pn::ipc::Outcome o) { outcome = std::move(o); });
    while (!outcome) {
      // Sleeps only when nothing was pending: a busy queue is served without delay, and an idle
      // wait does not spin the processor.
      if (shell->run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::move(*outcome);
  }
};

// Stream-buffer iterators keep blanks and line breaks, which formatted reading with >> would drop.
std::string read_all(std::istream& in) {
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every line runs on the same back end, so what one command leaves in the context is there for the
// next. A failed command does not end the session or change the exit status, which is 0 at the end
// of input; the first word of each output line tells how the command went.
int run_session(Backend& backend) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // Only the first space separates, so the JSON may contain spaces: `name {"a": 1}` gives `name`
    // and `{"a": 1}`. Without a space, find gives npos, substr(0, npos) is the whole line, and the
    // arguments become "{}".
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    const std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
    const auto outcome = backend.run(name, args);
    switch (outcome.kind) {
      case pn::ipc::Outcome::Kind::Answer:
        // std::endl also flushes, so a program driving the session through a pipe gets each answer
        // before it has to send the next line.
        std::cout << "ok " << pn::to_compact_text(outcome.value) << std::endl;
        break;
      case pn::ipc::Outcome::Kind::Error:
        std::cout << "err " << pn::to_compact_text(outcome.value) << std::endl;
        break;
      case pn::ipc::Outcome::Kind::Rejected:
        std::cout << "rejected " << outcome.value.get<std::string>() << std::endl;
        break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, because argv[1] is no usable string when no command was given. That
  // case is a usage error with status 2, while asking for help gives 0.
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    usage();
    return argc < 2 ? 2 : 0;
  }
  // Built only after the help check, so printing the help sets up no directories, screen or
  // threads.
  Backend backend;
  if (std::string(argv[1]) == "--session") return run_session(backend);
  if (argc > 3) {
    usage();
    return 2;
  }
  std::string args = "{}";
  // With "-" the whole input up to its end is one JSON text, line breaks included; nothing runs
  // before the input is closed.
  if (argc == 3) args = std::string(argv[2]) == "-" ? read_all(std::cin) : std::string(argv[2]);

  const auto outcome = backend.run(argv[1], args);
  switch (outcome.kind) {
    case pn::ipc::Outcome::Kind::Answer:
      std::cout << pn::to_compact_text(outcome.value) << std::endl;
      return 0;
    case pn::ipc::Outcome::Kind::Error:
      std::cout << pn::to_compact_text(outcome.value) << std::endl;
      return 1;
    case pn::ipc::Outcome::Kind::Rejected:
      std::cerr << outcome.value.get<std::string>() << std::endl;
      return 2;
  }
  // Reached only if the kind is none of the three above, since the switch has no default.
  return 2;
}

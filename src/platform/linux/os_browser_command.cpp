/*
 * Turns a command line and an address into an argument list and starts the program without waiting
 * for it to end. The command is split by shell quoting rules before the address is put in, so
 * spaces or quotes in the address cannot split an argument.
 */
#include <glib.h>

#include <string>
#include <vector>

#include "platform/browser_command.hpp"

namespace pn::platform {

namespace {

std::string take_error(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

// The address is always one argument of its own, never read by a shell.
Result<void> start_browser_command(const std::string& command, const std::string& url) {
  GError* error = nullptr;
  gchar** parsed = nullptr;
  if (!g_shell_parse_argv(command.c_str(), nullptr, &parsed, &error))
    return fail(take_error(error));
  std::vector<std::string> args;
  bool placed = false;
  for (gchar** arg = parsed; *arg != nullptr; ++arg) {
    std::string text = *arg;
    std::string out;
    // "%s" becomes the address, "%%" one percent sign, and any other percent sign stays. "--x=%s"
    // with address u gives "--x=u", while "%%s" gives "%s".
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
        out += url;
        placed = true;
        ++i;
      } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
        out.push_back('%');
        ++i;
      } else {
        out.push_back(text[i]);
      }
    }
    args.push_back(std::move(out));
  }
  g_strfreev(parsed);
  if (!placed) args.push_back(url);
  std::vector<gchar*> argv;
  // These pointers lead into `args`, which must not change before the spawn call.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child is reaped for us.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    return fail(take_error(error));
  }
  return {};
}

}  // namespace pn::platform

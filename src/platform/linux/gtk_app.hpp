#pragma once

#include <functional>

#include "platform/linux/gtk_shell.hpp"

namespace pn {
struct Context;
}

namespace pn::platform {

struct DesktopAppOptions {
  // The page's files.
  PageFiles page;
  // Called once the program is resident (windows made, setup done), just
  // before the main loop runs; tools that drive the program (tests) hook in here.
  std::function<void(GtkShell& shell, Context& ctx)> on_resident;
};

// The whole desktop program: starts GTK, builds the context from the real
// platform, creates the four windows, runs the setup step and then the main
// loop. When the main loop ends the process ends with the code given to
// `exit`; the function only returns, with 1, when the start was aborted.
int run_desktop_app(int argc, char** argv, DesktopAppOptions options);

}  // namespace pn::platform

#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pn::platform {

// What names an X11 client's application: its process (when the window says
// which one and runs on this machine) and its WM_CLASS.
struct AppIdentity {
  std::optional<pid_t> pid;
  std::string wm_instance;  // first part of WM_CLASS
  std::string wm_class;     // second part of WM_CLASS
};

// The application's display name: the "Name" of its desktop entry (found by
// WM_CLASS against StartupWMClass or the entry's file name, or by the process's
// executable against Exec and TryExec), else the executable's file name, else
// the class of WM_CLASS. Fails when the window names neither a process nor a
// class.
[[nodiscard]] Result<std::string> application_name(const AppIdentity& identity);

// The desktop entries' folders in the order they take precedence
// ($XDG_DATA_HOME, then each of $XDG_DATA_DIRS, each with "applications").
std::vector<std::string> application_dirs();

}  // namespace pn::platform

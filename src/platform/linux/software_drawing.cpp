#include "platform/linux/software_drawing.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace pn::platform {

namespace {

std::vector<std::string>& set_variables() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void prepare_software_drawing() {
  static const std::array<std::pair<const char*, const char*>, 4> kEnvironment = {{
      // GDK would open GLX at start to pick visuals for GL.
      {"GDK_GL", "disable"},
      // Frames come from the web process in shared memory, not GPU buffers.
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // Software drawing uses no render device; naming one keeps WebKit from
      // starting EGL to look it up.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
      // Scripts run in the interpreter.
      {"JSC_useJIT", "0"},
  }};
  for (const auto& [name, value] : kEnvironment) {
    if (g_getenv(name) != nullptr) continue;
    g_setenv(name, value, TRUE);
    set_variables().emplace_back(name);
  }
}

const std::vector<std::string>& software_drawing_variables() { return set_variables(); }

void let_later_web_processes_compile_scripts() {
  const auto& names = set_variables();
  if (std::find(names.begin(), names.end(), "JSC_useJIT") == names.end()) return;
  // Giving an existing variable a new value swaps one pointer inside the
  // environment in place (glibc neither moves nor frees the array for it), so
  // another thread reading the environment meanwhile sees the old value or
  // the new one. Adding or removing a variable could move the array under it.
  g_setenv("JSC_useJIT", "1", TRUE);
}

}  // namespace pn::platform

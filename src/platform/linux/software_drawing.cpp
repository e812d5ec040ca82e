#include "platform/linux/software_drawing.hpp"

#include <glib.h>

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

}  // namespace pn::platform

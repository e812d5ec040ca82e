// pixelnook: the desktop program. It lives in the tray; its windows show the
// embedded page.
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/product_version.hpp"
#include "platform/linux/gtk_app.hpp"

namespace pn::embedded {
// The built page (ui/dist), embedded at build time.
std::string_view page(std::string_view name);
}  // namespace pn::embedded

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("PixelNook %s\n", pn::product_version().c_str());
    return 0;
  }
  pn::platform::DesktopAppOptions options;
  options.page = [](std::string_view name) -> std::optional<std::string_view> {
    const auto file = pn::embedded::page(name);
    if (file.data() == nullptr) return std::nullopt;
    return file;
  };
  return pn::platform::run_desktop_app(argc, argv, std::move(options));
}

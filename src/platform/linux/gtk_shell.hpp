#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/screen_still.hpp"
#include "platform/window_shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace pn::platform {

// The files of the page, by their path below the page's folder
// ("index.html", "assets/index-1a2b.js"); nothing for a name it does not hold.
using PageFiles = std::function<std::optional<std::string_view>(std::string_view name)>;

// The app's windows as GTK 3 windows, each showing the page in a WebKitGTK
// view. All views share one web context and one web process. The page comes
// from the embedded files through the "pixelnook" scheme, capture PNGs
// through the "pixelnook-capture" scheme.
//
// Threading: as WindowShell says. Everything else is main thread only.
class GtkShell : public WindowShell {
 public:
  // Where a page's call goes; `reply` must be called exactly once, on the
  // main thread.
  using MessageHandler = std::function<void(std::string_view window, const Json& message,
                                            std::function<void(Json reply)> reply)>;
  // The captures directory, asked anew for every capture-file request.
  using CapturesDir = std::function<Result<std::filesystem::path>()>;
  // The overlay's picture of the desktop: `take` reads the monitor that holds
  // a point (physical pixels) for the overlay's window (its X id) and keeps
  // the picture for the capture commands until `drop`.
  struct DesktopStill {
    std::function<Result<ScreenStill>(Point where, std::optional<WindowId> overlay)> take;
    std::function<void()> drop;
  };

  // Needs GTK initialised. Creates no window yet.
  GtkShell(PageFiles page, CapturesDir captures_dir);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_message_handler(MessageHandler handler);
  // Without it the overlay shows no picture, and the page hides it before
  // every capture.
  void set_desktop_still(DesktopStill still);

  // Creates the four app windows of the window table, hidden, each loading its
  // page.
  void create_app_windows();

  // Runs the main loop until `exit`; answers the exit code.
  int run();

  // The web view of a window, for tools that drive the page (tests).
  WebKitWebView* view(std::string_view label);

  bool exists(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Result<Point> outer_position(std::string_view label) override;
  Result<void> set_outer_position(std::string_view label, Point where) override;
  Result<void> destroy(std::string_view label) override;
  Result<std::optional<std::string>> prepare_backdrop(std::string_view label) override;
  Result<void> open_guest_window(GuestWindowRequest request) override;
  void set_page_left_handler(std::function<void(std::string_view label)> handler) override;
  // GTK's default direction: the web views' drop-down lists are GTK widgets.
  void set_text_direction(TextDirection direction) override;

  std::vector<MonitorArea> monitors() override;
  std::optional<std::pair<double, double>> cursor_position() override;

  void broadcast(std::string_view event, std::string_view payload_json) override;
  void run_on_main(std::function<void()> work) override;
  void exit(int code) override;

  struct Window;

 private:
  friend struct ShellCallbacks;

  Result<Window*> find(std::string_view label);
  void create_window(std::string_view label);
  WebKitWebView* make_app_view(Window& window);
  std::optional<Rect> place_overlay(Window& window);
  std::optional<std::string> take_overlay_still(Window& window);
  void drop_overlay_still(Window& window);
  double scale() const;
  bool on_main_thread() const;
  void forget(GtkWidget* widget);

  PageFiles m_page;
  CapturesDir m_captures_dir;
  MessageHandler m_handler;
  std::function<void(std::string_view label)> m_page_left;
  DesktopStill m_still;
  std::string m_content_policy;
  WebKitWebContext* m_context = nullptr;
  WebKitNetworkSession* m_session = nullptr;
  WebKitWebContext* m_guest_context = nullptr;
  WebKitWebView* m_first_view = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
  std::thread::id m_main_thread;
  int m_exit_code = 0;
  bool m_running = false;
};

}  // namespace pn::platform

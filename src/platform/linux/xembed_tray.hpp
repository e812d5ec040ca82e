#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

struct _GdkPixbuf;
struct _GtkStatusIcon;
struct _GtkWidget;

namespace pn::platform {

// The tray icon for old notification areas that only take embedded X windows
// (the XEmbed system tray protocol). It is the fall-back of SniTray and is
// created by it; on its own it knows nothing of double clicks: every released
// left button is reported. Main thread only; needs GTK on an X11 display.
class XembedTrayIcon {
 public:
  struct Callbacks {
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void()> on_left_release;
  };

  // Nothing when GTK has no X11 display to put the icon on.
  static std::unique_ptr<XembedTrayIcon> create(std::string_view tooltip, _GdkPixbuf* image,
                                                Callbacks callbacks);
  ~XembedTrayIcon();
  XembedTrayIcon(const XembedTrayIcon&) = delete;
  XembedTrayIcon& operator=(const XembedTrayIcon&) = delete;

  void set_menu(const std::vector<TrayMenuItem>& menu, TextDirection direction);
  void set_visible(bool visible);
  bool visible() const;
  // Whether a notification area has taken the icon in.
  bool embedded() const;

 private:
  XembedTrayIcon(_GtkStatusIcon* icon, Callbacks callbacks);
  static void on_activate_item(_GtkWidget* item, void* self);
  static void on_popup(_GtkStatusIcon* icon, unsigned button, unsigned time, void* self);
  static int on_button_release(_GtkStatusIcon* icon, void* event, void* self);

  _GtkStatusIcon* m_icon;
  _GtkWidget* m_menu = nullptr;
  Callbacks m_callbacks;
};

}  // namespace pn::platform

/*
 * Shows a GtkStatusIcon with a popup menu and passes clicks on to the owner's callbacks. The icon
 * is made hidden and appears once set_visible(true) is called; set_menu builds a complete GTK menu
 * that the popup signal later opens at the pointer. Signal handlers are static functions that get
 * the object back through their user-data pointer, so the object must stay at one address while
 * they are connected. Chosen items reach on_menu by the id stored on the menu item, not by their
 * label.
 */
#include "platform/linux/xembed_tray.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

// GtkStatusIcon is GTK 3's only XEmbed tray icon and is marked deprecated in
// favour of StatusNotifierItem, which SniTray speaks first. It stays the right
// tool for the old trays this file exists for.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace pn::platform {

namespace {

constexpr const char* kItemIdKey = "pixelnook-item-id";

// Asked at run time because a GTK built with X11 support may still be running on another backend,
// such as Wayland. The display is null when GTK has not opened one.
bool has_x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

}  // namespace

std::unique_ptr<XembedTrayIcon> XembedTrayIcon::create(std::string_view tooltip, GdkPixbuf* image,
                                                       Callbacks callbacks) {
  if (!has_x11_display()) return nullptr;
  GtkStatusIcon* icon = gtk_status_icon_new();
  // A new status icon starts out visible, so it is hidden before it has a picture or tooltip.
  gtk_status_icon_set_visible(icon, FALSE);
  if (image != nullptr) gtk_status_icon_set_from_pixbuf(icon, image);
  // A string_view need not end in a null byte, which GTK's C strings require, hence the copy.
  const std::string text(tooltip);
  gtk_status_icon_set_tooltip_text(icon, text.c_str());
  gtk_status_icon_set_title(icon, text.c_str());
  gtk_status_icon_set_name(icon, "pixelnook");
  return std::unique_ptr<XembedTrayIcon>(new XembedTrayIcon(icon, std::move(callbacks)));
}

XembedTrayIcon::XembedTrayIcon(GtkStatusIcon* icon, Callbacks callbacks)
    : m_icon(icon), m_callbacks(std::move(callbacks)) {
  g_signal_connect(m_icon, "popup-menu", G_CALLBACK(&XembedTrayIcon::on_popup), this);
  g_signal_connect(m_icon, "button-release-event", G_CALLBACK(&XembedTrayIcon::on_button_release),
                   this);
}

// Handlers go first, so that no signal can reach a half-destroyed object. The menu's items also
// carry this pointer, and their handlers end with the menu.
XembedTrayIcon::~XembedTrayIcon() {
  g_signal_handlers_disconnect_by_data(m_icon, this);
  gtk_status_icon_set_visible(m_icon, FALSE);
  g_object_unref(m_icon);
  if (m_menu != nullptr) gtk_widget_destroy(m_menu);
}

namespace {

// A widget's direction does not pass to its children by itself.
void set_direction_within(GtkWidget* widget, GtkTextDirection direction) {
  gtk_widget_set_direction(widget, direction);
  if (GTK_IS_CONTAINER(widget)) {
    // Unlike foreach, forall also visits a container's internal children. The direction travels
    // inside the pointer argument, since a C callback cannot capture it.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          set_direction_within(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
        },
        GINT_TO_POINTER(direction));
  }
}

}  // namespace

void XembedTrayIcon::set_menu(const std::vector<TrayMenuItem>& menu, TextDirection direction) {
  GtkWidget* built = gtk_menu_new();
  for (const auto& entry : menu) {
    GtkWidget* item = nullptr;
    if (entry.is_separator()) {
      item = gtk_separator_menu_item_new();
    } else {
      // Plain labels: an underscore in a translation is text, not a mnemonic.
      item = gtk_menu_item_new_with_label(entry.label.c_str());
      // The item owns this copy of the id and g_free runs with the item, so `menu` need not
      // outlive the call.
      g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&XembedTrayIcon::on_activate_item), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(built), item);
  }
  // Done after the loop because the walk only reaches children already added.
  set_direction_within(
      built, direction == TextDirection::RightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  // For a GtkMenu this shows the items but not the menu itself, so nothing pops up yet.
  gtk_widget_show_all(built);
  if (m_menu != nullptr) gtk_widget_destroy(m_menu);
  m_menu = built;
}

void XembedTrayIcon::set_visible(bool visible) {
  gtk_status_icon_set_visible(m_icon, visible ? TRUE : FALSE);
}

bool XembedTrayIcon::visible() const { return gtk_status_icon_get_visible(m_icon) != FALSE; }

bool XembedTrayIcon::embedded() const { return gtk_status_icon_is_embedded(m_icon) != FALSE; }

void XembedTrayIcon::on_activate_item(GtkWidget* item, void* self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  auto* icon = static_cast<XembedTrayIcon*>(self);
  // The callback gets a view of the item's own string, so a receiver that keeps the id must copy
  // it.
  if (id != nullptr && icon->m_callbacks.on_menu) icon->m_callbacks.on_menu(id);
}

void XembedTrayIcon::on_popup(GtkStatusIcon*, unsigned, unsigned, void* self) {
  auto* icon = static_cast<XembedTrayIcon*>(self);
  if (icon->m_menu == nullptr) return;
  // Inside the signal the right-button press is the current event, which
  // places the menu at the pointer.
  GdkEvent* trigger = gtk_get_current_event();
  // The event is our own copy, possibly null, and is freed below.
  gtk_menu_popup_at_pointer(GTK_MENU(icon->m_menu), trigger);
  if (trigger != nullptr) gdk_event_free(trigger);
}

int XembedTrayIcon::on_button_release(GtkStatusIcon*, void* event, void* self) {
  const auto* button = static_cast<const GdkEventButton*>(event);
  auto* icon = static_cast<XembedTrayIcon*>(self);
  if (button->type == GDK_BUTTON_RELEASE && button->button == GDK_BUTTON_PRIMARY &&
      icon->m_callbacks.on_left_release) {
    icon->m_callbacks.on_left_release();
  }
  // FALSE lets GTK go on handling the event.
  return FALSE;
}

}  // namespace pn::platform

G_GNUC_END_IGNORE_DEPRECATIONS

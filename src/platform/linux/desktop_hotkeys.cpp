#include "platform/linux/desktop_hotkeys.hpp"

#include <glib.h>

#include "platform/linux/x11_hotkeys.hpp"

namespace pn::platform {

namespace {

// A main-loop source for the shortcut connection. Xlib reads ahead into its
// own queue, so events may wait there while the socket is quiet: the source is
// ready when either holds something.
struct HotkeySource {
  GSource base;
  X11Hotkeys* hotkeys;
  gpointer fd_tag;
};

gboolean source_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<HotkeySource*>(source)->hotkeys->has_queued_events();
}

gboolean source_check(GSource* source) {
  auto* self = reinterpret_cast<HotkeySource*>(source);
  // A lost connection counts as ready too: reading it then lets Xlib report
  // the loss, where waiting would spin on the closed socket.
  return (g_source_query_unix_fd(source, self->fd_tag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0 ||
         self->hotkeys->has_queued_events();
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<HotkeySource*>(source)->hotkeys->process_events();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_hotkey_source_funcs = {source_prepare, source_check, source_dispatch,
                                      nullptr,        nullptr,      nullptr};

}  // namespace

Result<std::shared_ptr<DesktopHotkeys>> DesktopHotkeys::open(const std::string& display_name) {
  auto x11 = X11Hotkeys::open(display_name);
  if (!x11) return fail(x11.error());
  return std::shared_ptr<DesktopHotkeys>(new DesktopHotkeys(std::move(*x11)));
}

DesktopHotkeys::DesktopHotkeys(std::shared_ptr<X11Hotkeys> x11) : m_x11(std::move(x11)) {
  m_source = g_source_new(&g_hotkey_source_funcs, sizeof(HotkeySource));
  auto* source = reinterpret_cast<HotkeySource*>(m_source);
  source->hotkeys = m_x11.get();
  source->fd_tag = g_source_add_unix_fd(m_source, m_x11->connection_fd(),
                                        static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_name(m_source, "pixelnook shortcuts");
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(m_source, context);
  g_main_context_unref(context);
}

DesktopHotkeys::~DesktopHotkeys() {
  g_source_destroy(m_source);
  g_source_unref(m_source);
}

Result<void> DesktopHotkeys::register_shortcut(const hotkeys::Shortcut& shortcut) {
  return m_x11->register_shortcut(shortcut);
}

Result<void> DesktopHotkeys::unregister_shortcut(const hotkeys::Shortcut& shortcut) {
  return m_x11->unregister_shortcut(shortcut);
}

bool DesktopHotkeys::is_registered(const hotkeys::Shortcut& shortcut) {
  return m_x11->is_registered(shortcut);
}

void DesktopHotkeys::set_handler(Handler handler) { m_x11->set_handler(std::move(handler)); }

}  // namespace pn::platform

#include "platform/linux/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>

#include "app/bridge_router.hpp"
#include "app/shell_policy.hpp"
#include "platform/linux/desktop_monitors.hpp"
#include "platform/linux/screen_backdrop.hpp"

namespace pn::platform {

namespace {

// The window table: sizes in logical pixels; a minimum of 0 means none.
enum class WindowKind { Normal, Overlay, Toast };

struct WindowSpec {
  std::string_view label;
  const char* title;
  int width;
  int height;
  int min_width;
  int min_height;
  WindowKind kind;
};

constexpr std::array kWindowTable = {
    WindowSpec{"main", "PixelNook", 920, 680, 780, 520, WindowKind::Normal},
    WindowSpec{"overlay", "PixelNook Overlay", 800, 600, 0, 0, WindowKind::Overlay},
    WindowSpec{"annotator", "PixelNook", 1100, 760, 800, 600, WindowKind::Normal},
    WindowSpec{"toast", "PixelNook", 420, 88, 0, 0, WindowKind::Toast},
};

// The page's header form of its content security policy lies beside it; this
// one holds where a page comes without it. Scripts, styles and fonts from the
// page's own origin, images also from data, blob and the capture scheme,
// nothing over the network, no plug-ins, base address, forms or framing.
constexpr std::string_view kFallbackContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data: blob: pixelnook-capture: https://*.googleusercontent.com; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string content_policy_from(const PageFiles& page) {
  const auto file = page("content-security-policy.txt");
  if (!file) return std::string(kFallbackContentPolicy);
  std::string policy(*file);
  // One header line: line breaks would end the header early.
  while (!policy.empty() && (policy.back() == '\n' || policy.back() == '\r')) policy.pop_back();
  if (policy.empty() || policy.find_first_of("\r\n") != std::string::npos) {
    return std::string(kFallbackContentPolicy);
  }
  return policy;
}

// The background of the program's pages and of the hosting service's
// security-check page (#0f172a).
constexpr GdkRGBA kPageBackground = {15 / 255.0, 23 / 255.0, 42 / 255.0, 1};

struct Idle {
  std::function<void()> work;
};

gboolean run_idle(gpointer data) {
  static_cast<Idle*>(data)->work();
  return G_SOURCE_REMOVE;
}

void free_idle(gpointer data) { delete static_cast<Idle*>(data); }

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason,
                        const std::string& policy) {
  static constexpr char kBody[] = "";
  GInputStream* stream = g_memory_input_stream_new_from_data(kBody, 0, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type,
                       const std::string& policy, const char* allow_origin = nullptr) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The engine reads the type from the headers once there are headers, so
  // it goes there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (allow_origin != nullptr) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// Events kept for a page that is still loading; beyond this the oldest go.
constexpr std::size_t kMaxWaitingEvents = 64;

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  WindowKind kind = WindowKind::Normal;
  bool guest = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // What a see-through window's page paints under everything where the
  // desktop does not show through: the screen where the window appeared, as
  // it was just before, in BMP form. The number changes with every picture,
  // so the page never shows an old one from its cache.
  std::string backdrop;
  // The overlay paints the picture of the desktop that the capture commands
  // cut from, in both desktop set-ups; it goes to the page as a BMP made
  // when the page asks for it.
  std::shared_ptr<const Image> still;
  unsigned backdrop_serial = 0;
  bool backdrop_prepared = false;  // taken for the next show
  std::function<NavigationVerdict(std::string_view)> on_navigation;
  std::function<void()> on_closed;
  std::function<void(std::string)> on_unreachable;
  // Runs until a guest window's first page has loaded.
  guint load_timer = 0;
  bool first_page_loaded = false;

  // The first page cannot be had; says so once.
  void unreachable(const std::string& reason) {
    stop_load_timer();
    if (first_page_loaded || !on_unreachable) return;
    first_page_loaded = true;
    auto report = std::move(on_unreachable);
    report(reason);
  }

  void stop_load_timer() {
    if (load_timer != 0) g_source_remove(load_timer);
    load_timer = 0;
  }
  // Events reach a page only once its bridge runs, which it shows by its
  // first message; until then they wait here, so that a shortcut pressed
  // while the program starts is not lost. A page that loads again (after the
  // web process died) waits anew.
  bool page_ready = false;
  std::deque<std::string> waiting_events;

  void deliver(const std::string& script) {
    if (!page_ready) {
      if (waiting_events.size() == kMaxWaitingEvents) waiting_events.pop_front();
      waiting_events.push_back(script);
      return;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void mark_page_ready() {
    if (page_ready) return;
    page_ready = true;
    auto waiting = std::move(waiting_events);
    waiting_events.clear();
    for (const auto& script : waiting) deliver(script);
  }

  bool hides_on_close() const { return !guest && kind == WindowKind::Normal; }

  // Tells the back end that this window's page is no longer in front of the
  // user, so that what the page held goes back.
  void page_left() {
    if (!guest && shell->m_page_left) shell->m_page_left(label);
  }
  bool transparent() const { return kind != WindowKind::Normal; }

  bool has_backdrop() const { return still || !backdrop.empty(); }

  std::string backdrop_url() const {
    return std::string(app::kPageScheme) + "://app/backdrop/" + label +
           "?n=" + std::to_string(backdrop_serial);
  }

  // Tells this window's page which picture to paint under itself (null for
  // none).
  void send_backdrop(const Json& url) {
    Json payload = Json::object();
    payload["url"] = url;
    if (auto script = app::event_script("backdrop", to_compact_text(payload))) deliver(*script);
  }
};

// The GLib callbacks, with access to the shell's insides.
struct ShellCallbacks {
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (!window->hides_on_close()) return FALSE;
    // Main and annotator only hide; their pages stay loaded with their state.
    gtk_widget_hide(widget);
    return TRUE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    static_cast<GtkShell::Window*>(data)->shell->forget(widget);
  }

  // Every way a program window goes off screen (its close button, its page,
  // the back end) ends up here.
  static void on_hide(GtkWidget*, gpointer data) {
    static_cast<GtkShell::Window*>(data)->page_left();
  }

  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
    // The window itself is clear; the page paints everything.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }

  static gboolean on_draw_dark(GtkWidget*, cairo_t* cr, gpointer) {
    // Under the page, the page's own background, not the theme's.
    gdk_cairo_set_source_rgba(cr, &kPageBackground);
    cairo_paint(cr);
    return FALSE;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->mark_page_ready();
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    // Answers exactly once: the handler may call back at once or later.
    auto answer = [js, reply](Json result) {
      const std::string text = to_compact_text(result);
      JSCValue* reply_value = jsc_value_new_from_json(js, text.c_str());
      if (reply_value != nullptr) {
        webkit_script_message_reply_return_value(reply, reply_value);
        g_object_unref(reply_value);
      } else {
        webkit_script_message_reply_return_error_message(reply, "unreadable reply");
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    Json message;
    char* text = jsc_value_to_json(value, 0);
    try {
      message = Json::parse(text != nullptr ? text : "null");
    } catch (const std::exception&) {
      message = nullptr;
    }
    g_free(text);
    auto& handler = window->shell->m_handler;
    if (!handler) {
      answer(app::reply_error("the back end is not ready"));
      return TRUE;
    }
    handler(window->label, message, std::move(answer));
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view target = uri != nullptr ? uri : "";
    bool allowed = false;
    if (window->guest) {
      allowed = window->on_navigation && window->on_navigation(target) == NavigationVerdict::Allow;
    } else {
      allowed = app::is_app_page_url(target);
    }
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->page_left();
    // The one web process behind every app window is gone: each page starts
    // again from its address.
    webkit_web_view_load_uri(view, app::app_page_url(window->label).c_str());
  }

  static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    const char* title = webkit_web_view_get_title(view);
    if (title == nullptr || *title == '\0') return;
    gtk_window_set_title(GTK_WINDOW(static_cast<GtkShell::Window*>(data)->window), title);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* window = static_cast<GtkShell::Window*>(data);
    window->page_ready = false;
    window->page_left();
  }

  static void on_guest_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (event != WEBKIT_LOAD_FINISHED || window->first_page_loaded) return;
    window->stop_load_timer();
    window->first_page_loaded = true;
    // Only now does the window appear: its page is there to be painted the
    // moment it maps, instead of a blank window while the web process starts
    // and the page loads.
    gtk_widget_show(window->window);
    (void)window->shell->focus(window->label);
  }

  static gboolean on_guest_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                       gpointer data) {
    // Navigations the window itself refused, or cancelled, are no failure of
    // the server.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      return FALSE;
    }
    static_cast<GtkShell::Window*>(data)->unreachable(error != nullptr ? error->message
                                                                       : "the page did not load");
    return FALSE;
  }

  static gboolean on_guest_load_timeout(gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->load_timer = 0;
    window->unreachable("the page did not load in time");
    return G_SOURCE_REMOVE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer) {
    // Browser items (reload, back, inspect) make no sense in an app window;
    // text fields keep their copy and paste.
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
  }

  static GtkShell::Window* app_window_of(GtkShell* shell, WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (auto& [label, window] : shell->m_windows) {
      if (window->view == view && !window->guest) return window.get();
    }
    return nullptr;
  }

  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const auto& policy = shell->m_content_policy;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (app_window_of(shell, request) == nullptr || uri == nullptr || !app::is_app_page_url(uri)) {
      finish_with_status(request, 403, "Forbidden", policy);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    constexpr std::string_view kBackdrops = "/backdrop/";
    if (path != nullptr && std::string_view(path).starts_with(kBackdrops)) {
      const std::string_view label = std::string_view(path).substr(kBackdrops.size());
      const auto it = shell->m_windows.find(label);
      if (it == shell->m_windows.end() || it->second->guest || !it->second->has_backdrop()) {
        finish_with_status(request, 404, "Not Found", policy);
        return;
      }
      const GtkShell::Window& window = *it->second;
      GBytes* bytes = nullptr;
      if (window.still) {
        auto* picture = new std::string(bmp_from_image(*window.still));
        bytes = g_bytes_new_with_free_func(
            picture->data(), picture->size(),
            [](gpointer p) { delete static_cast<std::string*>(p); }, picture);
      } else {
        bytes = g_bytes_new(window.backdrop.data(), window.backdrop.size());
      }
      finish_with_bytes(request, bytes, "image/bmp", policy);
      g_bytes_unref(bytes);
      return;
    }
    const auto name = app::page_resource_name(path != nullptr ? path : "");
    const auto file = name ? shell->m_page(*name) : std::nullopt;
    if (!file) {
      finish_with_status(request, 404, "Not Found", policy);
      return;
    }
    // The embedded bytes live as long as the program.
    GBytes* bytes = g_bytes_new_static(file->data(), file->size());
    finish_with_bytes(request, bytes, app::page_content_type(*name), policy);
    g_bytes_unref(bytes);
  }

  static void on_capture_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const auto& policy = shell->m_content_policy;
    if (app_window_of(shell, request) == nullptr) {
      finish_with_status(request, 403, "Forbidden", policy);
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    char* path = g_uri_unescape_string(raw_path != nullptr ? raw_path : "", nullptr);
    const std::string decoded = path != nullptr ? path : "";
    g_free(path);
    auto dir = shell->m_captures_dir ? shell->m_captures_dir() : fail("no captures directory");
    if (!dir || decoded.empty()) {
      finish_with_status(request, 404, "Not Found", policy);
      return;
    }
    const auto file = app::resolve_capture_request(*dir, decoded);
    if (!file) {
      if (file.error() == app::CaptureRefusal::NotFound) {
        finish_with_status(request, 404, "Not Found", policy);
      } else {
        finish_with_status(request, 403, "Forbidden", policy);
      }
      return;
    }
    std::ifstream in(*file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      finish_with_status(request, 404, "Not Found", policy);
      return;
    }
    auto* owned = new std::string(std::move(content));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    // The annotator loads captures as anonymous cross-origin images, so that
    // the canvas it draws them on can still be exported.
    finish_with_bytes(request, bytes, "image/png", policy, std::string(app::kPageOrigin).c_str());
    g_bytes_unref(bytes);
  }
};

GtkShell::GtkShell(PageFiles page, CapturesDir captures_dir)
    : m_page(std::move(page)),
      m_captures_dir(std::move(captures_dir)),
      m_main_thread(std::this_thread::get_id()) {
  m_content_policy = content_policy_from(m_page);
  // No cookies, caches or storage on disk: the pages keep their state in the
  // back end, and nothing is loaded from the network.
  // The web process gives back caches and collects garbage early, once it
  // holds more than about 80 MB, since the program mostly sits idle in the
  // tray. It is only ended far beyond what a large annotation needs.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 1024);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.08);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.16);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  m_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  const std::string page_scheme(app::kPageScheme);
  const std::string capture_scheme(app::kCaptureScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, capture_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, capture_scheme.c_str());
  webkit_web_context_register_uri_scheme(m_context, page_scheme.c_str(),
                                         ShellCallbacks::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(m_context, capture_scheme.c_str(),
                                         ShellCallbacks::on_capture_request, this, nullptr);
}

GtkShell::~GtkShell() {
  // The windows hide as they go; nobody is left to hear it.
  m_page_left = nullptr;
  while (!m_windows.empty()) {
    GtkWidget* widget = m_windows.begin()->second->window;
    gtk_widget_destroy(widget);  // forget() removes the entry
  }
  if (m_guest_context != nullptr) g_object_unref(m_guest_context);
  if (m_context != nullptr) g_object_unref(m_context);
}

void GtkShell::set_message_handler(MessageHandler handler) { m_handler = std::move(handler); }

void GtkShell::set_page_left_handler(std::function<void(std::string_view label)> handler) {
  m_page_left = std::move(handler);
}

void GtkShell::set_text_direction(TextDirection direction) {
  gtk_widget_set_default_direction(direction == TextDirection::RightToLeft ? GTK_TEXT_DIR_RTL
                                                                           : GTK_TEXT_DIR_LTR);
}
void GtkShell::set_desktop_still(DesktopStill still) { m_still = std::move(still); }

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

double GtkShell::scale() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || gdk_display_get_n_monitors(display) == 0) return 1.0;
  return gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0));
}

WebKitWebView* GtkShell::make_app_view(Window& window) {
  window.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "pn",
                                                                         nullptr);
  g_signal_connect(window.content, "script-message-with-reply-received::pn",
                   G_CALLBACK(ShellCallbacks::on_message), &window);

  WebKitSettings* settings = webkit_settings_new();
  // Software drawing: the pages are plain documents and a canvas, and a GL
  // context per view costs far more memory than it saves time.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // Every view after the first is related to it, so that all share one web
  // process instead of one each.
  GObject* view = nullptr;
  if (m_first_view == nullptr) {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                 "user-content-manager", window.content, "settings", settings,
                                 nullptr));
  } else {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", m_first_view,
                                 "user-content-manager", window.content, "settings", settings,
                                 nullptr));
  }
  g_object_unref(settings);
  auto* web_view = WEBKIT_WEB_VIEW(view);
  if (m_first_view == nullptr) m_first_view = web_view;

  if (window.transparent()) {
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view, &clear);
  } else {
    // The pages' own dark background, before their style arrives.
    webkit_web_view_set_background_color(web_view, &kPageBackground);
  }
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy),
                   &window);
  g_signal_connect(web_view, "web-process-terminated",
                   G_CALLBACK(ShellCallbacks::on_web_process_terminated), &window);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), &window);
  g_signal_connect(web_view, "context-menu", G_CALLBACK(ShellCallbacks::on_context_menu), &window);
  return web_view;
}

void GtkShell::create_window(std::string_view label) {
  const WindowSpec* spec = nullptr;
  for (const auto& candidate : kWindowTable) {
    if (candidate.label == label) spec = &candidate;
  }
  if (spec == nullptr) return;

  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.shell = this;
  window.label = std::string(label);
  window.kind = spec->kind;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window.window = widget;
  auto* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, spec->title);
  gtk_window_set_default_size(gtk_window, spec->width, spec->height);
  if (spec->min_width > 0) {
    GdkGeometry hints{};
    hints.min_width = spec->min_width;
    hints.min_height = spec->min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  if (window.transparent()) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
    gtk_window_set_decorated(gtk_window, FALSE);
    gtk_window_set_resizable(gtk_window, FALSE);
    gtk_window_set_keep_above(gtk_window, TRUE);
    gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, TRUE);
    g_signal_connect(widget, "draw", G_CALLBACK(ShellCallbacks::on_draw), &window);
  } else {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  }
  if (spec->kind == WindowKind::Toast) {
    // The toast never takes the keyboard from what the user is doing.
    gtk_window_set_accept_focus(gtk_window, FALSE);
    gtk_window_set_focus_on_map(gtk_window, FALSE);
    gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  }

  window.view = make_app_view(window);
  if (spec->kind == WindowKind::Normal) {
    // The windows with a task-bar button take their page's title, which names
    // each in the user's language.
    g_signal_connect(window.view, "notify::title", G_CALLBACK(ShellCallbacks::on_title_changed),
                     &window);
  }
  GtkWidget* view = GTK_WIDGET(window.view);
  if (!gtk_window_get_resizable(gtk_window)) {
    // A window that cannot be resized takes its size from its content.
    gtk_widget_set_size_request(view, spec->width, spec->height);
  }
  gtk_container_add(GTK_CONTAINER(widget), view);
  gtk_widget_show(view);

  g_signal_connect(widget, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), &window);
  g_signal_connect(widget, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), &window);
  g_signal_connect(widget, "hide", G_CALLBACK(ShellCallbacks::on_hide), &window);

  m_windows.emplace(window.label, std::move(owned));
  if (spec->kind == WindowKind::Overlay) place_overlay(window);
  gtk_widget_realize(widget);
  webkit_web_view_load_uri(window.view, app::app_page_url(label).c_str());
}

void GtkShell::create_app_windows() {
  for (const auto& spec : kWindowTable) create_window(spec.label);
}

int GtkShell::run() {
  m_running = true;
  gtk_main();
  m_running = false;
  return m_exit_code;
}

WebKitWebView* GtkShell::view(std::string_view label) {
  auto window = find(label);
  return window ? (*window)->view : nullptr;
}

Result<GtkShell::Window*> GtkShell::find(std::string_view label) {
  const auto it = m_windows.find(label);
  if (it == m_windows.end()) return fail("window " + std::string(label) + " not found");
  return it->second.get();
}

void GtkShell::forget(GtkWidget* widget) {
  for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
    Window* window = it->second.get();
    if (window->window != widget) continue;
    if (window->content != nullptr) {
      g_signal_handlers_disconnect_by_data(window->content, window);
      g_object_unref(window->content);
    }
    if (window->view != nullptr) g_signal_handlers_disconnect_by_data(window->view, window);
    window->stop_load_timer();
    if (window->view == m_first_view) m_first_view = nullptr;
    auto on_closed = std::move(window->on_closed);
    m_windows.erase(it);
    if (on_closed) on_closed();
    return;
  }
}

std::optional<Rect> GtkShell::place_overlay(Window& window) {
  // The monitor under the pointer, else the primary one. The window is placed
  // and sized before it is mapped: without a window manager nothing else
  // would, and with one it then opens where the capture happens.
  const auto areas = monitors();
  if (areas.empty()) return std::nullopt;
  const MonitorArea* chosen = nullptr;
  if (const auto pointer = cursor_position()) {
    for (const auto& area : areas) {
      if (area.bounds.contains(pointer->first, pointer->second)) chosen = &area;
    }
  }
  for (const auto& area : areas) {
    if (chosen == nullptr && area.primary) chosen = &area;
  }
  if (chosen == nullptr) chosen = &areas.front();
  const double factor = scale();
  const Rect& bounds = chosen->bounds;
  auto* gtk_window = GTK_WINDOW(window.window);
  const int width = static_cast<int>(std::lround(bounds.width / factor));
  const int height = static_cast<int>(std::lround(bounds.height / factor));
  gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
  gtk_window_resize(gtk_window, width, height);
  gtk_window_move(gtk_window, static_cast<int>(std::lround(bounds.x / factor)),
                  static_cast<int>(std::lround(bounds.y / factor)));
  return bounds;
}

std::optional<std::string> GtkShell::take_overlay_still(Window& window) {
  drop_overlay_still(window);
  const auto area = place_overlay(window);
  if (area && m_still.take) {
    std::optional<WindowId> overlay;
    if (GdkWindow* gdk_window = gtk_widget_get_window(window.window);
        gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
      overlay = static_cast<WindowId>(gdk_x11_window_get_xid(gdk_window));
    }
    auto still = m_still.take(Point{area->x, area->y}, overlay);
    // The page paints the picture over the whole window: it must be of
    // exactly the monitor the window covers.
    if (still && still->picture && still->area == *area && still->picture->width == area->width &&
        still->picture->height == area->height) {
      window.still = still->picture;
      ++window.backdrop_serial;
      const std::string url = window.backdrop_url();
      window.send_backdrop(url);
      return url;
    }
    if (still && m_still.drop) m_still.drop();
  }
  window.send_backdrop(nullptr);
  return std::nullopt;
}

void GtkShell::drop_overlay_still(Window& window) {
  if (!window.still) return;
  window.still.reset();
  if (m_still.drop) m_still.drop();
}

Result<std::optional<std::string>> GtkShell::prepare_backdrop(std::string_view label) {
  auto found = find(label);
  if (!found) return fail(found.error());
  Window& window = **found;
  if (!window.transparent() || window.guest) return std::optional<std::string>();
  if (gtk_widget_get_visible(window.window)) {
    // Already on screen: the picture it has stays.
    if (!window.has_backdrop()) return std::optional<std::string>();
    return std::optional<std::string>(window.backdrop_url());
  }
  window.backdrop_prepared = true;
  // The overlay's picture is also what captures are cut from, so it is taken
  // whether or not the desktop would show through.
  if (window.kind == WindowKind::Overlay) return take_overlay_still(window);
  GdkScreen* screen = gtk_widget_get_screen(window.window);
  if (desktop_shows_through(screen)) {
    window.backdrop.clear();
    return std::optional<std::string>();
  }
  // Where the window is about to appear, read before it covers the spot.
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
  int width = 0;
  int height = 0;
  gtk_widget_get_size_request(GTK_WIDGET(window.view), &width, &height);
  auto picture = screen_backdrop_bmp(screen, x, y, width, height);
  if (!picture) {
    window.backdrop.clear();
    window.send_backdrop(nullptr);
    return std::optional<std::string>();
  }
  window.backdrop = std::move(*picture);
  ++window.backdrop_serial;
  const std::string url = window.backdrop_url();
  window.send_backdrop(url);
  return std::optional<std::string>(url);
}

bool GtkShell::exists(std::string_view label) { return m_windows.contains(label); }

Result<void> GtkShell::show(std::string_view label) {
  auto found = find(label);
  if (!found) return fail(found.error());
  Window& window = **found;
  const bool hidden = !gtk_widget_get_visible(window.window);
  if (window.transparent() && hidden && !window.backdrop_prepared) {
    if (auto prepared = prepare_backdrop(label); !prepared) return fail(prepared.error());
  }
  window.backdrop_prepared = false;
  gtk_widget_show(window.window);
  if (window.kind == WindowKind::Overlay) gtk_window_fullscreen(GTK_WINDOW(window.window));
  if (window.kind != WindowKind::Toast && hidden) {
    // The page, not only the window, takes the keys, so that the first key
    // pressed acts.
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
  }
  return {};
}

Result<void> GtkShell::hide(std::string_view label) {
  auto found = find(label);
  if (!found) return fail(found.error());
  Window& window = **found;
  gtk_widget_hide(window.window);
  window.backdrop_prepared = false;
  if (window.has_backdrop()) {
    // The picture is stale from now on; neither side keeps it, and captures
    // read the screen again.
    std::string().swap(window.backdrop);
    drop_overlay_still(window);
    window.send_backdrop(nullptr);
  }
  return {};
}

Result<void> GtkShell::focus(std::string_view label) {
  auto found = find(label);
  if (!found) return fail(found.error());
  Window& window = **found;
  // The toast cannot be focused.
  if (window.kind == WindowKind::Toast) return {};
  GdkWindow* gdk_window = gtk_widget_get_window(window.window);
  // A timestamp from the X server, so that the window manager lets a window
  // of a program that has no recent input of its own come to the front.
  const guint32 time = gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)
                           ? gdk_x11_get_server_time(gdk_window)
                           : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window.window), time);
  return {};
}

Result<bool> GtkShell::is_visible(std::string_view label) {
  auto found = find(label);
  if (!found) return fail(found.error());
  return gtk_widget_get_visible((*found)->window) != FALSE;
}

Result<Size> GtkShell::outer_size(std::string_view label) {
  auto found = find(label);
  if (!found) return fail(found.error());
  Window& window = **found;
  const double factor = scale();
  GdkWindow* gdk_window = gtk_widget_get_window(window.window);
  int width = 0;
  int height = 0;
  if (gdk_window != nullptr && gtk_widget_get_mapped(window.window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    width = frame.width;
    height = frame.height;
  } else if (!gtk_window_get_resizable(GTK_WINDOW(window.window))) {
    gtk_widget_get_size_request(GTK_WIDGET(window.view), &width, &height);
  } else {
    gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
  }
  if (width <= 0 || height <= 0) return fail("the size of window " + window.label + " is unknown");
  return Size{static_cast<std::uint32_t>(std::lround(width * factor)),
              static_cast<std::uint32_t>(std::lround(height * factor))};
}

Result<Point> GtkShell::outer_position(std::string_view label) {
  auto found = find(label);
  if (!found) return fail(found.error());
  Window& window = **found;
  const double factor = scale();
  GdkWindow* gdk_window = gtk_widget_get_window(window.window);
  int x = 0;
  int y = 0;
  if (gdk_window != nullptr && gtk_widget_get_mapped(window.window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
  }
  return Point{static_cast<std::int32_t>(std::lround(x * factor)),
               static_cast<std::int32_t>(std::lround(y * factor))};
}

Result<void> GtkShell::set_outer_position(std::string_view label, Point where) {
  auto found = find(label);
  if (!found) return fail(found.error());
  const double factor = scale();
  // The window's reference point is its outer top-left corner (north-west
  // gravity), so this places the frame, not the content.
  gtk_window_move(GTK_WINDOW((*found)->window), static_cast<int>(std::lround(where.x / factor)),
                  static_cast<int>(std::lround(where.y / factor)));
  return {};
}

Result<void> GtkShell::destroy(std::string_view label) {
  auto found = find(label);
  if (!found) return fail(found.error());
  gtk_widget_destroy((*found)->window);
  return {};
}

Result<void> GtkShell::open_guest_window(GuestWindowRequest request) {
  if (exists(request.label)) return fail("window " + request.label + " exists");
  if (m_guest_context == nullptr) {
    // The outside page gets a context of its own: none of the app's schemes,
    // no message handler, and its own process.
    m_guest_context = webkit_web_context_new_ephemeral();
  }
  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.shell = this;
  window.label = request.label;
  window.guest = true;
  window.on_navigation = std::move(request.on_navigation);
  window.on_closed = std::move(request.on_closed);
  window.on_unreachable = std::move(request.on_unreachable);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window.window = widget;
  auto* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, request.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(request.size.width),
                              static_cast<int>(request.size.height));
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(gtk_window, TRUE);
  // A moment's step of a task already on the way, not an application of its
  // own: no button in the task bar or the pager.
  gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
  gtk_window_set_skip_pager_hint(gtk_window, TRUE);
  gtk_widget_set_app_paintable(widget, TRUE);
  g_signal_connect(widget, "draw", G_CALLBACK(ShellCallbacks::on_draw_dark), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_guest_context,
                                             "settings", settings, nullptr));
  g_object_unref(settings);
  // Between the window's map and the page's first frame, the dark background
  // the service's page shares with the program's own, rather than white.
  webkit_web_view_set_background_color(window.view, &kPageBackground);
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy),
                   &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(ShellCallbacks::on_guest_load_changed),
                   &window);
  g_signal_connect(window.view, "load-failed", G_CALLBACK(ShellCallbacks::on_guest_load_failed),
                   &window);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window.view));
  g_signal_connect(widget, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), &window);
  g_signal_connect(widget, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), &window);
  m_windows.emplace(window.label, std::move(owned));

  // The window shows once its first page has loaded (on_guest_load_changed).
  gtk_widget_show(GTK_WIDGET(window.view));
  gtk_widget_realize(widget);
  window.load_timer = g_timeout_add(static_cast<guint>(request.load_limit.count()),
                                    ShellCallbacks::on_guest_load_timeout, &window);
  // Every navigation, this first load included, goes through the request's
  // judge in on_decide_policy.
  webkit_web_view_load_uri(window.view, request.url.c_str());
  return {};
}

std::vector<MonitorArea> GtkShell::monitors() {
  return x11_monitor_areas(gdk_display_get_default(), scale());
}

std::optional<std::pair<double, double>> GtkShell::cursor_position() {
  return x11_pointer_position(gdk_display_get_default());
}

void GtkShell::broadcast(std::string_view event, std::string_view payload_json) {
  auto script = app::event_script(event, payload_json);
  if (!script) return;
  auto deliver = [this, script = std::move(*script)] {
    for (auto& [label, window] : m_windows) {
      if (!window->guest) window->deliver(script);
    }
  };
  if (on_main_thread()) {
    deliver();
  } else {
    run_on_main(std::move(deliver));
  }
}

void GtkShell::run_on_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle, new Idle{std::move(work)}, free_idle);
}

void GtkShell::exit(int code) {
  run_on_main([this, code] {
    m_exit_code = code;
    // Hand the clipboard to the desktop's clipboard manager, where one runs,
    // so that a copied link outlives the program.
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (m_running) gtk_main_quit();
  });
}

}  // namespace pn::platform

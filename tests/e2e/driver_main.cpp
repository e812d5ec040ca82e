// pixelnook-e2e: the desktop program with a control channel for the
// end-to-end tests. Standard input takes one command a line:
//
//   eval <id> <window> <script>   runs <script> as the body of an async
//                                 function in the window's page; prints
//                                 "result <id> <json>" or "error <id> <text>"
//   evalfile <id> <window> <path> the same with the script read from a file
//   guest <url>                   opens the security-check window at <url>;
//                                 prints "guest-nav <url>" for every
//                                 navigation (only <url>'s origin is allowed)
//                                 and "guest-closed" when it goes
//   quit                          ends the program with exit code 0
//
// Script dialogs (alert, confirm) of any page are dismissed and printed as
// "dialog <window> <message>", so a test sees script that should never run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "platform/linux/gtk_app.hpp"

namespace pn::embedded {
std::string_view page(std::string_view name);
}

namespace {

pn::platform::GtkShell* g_shell = nullptr;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

struct EvalCall {
  std::string id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<EvalCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    print_line("error " + call->id + " " + one_line(error != nullptr ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
  } else {
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    print_line("result " + call->id + " " + (json != nullptr ? json : "null"));
    g_free(json);
    g_object_unref(value);
  }
  delete call;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const auto* label = static_cast<const char*>(data);
  print_line(std::string("dialog ") + label + " " +
             one_line(webkit_script_dialog_get_message(dialog)));
  return TRUE;
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

void run_command(const std::string& line, pn::Context& ctx) {
  if (line == "quit") {
    ctx.shell->exit(0);
    return;
  }
  if (line.starts_with("guest ")) {
    const std::string url = line.substr(6);
    const std::string origin = origin_of(url);
    pn::platform::GuestWindowRequest request;
    request.url = url;
    request.title = "PixelNook";
    request.size = {480, 640};
    request.on_navigation = [origin](std::string_view target) {
      print_line("guest-nav " + std::string(target));
      return origin_of(target) == origin ? pn::platform::NavigationVerdict::Allow
                                         : pn::platform::NavigationVerdict::Deny;
    };
    request.on_closed = [] { print_line("guest-closed"); };
    if (auto opened = ctx.shell->open_guest_window(std::move(request)); !opened) {
      print_line("guest-error " + opened.error());
    }
    return;
  }
  if (line.starts_with("evalfile ")) {
    const auto id_end = line.find(' ', 9);
    const auto label_end = id_end == std::string::npos ? id_end : line.find(' ', id_end + 1);
    if (label_end == std::string::npos) {
      print_line("error ? malformed evalfile");
      return;
    }
    std::ifstream in(line.substr(label_end + 1), std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    run_command("eval " + line.substr(9, label_end - 9) + " " + script, ctx);
    return;
  }
  if (line.starts_with("eval ")) {
    const auto id_end = line.find(' ', 5);
    const auto label_end = id_end == std::string::npos ? id_end : line.find(' ', id_end + 1);
    if (label_end == std::string::npos) {
      print_line("error ? malformed eval");
      return;
    }
    auto* call = new EvalCall{line.substr(5, id_end - 5)};
    const std::string label = line.substr(id_end + 1, label_end - id_end - 1);
    const std::string script = line.substr(label_end + 1);
    WebKitWebView* view = g_shell->view(label);
    if (view == nullptr) {
      print_line("error " + call->id + " no window " + label);
      delete call;
      return;
    }
    webkit_web_view_call_async_javascript_function(view, script.c_str(),
                                                   static_cast<gssize>(script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_eval_done, call);
    return;
  }
  print_line("error ? unknown command");
}

pn::Context* g_context = nullptr;
int g_pages_loaded = 0;

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data);

// Commands are taken once every page has loaded, so that no script runs into
// a page that is still being replaced.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || ++g_pages_loaded != 4) return;
  GIOChannel* channel = g_io_channel_unix_new(0);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin,
                 g_context);
  print_line("ready");
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* ctx = static_cast<pn::Context*>(data);
  if ((condition & G_IO_IN) != 0) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && text != nullptr) {
      std::string line(text, length);
      g_free(text);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (!line.empty()) run_command(line, *ctx);
      return TRUE;
    }
    g_free(text);
    if (status == G_IO_STATUS_AGAIN) return TRUE;
  }
  // The test went away: end like the tray's Quit would.
  ctx->shell->exit(0);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  pn::platform::DesktopAppOptions options;
  options.page = [](std::string_view name) -> std::optional<std::string_view> {
    const auto file = pn::embedded::page(name);
    if (file.data() == nullptr) return std::nullopt;
    return file;
  };
  options.on_resident = [](pn::platform::GtkShell& shell, pn::Context& ctx) {
    g_shell = &shell;
    for (const char* label : {"main", "overlay", "annotator", "toast"}) {
      if (WebKitWebView* view = shell.view(label)) {
        g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog),
                         const_cast<char*>(label));
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        // Page console lines (a refused load, a script error) land in the
        // test's output too.
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(view), TRUE);
      }
    }
    g_context = &ctx;
  };
  return pn::platform::run_desktop_app(argc, argv, std::move(options));
}

/*
 * Lists the commands by name and turns a call's JSON into a job that can run later. Each row pairs
 * a name with the place it runs and a decoder. A decoder reads its keys through ArgReader, stops
 * at the first bad one with a rejection, and otherwise binds the values to the command's function.
 * Decoding does not touch the Context; that comes in only when the job is run.
 */
#include "ipc/command_table.hpp"

#include <array>

#include "app/lifecycle_commands.hpp"
#include "app/window_commands.hpp"
#include "capture/capture_commands.hpp"
#include "config/config_commands.hpp"
#include "google/google_commands.hpp"
#include "hotkeys/shortcut_commands.hpp"
#include "i18n/language_commands.hpp"
#include "relay/account_commands.hpp"
#include "relay/guest_adoption.hpp"
#include "sharing/history_commands.hpp"
#include "sharing/upload_commands.hpp"
#ifndef _WIN32
#include "updater/update_commands.hpp"
#endif

namespace pn::ipc {

namespace {

// One decoder per command: it reads the arguments by key and binds them to
// the command's function. Commands without arguments ignore what they are given.

template <Result<Json> (*Fn)(Context&)>
Decoded<Job> no_args(std::string_view, const Json&) {
  // Fn is a template argument, so the lambda captures nothing and each command gets a decoder of
  // its own that fits the plain function pointer in Command.
  return Job([](Context& ctx) { return Fn(ctx); });
}

// The job owns its arguments, because a background job can run after the call's JSON is gone.
// Callers fill Args with a braced list, which goes by position: the order must match the fields of
// the struct, and the compiler won't notice two swapped values of the same type.
template <typename Args, Result<Json> (*Fn)(Context&, const Args&)>
Job bind(Args args) {
  return [args = std::move(args)](Context& ctx) { return Fn(ctx, args); };
}

// Keys are read in order, so when both are wrong the rejection names "retentionDays". A negative
// number of days is refused by u32(), while 0 passes this step.
Decoded<Job> decode_save_config(std::string_view command, const Json& json) {
  const ArgReader args(command, json);
  auto days = args.u32("retentionDays");
  if (!days) return std::unexpected(days.error());
  auto auto_delete = args.boolean("autoDelete");
  if (!auto_delete) return std::unexpected(auto_delete.error());
  return bind<config::SaveConfigArgs, config::save_config_command>({*days, *auto_delete});
}

// The word is turned into a config::Host before the job exists, so set_hosting gets one of the
// known values and needs no check for unknown text.
Decoded<Job> decode_set_hosting(std::string_view command, const Json& json) {
  auto host = ArgReader(command, json).host("hosting");
  if (!host) return std::unexpected(host.error());
  return bind<config::SetHostingArgs, config::set_hosting>({*host});
}

Decoded<Job> decode_save_notify_link(std::string_view command, const Json& json) {
  auto enabled = ArgReader(command, json).boolean("enabled");
  // Tests whether the read succeeded, not the flag itself: "enabled": false goes on to the job
  // with *enabled equal to false.
  if (!enabled) return std::unexpected(enabled.error());
  return bind<config::SaveNotifyLinkArgs, config::save_notify_link>({*enabled});
}

// The list is taken whole or not at all: one bad profile refuses the call, so save_profiles
// doesn't see part of a list. An empty array is accepted and gives an empty list.
Decoded<Job> decode_save_profiles(std::string_view command, const Json& json) {
  auto profiles = ArgReader(command, json).profiles("profiles");
  if (!profiles) return std::unexpected(profiles.error());
  return bind<hotkeys::SaveProfilesArgs, hotkeys::save_profiles>({*profiles});
}

Decoded<Job> decode_save_last_choice(std::string_view command, const Json& json) {
  const ArgReader args(command, json);
  auto mode = args.optional_remembered_mode("mode");
  // Fails only for a value outside the set. A missing or null "mode" is a success that holds an
  // empty optional, so *mode is itself an optional and is passed on as such.
  if (!mode) return std::unexpected(mode.error());
  auto after = args.optional_remembered_action("after");
  if (!after) return std::unexpected(after.error());
  return bind<hotkeys::SaveLastChoiceArgs, hotkeys::save_last_choice>({*mode, *after});
}

// Any string passes here. The check against the supported codes is in set_language, so "xx"
// decodes well and then comes back as the error "unsupported_language" instead of a rejection.
Decoded<Job> decode_set_language(std::string_view command, const Json& json) {
  auto language = ArgReader(command, json).string("language");
  if (!language) return std::unexpected(language.error());
  return bind<i18n::SetLanguageArgs, i18n::set_language>({*language});
}

// The message must be present and a string, but it may be empty.
Decoded<Job> decode_debug_log(std::string_view command, const Json& json) {
  auto message = ArgReader(command, json).string("message");
  if (!message) return std::unexpected(message.error());
  return bind<app::DebugLogArgs, app::debug_log>({*message});
}

// The position is signed and the size is not: x = -1920 is accepted, while width = -1 is refused.
// A width or height of 0 passes the decoder.
Decoded<Job> decode_capture_region(std::string_view command, const Json& json) {
  const ArgReader args(command, json);
  auto x = args.i32("x");
  if (!x) return std::unexpected(x.error());
  auto y = args.i32("y");
  if (!y) return std::unexpected(y.error());
  auto width = args.u32("width");
  if (!width) return std::unexpected(width.error());
  auto height = args.u32("height");
  if (!height) return std::unexpected(height.error());
  return bind<capture::CaptureRegionArgs, capture::capture_region>({*x, *y, *width, *height});
}

// Takes a point and no size. A "width" sent along would be ignored, because ArgReader looks only
// at the keys it is asked for.
Decoded<Job> decode_capture_full_screen(std::string_view command, const Json& json) {
  const ArgReader args(command, json);
  auto x = args.i32("x");
  if (!x) return std::unexpected(x.error());
  auto y = args.i32("y");
  if (!y) return std::unexpected(y.error());
  return bind<capture::CaptureFullScreenArgs, capture::capture_full_screen>({*x, *y});
}

// The id has to be a JSON integer from 0 to 4294967295; the string "5" is refused.
Decoded<Job> decode_capture_window(std::string_view command, const Json& json) {
  auto id = ArgReader(command, json).u32("id");
  if (!id) return std::unexpected(id.error());
  return bind<capture::CaptureWindowArgs, capture::capture_window>({*id});
}

// The image comes as a JSON array of numbers, such as [0, 255], and not as encoded text. An empty
// array decodes to an empty vector.
Decoded<Job> decode_write_annotated_image(std::string_view command, const Json& json) {
  auto bytes = ArgReader(command, json).bytes("bytes");
  if (!bytes) return std::unexpected(bytes.error());
  // The vector is moved through Args into the job, which avoids copying the whole image at this
  // step.
  return bind<capture::WriteAnnotatedImageArgs, capture::write_annotated_image>(
      {std::move(*bytes)});
}

// The key is "imagePath", and a rejection uses that name. The decoder checks only that it is a
// string, not that a file exists there.
Decoded<Job> decode_discard_capture(std::string_view command, const Json& json) {
  auto path = ArgReader(command, json).string("imagePath");
  if (!path) return std::unexpected(path.error());
  return bind<capture::DiscardCaptureArgs, capture::discard_capture>({std::move(*path)});
}

// This command runs in the background, so the path has to be stored in the job itself; the JSON it
// came from need not live that long.
Decoded<Job> decode_upload_screenshot(std::string_view command, const Json& json) {
  auto path = ArgReader(command, json).string("imagePath");
  if (!path) return std::unexpected(path.error());
  return bind<sharing::UploadScreenshotArgs, sharing::upload_screenshot>({std::move(*path)});
}

Decoded<Job> decode_show_toast(std::string_view command, const Json& json) {
  const ArgReader args(command, json);
  auto state = args.string("state");
  if (!state) return std::unexpected(state.error());
  auto error = args.optional_string("error");
  // Refuses only a value that is neither a string nor null. Without an "error" the toast gets an
  // empty optional, which differs from an error with empty text.
  if (!error) return std::unexpected(error.error());
  return bind<app::ShowToastArgs, app::show_toast>({std::move(*state), std::move(*error)});
}

// Checks the type alone; whether the text has the form of an address is not looked at here.
Decoded<Job> decode_request_login_code(std::string_view command, const Json& json) {
  auto email = ArgReader(command, json).string("email");
  if (!email) return std::unexpected(email.error());
  return bind<relay::RequestLoginCodeArgs, relay::request_login_code>({std::move(*email)});
}

// The code must be sent as a string, which also keeps leading zeros. The number 42 is refused with
// "expected a string, got the integer 42".
Decoded<Job> decode_verify_login_code(std::string_view command, const Json& json) {
  const ArgReader args(command, json);
  auto email = args.string("email");
  if (!email) return std::unexpected(email.error());
  auto code = args.string("code");
  if (!code) return std::unexpected(code.error());
  return bind<relay::VerifyLoginCodeArgs, relay::verify_login_code>(
      {std::move(*email), std::move(*code)});
}

Decoded<Job> decode_set_capture_kept(std::string_view command, const Json& json) {
  const ArgReader args(command, json);
  auto id = args.string("id");
  if (!id) return std::unexpected(id.error());
  auto kept = args.boolean("kept");
  // As with other flags, this tests the read and not the value, so "kept": false is a normal call.
  if (!kept) return std::unexpected(kept.error());
  return bind<sharing::SetCaptureKeptArgs, sharing::set_capture_kept>({std::move(*id), *kept});
}

// Serves the commands that need nothing but an id. Fn is fixed at compile time, while the command
// name comes in with the call, so a rejection still names the command that was used. A function
// used here must take sharing::DeleteCaptureArgs.
template <Result<Json> (*Fn)(Context&, const sharing::DeleteCaptureArgs&)>
Decoded<Job> decode_capture_id(std::string_view command, const Json& json) {
  auto id = ArgReader(command, json).string("id");
  if (!id) return std::unexpected(id.error());
  return bind<sharing::DeleteCaptureArgs, Fn>({std::move(*id)});
}

// Short names keep each row of the table on one line.
constexpr auto M = Runs::Main;
constexpr auto B = Runs::Background;

// A new command needs a row here to be found. Names must be unique, since the search stops at the
// first match. A function that may block on the network belongs under B: rows under M run inside
// the dispatcher's call and hold up its caller. The array's size is deduced, so the
// platform-dependent rows at the end need no count to be kept.
const std::array kCommands = {
    Command{"get_config", M, no_args<config::get_config>},
    Command{"save_config", M, decode_save_config},
    Command{"set_hosting", M, decode_set_hosting},
    Command{"save_notify_link", M, decode_save_notify_link},
    Command{"save_profiles", M, decode_save_profiles},
    Command{"save_last_choice", M, decode_save_last_choice},
    Command{"reset_last_choice", M, no_args<hotkeys::reset_last_choice>},
    Command{"is_first_run", M, no_args<app::is_first_run_command>},
    Command{"debug_log", M, decode_debug_log},
    Command{"show_toast", M, decode_show_toast},
    Command{"hide_toast", M, no_args<app::hide_toast>},
    Command{"open_account_settings", M, no_args<app::open_account_settings>},
    Command{"get_language", M, no_args<i18n::get_language>},
    Command{"set_language", M, decode_set_language},
    Command{"list_windows", M, no_args<capture::list_windows>},
    Command{"capture_region", M, decode_capture_region},
    Command{"capture_full_screen", M, decode_capture_full_screen},
    Command{"capture_at_cursor", M, no_args<capture::capture_at_cursor>},
    Command{"capture_active_window", M, no_args<capture::capture_active_window>},
    Command{"capture_window", M, decode_capture_window},
    Command{"write_annotated_image", M, decode_write_annotated_image},
    Command{"discard_capture", M, decode_discard_capture},
    Command{"upload_screenshot", B, decode_upload_screenshot},
    Command{"delete_last_upload", B, no_args<sharing::delete_last_upload>},
    Command{"authenticate", B, no_args<google::authenticate>},
    Command{"is_authenticated", M, no_args<google::is_authenticated>},
    Command{"is_drive_available", M, no_args<google::is_drive_available>},
    Command{"get_account_email", B, no_args<google::get_account_email>},
    Command{"disconnect", M, no_args<google::disconnect>},
    Command{"get_history", B, no_args<sharing::get_history>},
    Command{"set_capture_kept", B, decode_set_capture_kept},
    Command{"delete_capture", B, decode_capture_id<sharing::delete_capture>},
    Command{"delete_guest_capture", B, decode_capture_id<sharing::delete_guest_capture>},
    Command{"request_login_code", B, decode_request_login_code},
    Command{"verify_login_code", B, decode_verify_login_code},
    Command{"sign_in_with_google", B, no_args<relay::sign_in_with_google>},
    Command{"get_account", B, no_args<relay::get_account>},
    Command{"get_pixelnook_email", M, no_args<relay::get_pixelnook_email>},
    Command{"sign_out", B, no_args<relay::sign_out>},
    Command{"delete_account", B, no_args<relay::delete_account>},
    Command{"adopt_guest_captures", B, no_args<relay::adopt_guest_captures>},
#ifndef _WIN32
    Command{"check_for_update", B, no_args<updater::check_for_update>},
    Command{"install_update", B, no_args<updater::install_update>},
#endif
};

}  // namespace

// The span refers to the static array, so it stays valid while the program runs.
std::span<const Command> command_table() { return kCommands; }

// Compares whole names with case, one row after another. The pointer leads into the static table,
// so callers may keep it but must not free it, and they have to check for null.
const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace pn::ipc

/*
 * Turns the configuration text into an `AppConfig` and back into JSON. Reading walks the top-level
 * keys once and hands values to small field readers; the first one that fails ends the parse, and
 * its message travels up unchanged. Parsing neither limits the number of profiles nor lines up the
 * two places that hold a hotkey. That is the work of `normalise`, which has to run after parsing
 * before code relies on either rule. Nothing is shared between calls: each works only on its
 * arguments.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <limits>

#include "core/strict_json.hpp"

namespace pn::config {

namespace {

Result<std::string> string_field(const Json& value, const char* key) {
  if (!value.is_string()) return fail(std::string("`") + key + "` must be a string");
  return value.get<std::string>();
}

Result<bool> bool_field(const Json& value, const char* key) {
  if (!value.is_boolean()) return fail(std::string("`") + key + "` must be a boolean");
  return value.get<bool>();
}

// An optional string where null means "not set".
Result<std::optional<std::string>> nullable_string_field(const Json& value, const char* key) {
  // Null is a success holding an empty optional, which callers can tell apart from the failure
  // given for a wrong type.
  if (value.is_null()) return std::optional<std::string>();
  auto text = string_field(value, key);
  if (!text) return fail(text.error());
  return std::optional<std::string>(*text);
}

// `parse` maps the text to a value or to nothing, and nothing becomes an error quoting the
// rejected word. Null is not a string and fails here, so callers that accept null must test for it
// first.
template <typename Enum>
Result<Enum> enum_field(const Json& value, const char* key,
                        std::optional<Enum> (*parse)(std::string_view)) {
  if (!value.is_string()) return fail(std::string("`") + key + "` must be a string");
  const auto parsed = parse(value.get_ref<const std::string&>());
  if (!parsed) {
    return fail(std::string("unknown variant `") + value.get<std::string>() + "` for `" + key +
                "`");
  }
  return *parsed;
}

Result<LastChoice> last_choice_from_json(const Json& value) {
  if (!value.is_object()) return fail("`last_choice` must be an object");
  LastChoice choice;
  // Null counts as absent here, unlike in a capture profile, where a null `mode` is an error.
  if (const auto it = value.find("mode"); it != value.end() && !it->is_null()) {
    auto mode = enum_field<RememberedMode>(*it, "mode", parse_remembered_mode);
    if (!mode) return fail(mode.error());
    choice.mode = *mode;
  }
  if (const auto it = value.find("after"); it != value.end() && !it->is_null()) {
    auto after = enum_field<RememberedAction>(*it, "after", parse_remembered_action);
    if (!after) return fail(after.error());
    choice.after = *after;
  }
  return choice;
}

}  // namespace

// The clamp runs on 64 bits before the cast narrows the number. With the cast first, 4294967297
// would wrap to 1; this way it gives 3650. 0 gives 1.
std::uint32_t held_retention_days(std::uint64_t days) {
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(days, kMinRetentionDays, kMaxRetentionDays));
}

// Only `hotkey` is required, and its text is not examined, so an empty string passes. An absent
// `mode` or `after` keeps the struct's default, `Ask`.
Result<CaptureProfile> profile_from_json(const Json& value) {
  if (!value.is_object()) return fail("a profile must be an object");
  CaptureProfile profile;
  const auto hotkey = value.find("hotkey");
  if (hotkey == value.end()) return fail("missing field `hotkey`");
  auto text = string_field(*hotkey, "hotkey");
  if (!text) return fail(text.error());
  profile.hotkey = *text;
  if (const auto it = value.find("mode"); it != value.end()) {
    auto mode = enum_field<CaptureMode>(*it, "mode", parse_capture_mode);
    if (!mode) return fail(mode.error());
    profile.mode = *mode;
  }
  if (const auto it = value.find("after"); it != value.end()) {
    auto after = enum_field<AfterAction>(*it, "after", parse_after_action);
    if (!after) return fail(after.error());
    profile.after = *after;
  }
  return profile;
}

Json profile_to_json(const CaptureProfile& profile) {
  Json out = Json::object();
  out["hotkey"] = profile.hotkey;
  out["mode"] = to_string(profile.mode);
  out["after"] = to_string(profile.after);
  return out;
}

Json last_choice_to_json(const LastChoice& choice) {
  Json out = Json::object();
  if (choice.mode) out["mode"] = to_string(*choice.mode);
  if (choice.after) out["after"] = to_string(*choice.after);
  return out;
}

Json to_json(const AppConfig& config) {
  Json out = Json::object();
  out["hotkey"] = config.hotkey;
  out["retention_days"] = config.retention_days;
  out["auto_delete"] = config.auto_delete;
  if (config.folder_id) out["folder_id"] = *config.folder_id;
  Json profiles = Json::array();
  for (const auto& profile : config.profiles) profiles.push_back(profile_to_json(profile));
  out["profiles"] = std::move(profiles);
  // Written even when neither choice is set: the empty object reads back as two unset choices.
  out["last_choice"] = last_choice_to_json(config.last_choice);
  out["language"] = config.language;
  out["notify_link"] = config.notify_link;
  if (config.hosting) out["hosting"] = to_string(*config.hosting);
  if (config.relay_url) out["relay_url"] = *config.relay_url;
  return out;
}

Result<AppConfig> parse_config(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return fail(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return fail("the configuration must be an object");

  // Starts from the struct's defaults, so a key that is absent keeps its default: `{}` gives 30
  // retention days and an empty profile list.
  AppConfig config;
  for (const auto& [key, value] : doc.items()) {
    if (key == "hotkey") {
      auto v = string_field(value, "hotkey");
      if (!v) return fail(v.error());
      config.hotkey = *v;
    } else if (key == "retention_days") {
      // Negative numbers and fractions are refused, as is 4294967296. Whole numbers that pass are
      // then held to the range instead of refused, so 200000 loads as 3650.
      if (!value.is_number_unsigned() ||
          value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return fail("`retention_days` must be an integer from 0 to 4294967295");
      }
      config.retention_days = held_retention_days(value.get<std::uint64_t>());
    } else if (key == "auto_delete") {
      auto v = bool_field(value, "auto_delete");
      if (!v) return fail(v.error());
      config.auto_delete = *v;
    } else if (key == "folder_id") {
      auto v = nullable_string_field(value, "folder_id");
      if (!v) return fail(v.error());
      config.folder_id = *v;
    } else if (key == "profiles") {
      if (!value.is_array()) return fail("`profiles` must be an array");
      for (const auto& item : value) {
        auto profile = profile_from_json(item);
        if (!profile) return fail(profile.error());
        config.profiles.push_back(*profile);
      }
    } else if (key == "last_choice") {
      auto v = last_choice_from_json(value);
      if (!v) return fail(v.error());
      config.last_choice = *v;
    } else if (key == "language") {
      auto v = string_field(value, "language");
      if (!v) return fail(v.error());
      config.language = *v;
    } else if (key == "notify_link") {
      auto v = bool_field(value, "notify_link");
      if (!v) return fail(v.error());
      config.notify_link = *v;
    } else if (key == "hosting") {
      if (!value.is_null()) {
        auto v = enum_field<Host>(value, "hosting", parse_host);
        if (!v) return fail(v.error());
        config.hosting = *v;
      }
    } else if (key == "relay_url") {
      auto v = nullable_string_field(value, "relay_url");
      if (!v) return fail(v.error());
      config.relay_url = *v;
    }
    // Other keys are ignored; the next save drops them.
  }
  return config;
}

void normalise(AppConfig& config) {
  // A list without profiles gets one built from the top-level hotkey, with the default mode and
  // action. This must come first, since `front()` below needs an element.
  if (config.profiles.empty()) config.profiles.push_back(CaptureProfile{config.hotkey});
  // Extra profiles are cut from the end: of five, the first three stay.
  if (config.profiles.size() > kMaxProfiles) config.profiles.resize(kMaxProfiles);
  // When the file gave profiles, the first one's hotkey replaces whatever the top-level key held.
  config.hotkey = config.profiles.front().hotkey;
}

}  // namespace pn::config

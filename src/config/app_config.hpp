#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/value_sets.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace pn::config {

inline constexpr const char* kDefaultHotkey = "Ctrl+PrintScreen";
inline constexpr std::size_t kMaxProfiles = 3;
// The retention the settings offer, in days. `save_config` stores no other
// number, and a stored number outside it is held to it when the file is read,
// so that no hand-edited file can make the Drive clean-up delete newer
// captures than a setting could (0) or turn a huge count into a time that
// wraps round (200000).
inline constexpr std::uint32_t kMinRetentionDays = 1;
inline constexpr std::uint32_t kMaxRetentionDays = 3650;

struct CaptureProfile {
  std::string hotkey;
  CaptureMode mode = CaptureMode::Ask;
  AfterAction after = AfterAction::Ask;
  bool operator==(const CaptureProfile&) const = default;
};

struct LastChoice {
  std::optional<RememberedMode> mode;
  std::optional<RememberedAction> after;
  bool operator==(const LastChoice&) const = default;
};

struct AppConfig {
  std::string hotkey = kDefaultHotkey;
  std::uint32_t retention_days = 30;
  bool auto_delete = true;
  std::optional<std::string> folder_id;
  std::vector<CaptureProfile> profiles;
  LastChoice last_choice;
  std::string language = "auto";
  bool notify_link = true;
  std::optional<Host> hosting;
  std::optional<std::string> relay_url;
  bool operator==(const AppConfig&) const = default;
};

// A retention in days held to kMinRetentionDays to kMaxRetentionDays.
std::uint32_t held_retention_days(std::uint64_t days);

// Reads one capture profile object. Shared by the file and the command
// arguments so both accept exactly the same profiles. The error names the key.
[[nodiscard]] Result<CaptureProfile> profile_from_json(const Json& value);
Json profile_to_json(const CaptureProfile& profile);
Json last_choice_to_json(const LastChoice& choice);

// The whole file as it is written: fixed key order, unset optional keys left out.
Json to_json(const AppConfig& config);

// Strict reading of the file's text: any syntax error, duplicate key, wrong type
// or value outside its set rejects the whole text.
[[nodiscard]] Result<AppConfig> parse_config(std::string_view text);

// Profiles become 1 to 3 and `hotkey` follows the first profile.
void normalise(AppConfig& config);

}  // namespace pn::config

#pragma once

#include <optional>
#include <string_view>

namespace pn::config {

// The string value sets that cross the command boundary and live in
// "config.json". Names are matched exactly, case included.

enum class Host { PixelNook, Drive };
enum class CaptureMode { Ask, Region, FullScreen, ActiveWindow };
enum class AfterAction { Ask, Share, Annotate };
// The overlay's remembered choice uses names of its own.
enum class RememberedMode { Region, FullScreen, Window };
enum class RememberedAction { Edit, Save };

std::string_view to_string(Host value);
std::string_view to_string(CaptureMode value);
std::string_view to_string(AfterAction value);
std::string_view to_string(RememberedMode value);
std::string_view to_string(RememberedAction value);

std::optional<Host> parse_host(std::string_view text);
std::optional<CaptureMode> parse_capture_mode(std::string_view text);
std::optional<AfterAction> parse_after_action(std::string_view text);
std::optional<RememberedMode> parse_remembered_mode(std::string_view text);
std::optional<RememberedAction> parse_remembered_action(std::string_view text);

}  // namespace pn::config

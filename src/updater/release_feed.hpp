#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "updater/semantic_version.hpp"

namespace pn::updater {

// The latest release as the feed describes it for one target.
struct Release {
  SemanticVersion version;
  std::optional<std::string> notes;
  // The package to download and its signature (the Base64 text of its
  // ".minisig" file).
  std::string url;
  std::string signature;
};

// Reads the feed document ({"version", "notes"?, "pub_date"?, "platforms":
// {target: {"url", "signature"}}}). Unknown keys are ignored; anything the
// program relies on that is missing or of the wrong kind is an error saying what.
[[nodiscard]] Result<Release> parse_release_feed(std::string_view text, std::string_view target);

}  // namespace pn::updater

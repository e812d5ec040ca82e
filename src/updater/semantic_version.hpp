#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pn::updater {

// A semantic version ("2.0.1", "2.1.0-beta.2", "1.0.0+build.5"). Build
// metadata is kept for display but plays no part in the order.
struct SemanticVersion {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  // Dot-separated pre-release identifiers; empty for a release.
  std::vector<std::string> pre_release;
  std::string text;
};

// Reads "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]"; a leading "v" is accepted,
// as release pages often write it. Anything else is an error naming the text.
[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence as semantic versioning defines it: numbers compare as numbers, a
// pre-release comes before its release, pre-release identifiers compare one by
// one (numeric below alphanumeric), build metadata is ignored.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace pn::updater

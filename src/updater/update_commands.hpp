#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::updater {

// Fetches the release feed and answers the update summary:
// {"available", "currentVersion", "latestVersion", "releaseNotes"}.
[[nodiscard]] Result<Json> check_for_update(Context& ctx);

// Checks again, downloads the newer release's package, verifies its signature
// and installs it; then starts the new version and ends this process. Answers
// null only when the process was not ended.
[[nodiscard]] Result<Json> install_update(Context& ctx);

}  // namespace pn::updater

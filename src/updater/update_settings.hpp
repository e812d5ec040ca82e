#pragma once

#include <cstdint>
#include <string>

namespace pn::updater {

// How much the updater takes from the network and puts on the disk. Each is
// far above what a release holds and far below what would hurt the machine.
// A release archive is about 1.8 MB and unpacks to about 4.7 MB in 37
// entries; one built with its debugging sections left in (37.5 MB, unpacking
// to 103 MB) would still pass.
struct UpdateLimits {
  // The feed is a small document (about 1 KB with its notes), read whole.
  std::uint64_t feed_bytes = 1ull << 20;
  // The package is written to the disk as it arrives.
  std::uint64_t package_bytes = 64ull << 20;
  // What the package unpacks to: the sizes of its entries together, and how
  // many entries it has.
  std::uint64_t unpacked_bytes = 256ull << 20;
  std::uint64_t unpacked_entries = 1000;
};

// A size as the updater's errors name it: "1 MB", "64 KB", "1000 bytes"
// (a kilobyte being 1024 bytes).
std::string size_text(std::uint64_t bytes);

// Where releases are announced and the key that signs them.
struct UpdateSettings {
  // The release feed: a JSON document that always describes the latest release.
  std::string feed_url;
  // The minisign public key, as the Base64 text of its two-line key file.
  std::string public_key;
  // The release page people download from where the program cannot update
  // itself (a copy installed with the system's packages).
  std::string download_page;
  // This build's entry in the feed's "platforms".
  std::string target = "linux-x86_64";
  UpdateLimits limits;
};

// The settings compiled in by the build.
UpdateSettings built_in_update_settings();

// The built-in settings, with PIXELNOOK_UPDATE_FEED and PIXELNOOK_UPDATE_KEY
// in their place when set (tests and self-built copies use them).
UpdateSettings update_settings_from_environment();

}  // namespace pn::updater

#include "hosting/private_folders.hpp"

#include <system_error>

namespace pn::hosting {

Result<void> make_private_folders(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Most calls find the folder made: one look, nothing more.
  if (fs::is_directory(folder, error)) return {};
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (fs::is_directory(partial, error)) continue;
    // False without an error when another thread made it meanwhile; that
    // thread makes it private.
    const bool made = fs::create_directory(partial, error);
    if (error) return fail("cannot create " + partial.string() + ": " + error.message());
    if (!made) continue;
    fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) return fail("cannot make " + partial.string() + " private: " + error.message());
  }
  return {};
}

}  // namespace pn::hosting

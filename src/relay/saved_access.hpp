#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::relay {

// "guest.json": the guest token and the service address it was issued for.
struct SavedGuest {
  std::string base;
  std::string token;
};

// "account.json": a signed-in session and the service address that issued it.
struct SavedSession {
  std::string base;
  std::string token;
  std::string email;
};

std::filesystem::path guest_file(const Context& ctx);
std::filesystem::path session_file(const Context& ctx);

// The stored guest token or session, but only when it was issued for `base`
// exactly. A missing, unreadable or incomplete file, or one for another
// address, gives nothing.
std::optional<SavedGuest> read_guest(const Context& ctx, std::string_view base);
std::optional<SavedSession> read_session(const Context& ctx, std::string_view base);

// Both files hold secrets: they are readable by the owner alone and replaced
// atomically. The data directory is created when missing. The error is the
// file system's text.
[[nodiscard]] Result<void> write_guest(const Context& ctx, const SavedGuest& guest);
[[nodiscard]] Result<void> write_session(const Context& ctx, const SavedSession& session);

// Signs the user out locally by deleting "account.json"; a failure is ignored.
void forget_session(const Context& ctx);

// Signs out after the service refused the session `refused`. A session saved
// in the meantime by a new sign-in is a different one and stays.
void forget_refused_session(const Context& ctx, std::string_view base, std::string_view refused);

}  // namespace pn::relay

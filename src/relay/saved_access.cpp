/*
 * Keeps the guest token and the session in two separate JSON files in the data directory, each
 * bound to the service address it was issued for. Readers go back to the disk on every call, so a
 * write or a forget shows at the next read. Signing out removes the session file alone, which
 * leaves the guest token for later calls.
 */
#include "relay/saved_access.hpp"

#include <system_error>

#include "app/context.hpp"
#include "core/data_file.hpp"
#include "core/json.hpp"

namespace pn::relay {

namespace {

// The members of a stored object, or nothing when the file cannot be read or
// lacks one of them as a string.
std::optional<Json> read_object(const std::filesystem::path& path,
                                std::initializer_list<const char*> required) {
  const auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  // Checking presence and type here lets the readers below call get<std::string>() without a type
  // error. An empty string passes.
  for (const char* name : required) {
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
  }
  return value;
}

Result<void> write_secret(const Context& ctx, const std::filesystem::path& path,
                          const Json& value) {
  return write_data_json(ctx.data_dir, path, value, platform::FileAccess::OwnerOnly);
}

}  // namespace

std::filesystem::path guest_file(const Context& ctx) { return ctx.data_dir / "guest.json"; }
std::filesystem::path session_file(const Context& ctx) { return ctx.data_dir / "account.json"; }

std::optional<SavedGuest> read_guest(const Context& ctx, std::string_view base) {
  const auto value = read_object(guest_file(ctx), {"base", "token"});
  // The comparison is plain text: the same address with an added "/" at the end counts as another
  // one.
  if (!value || (*value)["base"].get<std::string>() != base) return std::nullopt;
  return SavedGuest{(*value)["base"].get<std::string>(), (*value)["token"].get<std::string>()};
}

std::optional<SavedSession> read_session(const Context& ctx, std::string_view base) {
  const auto value = read_object(session_file(ctx), {"base", "token", "email"});
  if (!value || (*value)["base"].get<std::string>() != base) return std::nullopt;
  return SavedSession{(*value)["base"].get<std::string>(), (*value)["token"].get<std::string>(),
                      (*value)["email"].get<std::string>()};
}

// The keys written must match the names that read_guest requires, or the saved token would read as
// missing.
Result<void> write_guest(const Context& ctx, const SavedGuest& guest) {
  Json value = Json::object();
  value["base"] = guest.base;
  value["token"] = guest.token;
  return write_secret(ctx, guest_file(ctx), value);
}

Result<void> write_session(const Context& ctx, const SavedSession& session) {
  Json value = Json::object();
  value["base"] = session.base;
  value["token"] = session.token;
  value["email"] = session.email;
  return write_secret(ctx, session_file(ctx), value);
}

void forget_session(const Context& ctx) {
  std::error_code ignored;
  std::filesystem::remove(session_file(ctx), ignored);
}

void forget_refused_session(const Context& ctx, std::string_view base, std::string_view refused) {
  const auto current = read_session(ctx, base);
  // If token A was refused while a new sign-in saved B, the file now holds B, the comparison fails
  // and B stays.
  if (current && current->token == refused) forget_session(ctx);
}

}  // namespace pn::relay

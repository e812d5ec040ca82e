/*
 * Finds the program's OAuth client description and parses it into the four strings that sign-in
 * and refresh need. The text comes from a file named in the context or else from the JSON held
 * there. Parsing stops at the first problem, and its message is passed up with a fixed prefix in
 * front.
 */
#include "google/client_secret.hpp"

#include <fstream>
#include <iterator>

#include "app/context.hpp"
#include "core/json.hpp"
#include "core/strict_json.hpp"

namespace pn::google {

namespace {

// The error names the member, so a caller can pass it on unchanged. An empty string is accepted.
Result<std::string> member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return fail(std::string("missing field `") + name + "`");
  if (!it->is_string()) return fail(std::string("field `") + name + "` is not a string");
  return it->get<std::string>();
}

}  // namespace

Result<ClientSecret> parse_client_secret(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  const Json& value = *parsed;
  if (!value.is_object()) return fail("expected an object");
  const auto installed = value.find("installed");
  if (installed == value.end()) return fail("missing field `installed`");
  if (!installed->is_object()) return fail("field `installed` is not an object");
  ClientSecret secret;
  auto id = member(*installed, "client_id");
  if (!id) return fail(id.error());
  auto client_secret = member(*installed, "client_secret");
  if (!client_secret) return fail(client_secret.error());
  auto auth = member(*installed, "auth_uri");
  if (!auth) return fail(auth.error());
  auto token = member(*installed, "token_uri");
  if (!token) return fail(token.error());
  // Filled only after all four members were found, in the order in which the struct declares them.
  secret.installed = {std::move(*id), std::move(*client_secret), std::move(*auth),
                      std::move(*token)};
  return secret;
}

bool has_google_client(const Context& ctx) {
  // Looks only at whether a source is present; a file that is missing or malformed shows up in
  // read_client_secret.
  return ctx.google.client_file.has_value() || !ctx.google.client_json.empty();
}

Result<ClientSecretInstalled> read_client_secret(const Context& ctx) {
  static constexpr const char* kPrefix = "Invalid credentials.json (compile-time): ";
  std::string text = ctx.google.client_json;
  // A named file wins over the JSON in the context. If it cannot be opened the call fails and does
  // not fall back.
  if (ctx.google.client_file) {
    std::ifstream in(*ctx.google.client_file, std::ios::binary);
    if (!in) return fail(kPrefix + ("cannot read " + ctx.google.client_file->string()));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto parsed = parse_client_secret(text);
  if (!parsed) return fail(kPrefix + parsed.error());
  // The explicit move is needed because a member of a local is returned, which would otherwise be
  // copied.
  return std::move(parsed->installed);
}

}  // namespace pn::google

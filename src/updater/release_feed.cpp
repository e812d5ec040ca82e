/*
 * Turns the text of a release feed into a Release for one target. The version is read first, then
 * the notes, then the target's entry under "platforms"; the first part that fails ends the reading
 * with an error, so a caller gets a filled Release or none.
 */
#include "updater/release_feed.hpp"

#include "core/json.hpp"

namespace pn::updater {

namespace {

Result<std::string> text_at(const Json& object, const char* key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return fail(std::string(where) + " has no \"" + key + "\" text");
  }
  return it->get<std::string>();
}

}  // namespace

Result<Release> parse_release_feed(std::string_view text, std::string_view target) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // check turns into an ordinary error.
  const Json feed = Json::parse(text, nullptr, false);
  if (feed.is_discarded() || !feed.is_object())
    return fail("the release feed is not a JSON object");

  Release release;
  auto version_text = text_at(feed, "version", "the release feed");
  if (!version_text) return fail(version_text.error());
  auto version = parse_semantic_version(*version_text);
  if (!version) return fail("the release feed's version " + version.error());
  release.version = std::move(*version);

  // Missing, null and empty notes all leave release.notes unset, while notes of another kind
  // refuse the whole feed.
  if (const auto notes = feed.find("notes"); notes != feed.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("the release feed's \"notes\" is not text");
    if (!notes->get_ref<const std::string&>().empty()) release.notes = notes->get<std::string>();
  }

  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) {
    return fail("the release feed has no \"platforms\" object");
  }
  // The target has to match a key exactly; there is no fallback to another entry.
  const auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object()) {
    return fail("the release feed has no entry for " + std::string(target));
  }
  const std::string where = "the release feed's entry for " + std::string(target);
  auto url = text_at(*entry, "url", where);
  if (!url) return fail(url.error());
  auto signature = text_at(*entry, "signature", where);
  if (!signature) return fail(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace pn::updater

/*
 * Builds the text keys that counts are kept under, with a prefix for each kind of subject, so that
 * guest 7 ("guest:7") and account 7 ("account:7") do not share a count.
 */
#include "hosting/hosting_store.hpp"

namespace pn::hosting {

std::string guest_subject(std::int64_t guest_id) { return "guest:" + std::to_string(guest_id); }

std::string account_subject(std::int64_t account_id) {
  return "account:" + std::to_string(account_id);
}

std::string code_request_subject(std::string_view email, std::string_view asker) {
  // Addresses hold no spaces (normalized_email refuses them).
  return "mail:" + std::string(email) + " by " + std::string(asker);
}

std::string owner_subject(const Owner& owner) {
  return owner.kind == OwnerKind::Guest ? guest_subject(owner.id) : account_subject(owner.id);
}

}  // namespace pn::hosting

/*
 * Each operation holds the mutex for its whole body, and all but poison test the poisoned flag
 * before they touch the slot. Nothing here clears that flag, so once it is set replace, take and
 * peek keep failing, while restore silently drops its record.
 */
#include "sharing/upload_state.hpp"

#include <exception>

namespace pn::sharing {

namespace {
constexpr const char* kPoisoned = "upload state poisoned";
}

Result<void> UploadState::replace(LastUpload upload) {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  try {
    m_upload = std::move(upload);
  } catch (const std::exception&) {
    m_poisoned = true;
    return fail(kPoisoned);
  }
  return {};
}

Result<std::optional<LastUpload>> UploadState::take() {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  std::optional<LastUpload> taken;
  // Swapping with an empty optional empties the slot under the same lock, so two deletes at once
  // cannot both get the record.
  taken.swap(m_upload);
  return taken;
}

void UploadState::restore(LastUpload upload) {
  std::lock_guard lock(m_mutex);
  if (m_poisoned || m_upload) return;
  try {
    m_upload = std::move(upload);
  } catch (const std::exception&) {
    m_poisoned = true;
  }
}

Result<std::optional<LastUpload>> UploadState::peek() const {
  std::lock_guard lock(m_mutex);
  if (m_poisoned) return fail(kPoisoned);
  return m_upload;
}

void UploadState::poison() {
  std::lock_guard lock(m_mutex);
  m_poisoned = true;
}

}  // namespace pn::sharing

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace pn {

// Carries one value from whichever side finishes first (a window callback on
// the main thread, say) to one waiting thread. The first value sent is kept;
// later ones are dropped.
template <typename T>
class OneShot {
 public:
  // Answers whether this value was the one kept. Any thread.
  bool send(T value) {
    {
      std::lock_guard lock(m_mutex);
      if (m_value) return false;
      m_value.emplace(std::move(value));
    }
    m_ready.notify_all();
    return true;
  }

  // Waits for the value; nothing when `timeout` passes first.
  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_ready.wait_for(lock, timeout, [this] { return m_value.has_value(); })) {
      return std::nullopt;
    }
    return std::move(*m_value);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::optional<T> m_value;
};

}  // namespace pn

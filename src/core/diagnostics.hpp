#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace pn {

// The program's only output besides its windows: plain lines on standard error.
// Tests swap the sink to read the lines back. Safe to use from any thread.
class Diagnostics {
 public:
  using Sink = std::function<void(std::string_view line)>;

  Diagnostics();
  explicit Diagnostics(Sink sink);

  // "[pixelnook] {text}"
  void pixelnook(std::string_view text);
  // "[frontend] {text}"
  void frontend(std::string_view text);
  // A whole line as given, without its line break.
  void line(std::string_view text);

  void set_sink(Sink sink);

 private:
  std::mutex m_mutex;
  Sink m_sink;
};

}  // namespace pn

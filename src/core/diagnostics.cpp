/*
 * Prefixes messages by source and passes them to one replaceable sink; pixelnook and frontend both
 * go through line, which does the locking.
 */
#include "core/diagnostics.hpp"

#include <cstdio>

namespace pn {

namespace {

void write_to_stderr(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Diagnostics::Diagnostics() : m_sink(write_to_stderr) {}

Diagnostics::Diagnostics(Sink sink) : m_sink(std::move(sink)) {}

void Diagnostics::pixelnook(std::string_view text) { line("[pixelnook] " + std::string(text)); }

void Diagnostics::frontend(std::string_view text) { line("[frontend] " + std::string(text)); }

void Diagnostics::line(std::string_view text) {
  // The sink runs while the mutex is held, so calls to it do not overlap, but it must not call
  // back into this object.
  std::lock_guard lock(m_mutex);
  if (m_sink) m_sink(text);
}

void Diagnostics::set_sink(Sink sink) {
  std::lock_guard lock(m_mutex);
  m_sink = std::move(sink);
}

}  // namespace pn

#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>

// Bodies are read by the service itself, never by the HTTP library, so that
// a body is refused while it is being read rather than after it was kept in
// memory. Every request with a body goes through a RequestBody.
namespace pn::hosting {

class RequestBody {
 public:
  // `drain_limit`: how much of an unwanted body is read and thrown away so
  // that the connection can carry the next request.
  RequestBody(const httplib::Request& request, const httplib::ContentReader& reader,
              std::size_t drain_limit);

  bool present() const { return m_present; }
  // The declared length, when the client declared one.
  std::optional<std::size_t> declared_length() const { return m_declared; }

  enum class Outcome { Complete, TooLarge, Broken };
  struct Read {
    Outcome outcome;
    std::string bytes;  // only for Complete
  };
  // Reads the body, keeping at most `limit` bytes; a longer body is
  // TooLarge and none of it is kept. Only one read per request.
  Read read(std::size_t limit);

  // To be called once the answer is ready: reads and drops whatever is left
  // of the body, or, when that is too much, makes the server close the
  // connection after the answer, so that no byte of this body is ever taken
  // for the start of the next request.
  void settle(httplib::Response& response);

 private:
  const httplib::ContentReader& m_reader;
  std::size_t m_drain_limit;
  bool m_present = false;
  std::optional<std::size_t> m_declared;
  bool m_consumed = false;
  bool m_in_step = true;
};

// Sends the answer as it stands and then closes the connection.
void close_after_answer(httplib::Response& response);

}  // namespace pn::hosting

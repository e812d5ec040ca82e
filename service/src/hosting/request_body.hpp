#pragma once

#include <cstddef>
#include <string>

// A request's body as the HTTP front hands it to an endpoint: read in full
// before the endpoint runs, up to the endpoint's limit. A longer body was
// read only to be thrown away (or not read at all, when even that was too
// much) and is never kept.
namespace pn::hosting {

class RequestBody {
 public:
  enum class Outcome { Complete, TooLarge };
  struct Read {
    Outcome outcome;
    std::string bytes;  // only for Complete
  };

  RequestBody() = default;
  static RequestBody complete(std::string bytes);
  static RequestBody too_large();

  // The body when it holds at most `limit` bytes, else TooLarge. The bytes
  // are handed over: only the first call gets them.
  Read read(std::size_t limit);

 private:
  Outcome m_outcome = Outcome::Complete;
  std::string m_bytes;
};

}  // namespace pn::hosting

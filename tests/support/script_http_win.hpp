/*
 * Answers scripted HTTP requests and sends plain ones over blocking Winsock sockets, both sides
 * sharing the helpers in detail for heads, bodies and sending. On the server, the accept loop
 * hands a socket to a thread, which reads a Request, lets the hooks and the matching route fill a
 * Response, writes it and drains the socket before closing. One mutex guards the routes, hooks,
 * open sockets and threads, and is not held while a handler runs. Bind first, then run the accept
 * loop on a thread of its own, as it blocks until stop() is called from another. The client turns
 * failures of connecting or reading into an empty Result.
 */
#pragma once

// Scripted HTTP servers and a plain client on the loopback address for the
// Windows test programs, on Winsock. The Linux tests script their servers with
// cpp-httplib, whose Debian package is compiled for Linux only; this offers
// the part of its interface that the tests use (routes by method and pattern,
// a hook before routing and one for errors, content providers that can pause
// or hang up), so that the same test sources run on both systems
// (support/script_http.hpp chooses). Each connection carries one request and
// is closed after the answer; each runs on a thread of its own, so a handler
// that takes its time holds up no other request.

#include <winsock2.h>
// Winsock before windows.h
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/status_text.hpp"

namespace pn::test::script_http {

// Orders header names without regard to case, so "content-length" finds "Content-Length". The
// casts to unsigned char are needed because std::tolower is undefined for negative values other
// than EOF.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) <
             std::tolower(static_cast<unsigned char>(y));
    });
  }
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

namespace detail {

// May be called any number of times and from several threads; only the first success starts
// Winsock, which then stays up until the process ends. If the start throws, call_once leaves the
// flag unset and the next caller tries again.
inline void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no Windows sockets");
  });
}

// The value of one hex digit, or -1 for another character, which decode_url uses to tell a real
// escape from a stray percent sign.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in a query, '+' stands for a space as well.
inline std::string decode_url(const std::string& text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid, otherwise the percent sign is copied as it stands:
    // "%41" becomes "A", while "%4" and "%zz" stay unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Escapes a value so that decode_url gives it back, in a query too: a space becomes "%20" and '+'
// becomes "%2B", which keeps it from being read as a space.
inline std::string encode_query_param(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 give a valid index in the shift below: 0xC3 becomes "%C3".
  for (const unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
        c == '\'' || c == '(' || c == ')') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Adds to `params` without clearing it, so a form body can follow the query. "a=1&b&a=2" gives a =
// 1, b = "" and a = 2, duplicates keeping their order.
inline void parse_query(const std::string& query, Params& params) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string term = query.substr(start, end - start);
    // Empty terms, as in "a=1&&b=2" or an empty query, add nothing.
    if (!term.empty()) {
      const auto equals = term.find('=');
      // The term is split at its first '=' before decoding, so an escaped "%3D" or "%26" inside a
      // name or value does not act as a separator, and "a=b=c" gives the value "b=c".
      params.emplace(decode_url(term.substr(0, equals), true),
                     equals == std::string::npos ? "" : decode_url(term.substr(equals + 1), true));
    }
    start = end + 1;
  }
}

// `id` counts from 0 among headers of the same name, in the order they were added. A missing
// header and an empty one both give "", so has_header() is needed to tell them apart.
inline std::string header_value(const Headers& headers, const std::string& key, std::size_t id) {
  const auto [first, last] = headers.equal_range(key);
  auto it = first;
  for (std::size_t i = 0; i < id && it != last; ++i) ++it;
  return it == last ? "" : it->second;
}

// False once the connection fails; part of the data may have gone out by then. A size of 0
// succeeds without touching the socket.
inline bool send_all(SOCKET fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Offers at most 1 MiB at a time, which keeps the size within the int that send takes. It may
    // accept less than offered, so the loop goes on from the count it returns.
    const int n = ::send(fd, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from `fd` into `buffer` until it holds `want` bytes; false when the
// peer hangs up first.
inline bool fill(SOCKET fd, std::string& buffer, std::size_t want) {
  // A read may bring more than was wanted; the surplus stays in `buffer` for the next step, so the
  // same buffer must be passed along for the whole message.
  char chunk[16384];
  while (buffer.size() < want) {
    const int n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the end of a message head; `buffer` keeps what came after it.
inline std::optional<std::string> read_head(SOCKET fd, std::string& buffer) {
  char chunk[16384];
  while (true) {
    // Searched before reading, since the buffer may already hold a full head. "GET /
    // HTTP/1.1\r\nHost: a\r\n\r\nabc" returns the text up to "Host: a" and leaves "abc", the start
    // of the body.
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      return head;
    }
    // Bounds a head that does not end. The test comes between reads, so the buffer can pass 64 KiB
    // by up to one chunk.
    if (buffer.size() > 64 * 1024) return std::nullopt;
    const int n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The head's first line, and its header lines into `headers`.
inline std::string parse_head(const std::string& head, Headers& headers) {
  std::size_t at = head.find("\r\n");
  const std::string first = head.substr(0, at);
  // `at` stands on the line break before the next header, and is npos after the last one, because
  // read_head cut off the final break.
  while (at != std::string::npos) {
    const std::size_t start = at + 2;
    at = head.find("\r\n", start);
    const std::string line = head.substr(start, at == std::string::npos ? at : at - start);
    const auto colon = line.find(':');
    // Lines without a colon are skipped; `at` has already moved on, so the loop still advances.
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
    headers.emplace(line.substr(0, colon), line.substr(value));
  }
  return first;
}

// The body after a head: by its length, in chunks, or (for an answer without
// either) up to the end of the connection.
inline std::optional<std::string> read_body(SOCKET fd, std::string& buffer, const Headers& headers,
                                            bool to_close) {
  // Content-Length wins when both it and Transfer-Encoding are present.
  const std::string length = header_value(headers, "Content-Length", 0);
  if (!length.empty()) {
    const std::size_t size = std::stoull(length);
    if (!fill(fd, buffer, size)) return std::nullopt;
    std::string body = buffer.substr(0, size);
    buffer.erase(0, size);
    return body;
  }
  std::string encoding = header_value(headers, "Transfer-Encoding", 0);
  std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (encoding == "chunked") {
    std::string body;
    while (true) {
      std::size_t line_end;
      while ((line_end = buffer.find("\r\n")) == std::string::npos) {
        // Asks for just one byte more than is there, so it returns after any successful read and
        // the search for the line end is repeated.
        if (!fill(fd, buffer, buffer.size() + 1)) return std::nullopt;
      }
      // The size is in hex, so "1a" means 26 bytes; stoull stops at the first character that is no
      // hex digit, such as the ';' before a chunk extension.
      const std::size_t size = std::stoull(buffer.substr(0, line_end), nullptr, 16);
      buffer.erase(0, line_end + 2);
      // The 2 covers the line break after the chunk's data. For the closing chunk of size 0 it is
      // the empty line that ends the body.
      if (!fill(fd, buffer, size + 2)) return std::nullopt;
      body += buffer.substr(0, size);
      buffer.erase(0, size + 2);
      if (size == 0) return body;
    }
  }
  // A request with neither header has no body. Reading on would block, as the client keeps the
  // connection open for its answer.
  if (!to_close) return std::string();
  char chunk[16384];
  while (true) {
    const int n = ::recv(fd, chunk, sizeof chunk, 0);
    // An error differs from an orderly close here: only the close marks a complete body.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  std::string body = std::move(buffer);
  buffer.clear();
  return body;
}

}  // namespace detail

// What a handler gets to see. `matches` holds iterators into `path`, so path must not be changed
// or moved while they are in use; group 1 of the pattern is matches[1].
struct Request {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent
  std::string body;
  Headers headers;
  Params params;  // from the query and from a form body
  std::smatch matches;

  std::string get_header_value(const std::string& key, std::size_t id = 0) const {
    return detail::header_value(headers, key, id);
  }
  bool has_header(const std::string& key) const { return headers.count(key) > 0; }
  bool has_param(const std::string& key) const { return params.count(key) > 0; }
  std::string get_param_value(const std::string& key, std::size_t id = 0) const {
    const auto [first, last] = params.equal_range(key);
    auto it = first;
    for (std::size_t i = 0; i < id && it != last; ++i) ++it;
    return it == last ? "" : it->second;
  }
};

// Where a content provider writes its bytes: straight to the connection.
struct DataSink {
  std::function<bool(const char* data, std::size_t size)> write;
  // Ends a chunked answer.
  std::function<void()> done;
};
using ContentProvider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
using ChunkedContentProvider = std::function<bool(std::size_t offset, DataSink& sink)>;

// Filled by handlers on the server and by the client from an answer. A status of -1 means not set
// yet, which the server turns into 200, or into 404 when no route matched. If a provider is set it
// takes the place of `body`, the chunked one first.
struct Response {
  int status = -1;
  std::string body;
  Headers headers;
  std::size_t content_length = 0;
  ContentProvider content_provider;
  ChunkedContentProvider chunked_content_provider;

  void set_header(const std::string& key, const std::string& value) {
    // Removes the values stored under this name in any case, so a header set here goes out once.
    // Repeated headers have to be added to `headers` directly.
    headers.erase(key);
    headers.emplace(key, value);
  }
  std::string get_header_value(const std::string& key, std::size_t id = 0) const {
    return detail::header_value(headers, key, id);
  }
  bool has_header(const std::string& key) const { return headers.count(key) > 0; }
  void set_content(const std::string& content, const std::string& content_type) {
    body = content;
    set_header("Content-Type", content_type);
  }
  void set_redirect(const std::string& url, int redirect_status = 302) {
    set_header("Location", url);
    // A status outside 300 to 399 falls back to 302.
    status = redirect_status >= 300 && redirect_status < 400 ? redirect_status : 302;
  }
  // The answer promises `length` bytes; the provider is asked for the rest
  // until they are all written, and returning false hangs up.
  void set_content_provider(std::size_t length, const std::string& content_type,
                            ContentProvider provider) {
    // Kept apart from `body`, so a handler can promise more bytes than its provider delivers and
    // then hang up, to script a broken download.
    content_length = length;
    set_header("Content-Type", content_type);
    content_provider = std::move(provider);
  }
  // The answer does not say how long it is: the provider is asked for more
  // until it calls the sink's done(), and returning false hangs up.
  void set_chunked_content_provider(const std::string& content_type,
                                    ChunkedContentProvider provider) {
    set_header("Content-Type", content_type);
    chunked_content_provider = std::move(provider);
  }
};

// Handlers run on the connection threads, possibly several at once, so state they share with the
// test needs its own guard. They must not call stop(), which joins those same threads.
class Server {
 public:
  enum class HandlerResponse { Handled, Unhandled };
  using Handler = std::function<void(const Request&, Response&)>;
  using HandlerWithResponse = std::function<HandlerResponse(const Request&, Response&)>;

  Server() { detail::start_winsock(); }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The first route added for a method whose pattern matches the whole path
  // answers.
  Server& Get(const std::string& pattern, Handler handler) { return add("GET", pattern, handler); }
  Server& Post(const std::string& pattern, Handler handler) {
    return add("POST", pattern, handler);
  }
  Server& Put(const std::string& pattern, Handler handler) { return add("PUT", pattern, handler); }
  Server& Patch(const std::string& pattern, Handler handler) {
    return add("PATCH", pattern, handler);
  }
  Server& Delete(const std::string& pattern, Handler handler) {
    return add("DELETE", pattern, handler);
  }

  // Runs before routing; a request it handles goes no further.
  void set_pre_routing_handler(HandlerWithResponse handler) {
    std::lock_guard lock(m_mutex);
    m_pre_routing = std::move(handler);
  }
  // Runs before any answer of status 400 or more goes out, a 404 for a
  // request that no route answers among them.
  void set_error_handler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(handler);
  }

  // A port of `host` that the system picks, or -1.
  int bind_to_any_port(const std::string& host) {
    // The socket is already listening when this returns, so a client may connect before
    // listen_after_bind() runs; it then waits in the system's queue.
    m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_listener == INVALID_SOCKET) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return -1;
    // Keeps other sockets from binding the same port while this one holds it.
    BOOL exclusive = TRUE;
    ::setsockopt(m_listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // sin_port is still 0, which makes bind choose a free port; getsockname then writes the chosen
    // one back into `address`.
    int length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(m_listener, SOMAXCONN) != 0) {
      ::closesocket(m_listener);
      m_listener = INVALID_SOCKET;
      return -1;
    }
    return ntohs(address.sin_port);
  }

  // Accepts until stop(); each connection is served on a thread of its own.
  bool listen_after_bind() {
    // Needs a successful bind_to_any_port() first. Otherwise it returns false at once; a true
    // result only says that the loop ran and ended.
    if (m_listener == INVALID_SOCKET) return false;
    m_running = true;
    while (!m_stopping) {
      WSAPOLLFD watched{m_listener, POLLRDNORM, 0};
      // The wait is limited to 50 ms so that stop() is noticed even when nobody connects.
      const int ready = ::WSAPoll(&watched, 1, 50);
      if (ready == SOCKET_ERROR) break;
      if (ready == 0 || m_stopping) continue;
      const SOCKET fd = ::accept(m_listener, nullptr, nullptr);
      if (fd == INVALID_SOCKET) continue;
      // Held until the thread is stored too: serve() takes the same lock before it removes `fd`,
      // so it finds the entry, and stop() sees the socket and its thread together.
      std::lock_guard lock(m_mutex);
      m_open.push_back(fd);
      m_threads.emplace_back([this, fd] { serve(fd); });
    }
    m_running = false;
    return true;
  }

  bool is_running() const { return m_running; }

  // Stops accepting, hangs up every open connection and waits for the handlers.
  void stop() {
    // The accept loop has to end first, so that no socket or thread is added after the lists are
    // dealt with below. A second call, such as the destructor's after an explicit stop(), finds
    // nothing left to do.
    m_stopping = true;
    while (m_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_mutex);
      // Shutting down wakes threads blocked in recv or send. The sockets are not closed here,
      // because serve() still uses them and closes them itself.
      for (const SOCKET fd : m_open) ::shutdown(fd, SD_BOTH);
      threads = std::move(m_threads);
    }
    // Joined without the lock, since serve() needs it to take its socket off the list; holding it
    // here would deadlock. A handler that is still running is waited for, however long it takes.
    for (auto& thread : threads) thread.join();
    if (m_listener != INVALID_SOCKET) ::closesocket(m_listener);
    m_listener = INVALID_SOCKET;
  }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };

  // Compiles the pattern once, when the route is added; a malformed one throws std::regex_error in
  // the test that adds it.
  Server& add(const char* method, const std::string& pattern, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_routes.push_back({method, std::regex(pattern), std::move(handler)});
    return *this;
  }

  // Owns `fd` from accept to close. A request that cannot be read gets no answer, only the
  // hang-up.
  void serve(SOCKET fd) {
    if (auto request = read_request(fd)) answer(fd, *request);
    // Whatever the client still sends is read, so that closing does not
    // reset the connection under an answer it has not read yet.
    ::shutdown(fd, SD_SEND);
    // The limit applies to each recv, so a client that stays silent but connected holds this
    // thread for about 2 seconds.
    DWORD wait_ms = 2000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms),
                 sizeof wait_ms);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    // Removing and closing happen under one lock. Otherwise stop() could shut down a handle that
    // is already closed, or one that the system has given to a new socket.
    std::lock_guard lock(m_mutex);
    m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
    ::closesocket(fd);
  }

  // For "GET /a%20b?x=1+2 HTTP/1.1", target is "/a%20b?x=1+2", path is "/a b" and the parameter x
  // is "1 2". Gives nullopt when the head or body is cut short or the first line lacks its two
  // spaces.
  static std::optional<Request> read_request(SOCKET fd) {
    std::string buffer;
    const auto head = detail::read_head(fd, buffer);
    if (!head) return std::nullopt;
    Request request;
    const std::string line = detail::parse_head(*head, request.headers);
    const auto space = line.find(' ');
    const auto second = line.find(' ', space + 1);
    if (space == std::string::npos || second == std::string::npos) return std::nullopt;
    request.method = line.substr(0, space);
    request.target = line.substr(space + 1, second - space - 1);
    const auto query = request.target.find('?');
    // The query is cut off before decoding, so an escaped "%3F" remains part of the path. A '+'
    // stays a plus here, as it means a space only in queries and forms.
    request.path = detail::decode_url(request.target.substr(0, query), false);
    if (query != std::string::npos) {
      detail::parse_query(request.target.substr(query + 1), request.params);
    }
    // Such a client holds its body back until it is told to go on, so this has to be sent before
    // the body is read; otherwise both sides would wait.
    if (request.get_header_value("Expect") == "100-continue") {
      const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      detail::send_all(fd, go_on.data(), go_on.size());
    }
    auto body = detail::read_body(fd, buffer, request.headers, false);
    if (!body) return std::nullopt;
    request.body = std::move(*body);
    // Compares only the start, so a charset after the type does no harm. Form fields come after
    // query parameters of the same name, which get_param_value() therefore returns first.
    if (request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      detail::parse_query(request.body, request.params);
    }
    return request;
  }

  void answer(SOCKET fd, Request& request) {
    Response response;
    HandlerWithResponse pre_routing;
    Handler error;
    Handler route;
    {
      // The handlers are copied out under the lock and called after it is released, so a slow one
      // blocks neither other requests nor a test that changes the hooks.
      std::lock_guard lock(m_mutex);
      pre_routing = m_pre_routing;
      error = m_error;
      // Routes are matched before the pre-routing hook is called, so the hook can already read
      // request.matches. The request is taken by reference because the matches point into its
      // path.
      for (const auto& r : m_routes) {
        if (r.method == request.method &&
            std::regex_match(request.path, request.matches, r.pattern)) {
          route = r.handler;
          break;
        }
      }
    }
    if (!pre_routing || pre_routing(request, response) == HandlerResponse::Unhandled) {
      if (route) {
        route(request, response);
      } else if (response.status == -1) {
        response.status = 404;
      }
    }
    // Covers handlers, and a hook that returned Handled, that left the status alone.
    if (response.status == -1) response.status = 200;
    // As in cpp-httplib, every error answer passes the error hook, whoever set it.
    if (response.status >= 400 && error) error(request, response);
    write_response(fd, response);
  }

  // The length and Connection headers are set last, over what a handler put there, so they agree
  // with how the body is really sent.
  static void write_response(SOCKET fd, Response& response) {
    if (response.chunked_content_provider) {
      write_chunked_response(fd, response);
      return;
    }
    std::string head = "HTTP/1.1 " + net::status_text(response.status) + "\r\n";
    const bool provided = static_cast<bool>(response.content_provider);
    response.set_header("Content-Length",
                        std::to_string(provided ? response.content_length : response.body.size()));
    response.set_header("Connection", "close");
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (!provided) {
      head += response.body;
      detail::send_all(fd, head.data(), head.size());
      return;
    }
    // With a provider the head goes out on its own, so the client can see status and headers while
    // the provider pauses.
    if (!detail::send_all(fd, head.data(), head.size())) return;
    std::size_t offset = 0;
    // Only write is set; done stays empty, since here the answer ends when the promised length is
    // reached.
    DataSink sink;
    sink.write = [&](const char* data, std::size_t size) {
      if (!detail::send_all(fd, data, size)) return false;
      offset += size;
      return true;
    };
    while (offset < response.content_length) {
      // A provider that returns true without writing is asked again with the same offset.
      // Returning false leaves the body shorter than its Content-Length, which the client notices
      // when the connection closes.
      if (!response.content_provider(offset, response.content_length - offset, sink)) return;
    }
  }

  static void write_chunked_response(SOCKET fd, Response& response) {
    std::string head = "HTTP/1.1 " + net::status_text(response.status) + "\r\n";
    response.set_header("Transfer-Encoding", "chunked");
    response.set_header("Connection", "close");
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (!detail::send_all(fd, head.data(), head.size())) return;
    std::size_t offset = 0;
    bool ended = false;
    DataSink sink;
    sink.write = [&](const char* data, std::size_t size) {
      // A chunk of length 0 would end the answer, so an empty write sends nothing.
      if (size == 0) return true;
      std::string length;
      // Puts hex digits in front, lowest first: 26 gives 'a', then '1', so "1a".
      for (std::size_t n = size; n > 0; n /= 16)
        length.insert(length.begin(), "0123456789abcdef"[n % 16]);
      const std::string chunk = length + "\r\n" + std::string(data, size) + "\r\n";
      if (!detail::send_all(fd, chunk.data(), chunk.size())) return false;
      // Counts the provider's own bytes, without the chunk framing.
      offset += size;
      return true;
    };
    sink.done = [&] {
      ended = true;
      detail::send_all(fd, "0\r\n\r\n", 5);
    };
    while (!ended) {
      // Returning false skips the closing chunk, so the client can tell that the answer was broken
      // off.
      if (!response.chunked_content_provider(offset, sink)) return;
    }
  }

  SOCKET m_listener = INVALID_SOCKET;
  std::atomic<bool> m_running = false;
  std::atomic<bool> m_stopping = false;
  std::mutex m_mutex;
  std::vector<Route> m_routes;
  HandlerWithResponse m_pre_routing;
  Handler m_error;
  std::vector<SOCKET> m_open;
  std::vector<std::thread> m_threads;
};

// The answer a client read, or nothing when the request failed.
class Result {
 public:
  Result() = default;
  explicit Result(Response response) : m_response(std::move(response)) {}
  explicit operator bool() const { return m_response.has_value(); }
  const Response* operator->() const { return &*m_response; }
  const Response& operator*() const { return *m_response; }

 private:
  std::optional<Response> m_response;
};

// One request per connection, read to the end of the answer.
class Client {
 public:
  explicit Client(const std::string& base_url) {
    detail::start_winsock();
    std::string rest = base_url.substr(base_url.find("://") + 3);
    rest = rest.substr(0, rest.find('/'));
    const auto colon = rest.rfind(':');
    m_host = rest.substr(0, colon);
    m_port = colon == std::string::npos ? 80 : std::stoi(rest.substr(colon + 1));
  }
  Client(const std::string& host, int port) : m_host(host), m_port(port) {
    detail::start_winsock();
  }

  Result Get(const std::string& target, const Headers& headers = {}) {
    return send("GET", target, headers, std::nullopt, "");
  }
  Result Delete(const std::string& target, const Headers& headers = {}) {
    return send("DELETE", target, headers, std::nullopt, "");
  }
  Result Post(const std::string& target, const std::string& body, const std::string& content_type) {
    return send("POST", target, {}, body, content_type);
  }
  Result Post(const std::string& target, const Headers& headers, const std::string& body,
              const std::string& content_type) {
    return send("POST", target, headers, body, content_type);
  }

 private:
  // `body` as nullopt sends no Content-Type or Content-Length, whereas an empty string sends both,
  // with a length of 0.
  Result send(const std::string& method, const std::string& target, const Headers& headers,
              const std::optional<std::string>& body, const std::string& content_type) {
    addrinfo hints{};
    // Must agree with the AF_INET socket made below, as only the first address found is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(m_host.c_str(), std::to_string(m_port).c_str(), &hints, &found) != 0) {
      return {};
    }
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const bool connected = fd != INVALID_SOCKET &&
                           ::connect(fd, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    ::freeaddrinfo(found);
    if (!connected) {
      if (fd != INVALID_SOCKET) ::closesocket(fd);
      return {};
    }
    // Limits each recv rather than the whole exchange: an answer may take longer than 30 seconds
    // if bytes keep coming.
    DWORD wait_ms = 30000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms),
                 sizeof wait_ms);
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: " + m_host + ":" +
                      std::to_string(m_port) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    if (body) {
      out += "Content-Type: " + content_type +
             "\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
    }
    out += "\r\n";
    if (body) out += *body;
    Result result;
    std::string buffer;
    if (detail::send_all(fd, out.data(), out.size())) {
      if (const auto head = detail::read_head(fd, buffer)) {
        Response response;
        const std::string line = detail::parse_head(*head, response.headers);
        const auto space = line.find(' ');
        // Without a length or chunks the body runs until the server closes, which the Connection
        // header sent above asks for.
        auto answer_body = detail::read_body(fd, buffer, response.headers, method != "HEAD");
        if (space != std::string::npos && answer_body) {
          // In "HTTP/1.1 404 Not Found" the first space is at 8, and atoi reads 404 from position
          // 9 up to the next space.
          response.status = std::atoi(line.c_str() + space + 1);
          response.body = std::move(*answer_body);
          result = Result(std::move(response));
        }
      }
    }
    ::closesocket(fd);
    return result;
  }

  std::string m_host;
  int m_port = 80;
};

// A free port of 127.0.0.1 at the moment of asking: nothing listens there.
inline int unused_loopback_port() {
  detail::start_winsock();
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  // The port stays 0, so bind picks a free one. The socket does not listen and is closed before
  // returning, which lets a test try a connection that should be refused.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(fd);
  return ntohs(address.sin_port);
}

}  // namespace pn::test::script_http

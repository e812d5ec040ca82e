#include "hosting/http_server.hpp"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pn::hosting {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Longer request targets are refused with 414 even when the header block fits.
constexpr std::size_t kMaxTarget = 8192;
// After an answer that ends the connection, what the client still sends is
// read and dropped for a moment, so that closing does not reset the
// connection before the client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = std::size_t{1} << 20;

bool is_known_method(std::string_view method) {
  for (const std::string_view known :
       {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (method == known) return true;
  }
  return false;
}

bool may_have_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// A request that does not follow HTTP, as against a connection that ended
// (which the parser reports in the same category).
bool is_parse_error(const beast::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_method).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

std::string serialize_head(const HttpResponse& response, std::size_t body_size, bool keep_alive) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(response.status));
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (reason.empty() ? std::string("Unknown") : std::string(reason)) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    if (same_header_name(name, "Content-Length") || same_header_name(name, "Connection")) continue;
    head += name + ": " + value + "\r\n";
  }
  head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

struct HttpServer::State {
  State(const Router& server_router, HttpLimits server_limits, HttpHooks server_hooks)
      : router(server_router), limits(server_limits), hooks(std::move(server_hooks)) {
    HttpResponse busy;
    hooks.error_answer(busy, 429);
    finish(busy);
    busy_answer = serialize_head(busy, busy.body.size(), false) + busy.body;
  }

  // Adds the default headers the answer does not set itself.
  void finish(HttpResponse& response) const {
    for (const auto& [name, value] : hooks.default_headers) {
      if (!response.has_header(name)) response.headers.emplace_back(name, value);
    }
  }

  bool admit(const std::string& address) {
    if (limits.connections_per_address == 0) return true;
    std::lock_guard lock(count_mutex);
    auto& count = per_address[address];
    if (count >= limits.connections_per_address) return false;
    ++count;
    return true;
  }

  void release(const std::string& address) {
    if (limits.connections_per_address == 0) return;
    std::lock_guard lock(count_mutex);
    const auto found = per_address.find(address);
    if (found != per_address.end() && --found->second == 0) per_address.erase(found);
  }

  void accept();
  void refuse_busy(tcp::socket socket);

  const Router& router;
  HttpLimits limits;
  HttpHooks hooks;
  std::string busy_answer;
  // Declared before the I/O context: connections that the context still holds
  // when it goes give their address back on the way.
  std::mutex count_mutex;
  std::unordered_map<std::string, std::size_t> per_address;
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer accept_pause{io};
  std::atomic<bool> running{false};
};

namespace {

// One client connection, from accept to close. Every step runs on the
// connection's strand; the endpoint runs on the thread that read the last of
// its request, without a hand-over.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::State& server, tcp::socket socket, std::string address)
      : m_server(server),
        m_limits(server.limits),
        m_stream(std::move(socket)),
        m_body_timer(m_stream.get_executor()),
        m_address(std::move(address)),
        m_buffer(server.limits.max_header_bytes + kChunk) {}

  ~Connection() { m_server.release(m_address); }

  void start() { read_header(); }

 private:
  void read_header() {
    m_parser.emplace();
    m_parser->header_limit(static_cast<std::uint32_t>(m_limits.max_header_bytes));
    // Bodies are counted here, per endpoint.
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    m_request = {};
    m_route = nullptr;
    m_response = {};
    m_body.clear();
    m_received = 0;
    m_too_large = false;
    m_refused = false;
    m_logged = false;
    m_stream.expires_after(m_limits.header_timeout);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->on_header(error);
                            });
  }

  void on_header(beast::error_code error) {
    m_started = SteadyClock::now();
    // Body bytes that came with the header block wait for a body buffer.
    if (error == http::error::need_buffer && m_parser->is_header_done()) error = {};
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
      return refuse(431);
    }
    if (error) {
      // A parse error deserves an answer; a client that went away or let the
      // deadline pass gets none.
      if (is_parse_error(error)) return refuse(400);
      return close();
    }
    const auto& header = m_parser->get();
    m_request.method = std::string(header.method_string());
    m_request.target = std::string(header.target());
    m_request.path = m_request.target.substr(0, m_request.target.find('?'));
    m_request.remote_addr = m_address;
    std::size_t fields = 0;
    for (const auto& field : header) {
      if (++fields > m_limits.max_headers) return refuse(431);
      m_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (m_request.target.size() > kMaxTarget) return refuse(414);
    if (!is_known_method(m_request.method)) return refuse(400);
    // Only chunked framing (last) or a length frame a body. Any other
    // transfer coding would leave the end of the body to guesswork, and with
    // a proxy in front, to a disagreement about where the next request starts.
    if (m_request.has_header("Transfer-Encoding") && !m_parser->chunked()) return refuse(400);
    const auto length = m_parser->content_length();
    m_body_present = m_parser->chunked() || (length && *length > 0);
    // A body on a method that takes none would be read as the next request.
    if (m_body_present && !may_have_body(m_request.method)) return refuse(400);
    m_keep_alive = header.keep_alive();
    m_expect_continue =
        header.version() >= 11 && beast::iequals(header[http::field::expect], "100-continue");

    m_route = m_server.router.find(m_request);
    if (!m_route) {
      // Every request with a body finds an endpoint, so this one has none and
      // the connection can carry on.
      m_server.hooks.error_answer(m_response, 404);
      return answer();
    }
    if (!m_route->precheck) return begin_body();
    on_worker([self = shared_from_this()] {
      HttpResponse response;
      const bool passed = self->guarded(
          response, [&] { return self->m_route->precheck(self->m_request, response); });
      self->on_strand([self, passed, response = std::move(response)]() mutable {
        if (passed) return self->begin_body();
        self->m_response = std::move(response);
        self->m_refused = true;
        // A client waiting for "100 Continue" may still send the body; it
        // must not be read as the next request.
        if (self->m_expect_continue) {
          self->m_keep_alive = false;
          return self->answer();
        }
        self->begin_body();
      });
    });
  }

  void begin_body() {
    if (!m_body_present || m_parser->is_done()) return body_done();
    const auto length = m_parser->content_length();
    if (length && *length > m_limits.drain_limit) {
      // Far too large even to be thrown away.
      m_too_large = true;
      m_keep_alive = false;
      return body_done();
    }
    const std::size_t keep = m_refused ? 0 : m_route->body_limit;
    if (length && *length <= keep) m_body.reserve(*length);
    m_chunk = std::unique_ptr<char[]>(new char[kChunk]);
    // Each read asks the socket for as much as the buffer has room for: left
    // as small as the header block needed, it would read a body 512 bytes at
    // a time.
    m_buffer.reserve(kChunk);
    m_body_started = SteadyClock::now();
    if (!m_expect_continue) return read_body();
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    m_stream.expires_after(m_limits.header_timeout);
    net::async_write(m_stream, net::buffer(kContinue),
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->close();
                       self->read_body();
                     });
  }

  // The body's deadline has a timer of its own rather than the stream's,
  // which would close the socket: a client that sends too slowly is told so
  // with a 408 before the connection ends.
  void read_body() {
    auto& body = m_parser->get().body();
    body.data = m_chunk.get();
    body.size = kChunk;
    m_stream.expires_never();
    m_body_late = false;
    m_body_timer.expires_at(transfer_deadline(m_body_started, m_received));
    m_body_timer.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->m_body_late = true;
      self->m_stream.cancel();
    });
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->on_body(error);
                     });
  }

  void on_body(beast::error_code error) {
    m_body_timer.cancel();
    if (error == http::error::need_buffer) error = {};
    if (error) {
      m_keep_alive = false;
      if (m_body_late && error == net::error::operation_aborted) {
        // A request already refused keeps its own answer.
        return m_refused ? answer() : refuse(408);
      }
      if (is_parse_error(error)) return refuse(400);
      return close();
    }
    const std::size_t got = kChunk - m_parser->get().body().size;
    m_received += got;
    const std::size_t keep = m_refused ? 0 : m_route->body_limit;
    if (!m_too_large && m_received > keep) {
      m_too_large = true;
      std::string().swap(m_body);
    }
    if (!m_too_large) m_body.append(m_chunk.get(), got);
    if (m_parser->is_done()) return body_done();
    if (m_received > m_limits.drain_limit) {
      m_keep_alive = false;
      return body_done();
    }
    read_body();
  }

  void body_done() {
    m_chunk.reset();
    // A connection that waits for its next request keeps no more than that.
    m_buffer.shrink_to_fit();
    if (m_refused) return answer();
    m_stream.expires_never();
    on_worker([self = shared_from_this()] {
      auto body = self->m_too_large ? RequestBody::too_large()
                                    : RequestBody::complete(std::move(self->m_body));
      HttpResponse response;
      self->guarded(response, [&] {
        self->m_route->handler(self->m_request, response, body);
        return true;
      });
      // Logged here rather than on the I/O thread, which must never wait for
      // the log.
      self->log(response);
      self->on_strand([self, response = std::move(response)]() mutable {
        self->m_response = std::move(response);
        self->answer();
      });
    });
  }

  // Runs an endpoint's code; what it throws becomes an internal error.
  template <typename Step>
  bool guarded(HttpResponse& response, Step step) {
    std::string what;
    try {
      return step();
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    response = {};
    m_server.hooks.internal_error(response, what);
    return false;
  }

  void refuse(int status) {
    m_keep_alive = false;
    m_response = {};
    m_server.hooks.error_answer(m_response, status);
    answer();
  }

  void log(const HttpResponse& response) {
    m_logged = true;
    m_server.hooks.log(
        m_request, response,
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - m_started));
  }

  void answer() {
    m_server.finish(m_response);
    if (m_response.close_connection) m_keep_alive = false;
    if (!m_logged) log(m_response);
    const bool head_only = m_request.method == "HEAD";
    m_head = serialize_head(m_response, m_response.body.size(), m_keep_alive);
    if (head_only) m_response.body.clear();
    m_stream.expires_at(
        transfer_deadline(SteadyClock::now(), 0, m_head.size() + m_response.body.size()));
    const std::array<net::const_buffer, 2> buffers{net::buffer(m_head),
                                                   net::buffer(m_response.body)};
    net::async_write(m_stream, buffers,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->close();
                       if (!self->m_keep_alive) return self->linger();
                       self->read_header();
                     });
  }

  // Deadline for a transfer that began at `begun` and has moved `moved`
  // bytes (of `total`, when writing): the grace period plus the time the
  // bytes may take at the slowest rate allowed.
  SteadyClock::time_point transfer_deadline(SteadyClock::time_point begun, std::size_t moved,
                                            std::size_t total = 0) const {
    const auto bytes = std::max(moved, total);
    const auto rate = std::max<std::size_t>(1, m_limits.min_transfer_rate);
    return begun + m_limits.header_timeout +
           std::chrono::milliseconds(
               static_cast<std::int64_t>(bytes / rate * 1000 + bytes % rate * 1000 / rate));
  }

  void linger() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_chunk = std::unique_ptr<char[]>(new char[kChunk]);
    m_lingered = 0;
    m_stream.expires_after(kLingerTime);
    drop_rest();
  }

  void drop_rest() {
    m_stream.async_read_some(net::buffer(m_chunk.get(), kChunk),
                             [self = shared_from_this()](beast::error_code error, std::size_t n) {
                               self->m_lingered += n;
                               if (error || self->m_lingered > kLingerBytes) return self->close();
                               self->drop_rest();
                             });
  }

  void close() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
  }

  // The endpoint's own work, which may wait for the database or the disk:
  // it holds this thread only, while the other threads go on with every
  // other connection. No deadline runs meanwhile, as the delay is the
  // service's own.
  template <typename Job>
  void on_worker(Job job) {
    m_stream.expires_never();
    job();
  }

  // Back to reading and writing, still on the connection's strand.
  template <typename Job>
  void on_strand(Job job) {
    job();
  }

  HttpServer::State& m_server;
  const HttpLimits& m_limits;
  beast::tcp_stream m_stream;
  net::steady_timer m_body_timer;
  bool m_body_late = false;
  std::string m_address;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::buffer_body>> m_parser;

  HttpRequest m_request;
  const Route* m_route = nullptr;
  SteadyClock::time_point m_started;
  bool m_keep_alive = true;
  bool m_expect_continue = false;
  bool m_body_present = false;
  bool m_refused = false;  // the precheck answered; the body is only drained
  bool m_logged = false;

  std::unique_ptr<char[]> m_chunk;
  SteadyClock::time_point m_body_started;
  std::string m_body;
  std::size_t m_received = 0;
  bool m_too_large = false;
  std::size_t m_lingered = 0;

  HttpResponse m_response;
  std::string m_head;
};

// Writes the ready-made "busy" answer to a connection over the per-address
// limit, then closes it.
class BusyAnswer : public std::enable_shared_from_this<BusyAnswer> {
 public:
  BusyAnswer(tcp::socket socket, const std::string& answer)
      : m_stream(std::move(socket)), m_answer(answer) {}

  void start() {
    m_stream.expires_after(kLingerTime);
    net::async_write(m_stream, net::buffer(m_answer),
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       beast::error_code ignored;
                       self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                       if (error) return self->m_stream.close();
                       self->drop_request();
                     });
  }

 private:
  // The request the client sends meanwhile is read and dropped, so that
  // closing does not reset the connection before the client sees the answer.
  void drop_request() {
    m_stream.async_read_some(net::buffer(m_scratch),
                             [self = shared_from_this()](beast::error_code error, std::size_t n) {
                               self->m_dropped += n;
                               if (error || self->m_dropped > kLingerBytes) {
                                 return self->m_stream.close();
                               }
                               self->drop_request();
                             });
  }

  beast::tcp_stream m_stream;
  const std::string& m_answer;
  std::array<char, 4096> m_scratch{};
  std::size_t m_dropped = 0;
};

}  // namespace

void HttpServer::State::accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted) return;
    if (error) {
      // Mostly "too many open files": new connections wait in the backlog
      // until some close.
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](beast::error_code waited) {
        if (!waited) accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto remote = socket.remote_endpoint(ignored);
    auto address = remote.address().to_string();
    if (admit(address)) {
      std::make_shared<Connection>(*this, std::move(socket), std::move(address))->start();
    } else {
      std::make_shared<BusyAnswer>(std::move(socket), busy_answer)->start();
    }
    accept();
  });
}

HttpServer::HttpServer(const Router& router, HttpLimits limits, HttpHooks hooks)
    : m(std::make_unique<State>(router, limits, std::move(hooks))) {}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::bind(const std::string& host, int port) {
  beast::error_code error;
  tcp::resolver resolver(m->io);
  const auto found = resolver.resolve(
      host, std::to_string(port), tcp::resolver::numeric_service | tcp::resolver::passive, error);
  if (error || found.empty()) {
    return fail("cannot listen on " + host + ": " + (error ? error.message() : "no address"));
  }
  const auto endpoint = found.begin()->endpoint();
  auto& acceptor = m->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  // The system's largest backlog: a burst of connections waits there rather
  // than being refused.
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return fail("cannot listen on " + host + ":" + std::to_string(port) + ": " + error.message());
  }
  return static_cast<int>(acceptor.local_endpoint(error).port());
}

void HttpServer::run() {
  if (!m->acceptor.is_open()) return;
  m->accept();
  std::vector<std::thread> others;
  for (unsigned i = 1; i < std::max(1u, m->limits.threads); ++i) {
    others.emplace_back([this] { m->io.run(); });
  }
  m->running = true;
  m->io.run();
  // Requests being handled finish; their answers are not sent.
  for (auto& thread : others) thread.join();
  m->running = false;
}

void HttpServer::stop() { m->io.stop(); }

bool HttpServer::is_running() const { return m->running; }

}  // namespace pn::hosting

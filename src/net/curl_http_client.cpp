#include "net/curl_http_client.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace pn::net {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where the answer's body goes while libcurl reads it, and why it stopped
// early when it did.
struct BodyReceiver {
  const HttpRequest& request;
  std::string& body;
  std::uint64_t received = 0;
  std::string error;
};

// Hands one piece to the sink or keeps it. Answering fewer bytes than given
// makes libcurl end the transfer.
std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& receiver = *static_cast<BodyReceiver*>(target);
  const std::string_view piece(data, size * count);
  receiver.received += piece.size();
  const auto& limit = receiver.request.body_limit;
  if (limit && receiver.received > limit->bytes) {
    receiver.error = limit->error;
    return 0;
  }
  if (receiver.request.body_sink) {
    if (auto taken = receiver.request.body_sink(piece); !taken) {
      receiver.error = taken.error();
      return 0;
    }
  } else {
    receiver.body.append(piece);
  }
  return piece.size();
}

bool sends_body(const HttpRequest& request) {
  return request.body.has_value() || request.method == "POST" || request.method == "PUT" ||
         request.method == "PATCH";
}

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      same = (key[i] | 0x20) == (name[i] | 0x20);
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

CurlHttpClient::CurlHttpClient(HttpLimits limits) : m_limits(limits) {
  // libcurl's global set-up is not safe to run on several threads at once, so
  // it happens once, before the client is handed to the workers.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail("cannot start an HTTP request");
  CURL* curl = handle.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Worker threads must not get signals from name look-ups.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A server that cannot be reached, or takes the connection and then says
  // nothing, must end in an error a person sees while still waiting for it.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_limits.silence.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_limits.whole.count()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#ifdef _WIN32
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  BodyReceiver receiver{request, response.body, 0, {}};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
  if (request.body_limit) {
    // libcurl refuses an announced length beyond this before the body comes;
    // the receiver counts what arrives without one.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.body_limit->bytes));
  }

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  }
  if (sends_body(request)) {
    // libcurl reads the body during the transfer, so it must be the request's
    // own bytes (or a lasting empty string), never a temporary copy.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // libcurl would label every body as a form and hold larger ones back
    // until the server says "100 Continue"; neither is wanted.
    if (!has_header(request, "Content-Type")) {
      raw_headers = curl_slist_append(raw_headers, "Content-Type:");
    }
    raw_headers = curl_slist_append(raw_headers, "Expect:");
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && sends_body(request)) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }

  const CURLcode code = curl_easy_perform(curl);
  if (!receiver.error.empty()) return fail(receiver.error);
  if (code == CURLE_FILESIZE_EXCEEDED && request.body_limit) return fail(request.body_limit->error);
  if (code != CURLE_OK) {
    return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace pn::net

/*
 * Carries out one blocking HTTP request on WinHTTP. send() takes the URL apart, opens session,
 * connection and request in turn, sends head and body, then reads the answer piece by piece into
 * the caller's sink or the response body. The three handles are closed in reverse order on every
 * return, so requests share nothing but the limits. Transport failures and exceeded limits come
 * back as error text, while an HTTP error status is an ordinary response.
 */
#include <windows.h>
// WinHTTP after windows.h
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/winhttp_client.hpp"
#include "platform/windows/win_text.hpp"

namespace pn::net {

namespace {

using platform::win::wide;

// Must be declared in the order session, connection, request: destruction runs backwards and
// closes each handle before the one it was opened from.
struct InternetHandle {
  HINTERNET value = nullptr;
  ~InternetHandle() {
    if (value != nullptr) ::WinHttpCloseHandle(value);
  }
};

// WinHTTP's own messages live in its module, the rest in the system's table.
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    // GetModuleHandleW() adds no reference to the module, so there is nothing to release. If it
    // finds none, only the system's table is searched.
    module = ::GetModuleHandleW(L"winhttp.dll");
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  const DWORD length =
      ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    // The first call only measures and the second converts. The length is passed explicitly, so no
    // terminating zero is counted in `size`.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                          nullptr);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "HTTP request failed (WinHTTP error " + std::to_string(code) + ")";
  return text;
}

std::string last_error() { return error_text(::GetLastError()); }

bool sends_body(const HttpRequest& request) {
  return request.body.has_value() || request.method == "POST" || request.method == "PUT";
}

// WinHTTP takes its time limits as int. Longer ones are cut to 0x7FFFFFFF ms, a little under 25
// days, because a plain cast could turn them negative.
int clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<int>(std::min<long long>(ms.count(), 0x7FFFFFFF));
}

}  // namespace

WinHttpClient::WinHttpClient(HttpLimits limits) : m_limits(limits) {}

Result<HttpResponse> WinHttpClient::send(const HttpRequest& request) {
  // Taken before anything else, so connecting and waiting for the head count towards
  // m_limits.whole as well.
  const auto started = std::chrono::steady_clock::now();
  const std::wstring url = wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl() for a pointer into `url` instead of
  // a copy. `url` must therefore outlive `parts`, and the parts are not terminated, so they have
  // to be read with their lengths.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return fail("URL using bad/illegal format or missing URL");
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail("Unsupported protocol");
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // The query arrives apart from the path: "/a?b=c" comes as "/a" and "?b=c", and the request
  // needs both together.
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // No agent name: WinHTTP then sends no User-Agent header. The automatic
  // proxy setting is new in Windows 8.1; older systems take the default one.
  InternetHandle session;
  session.value = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
  if (session.value == nullptr) {
    session.value = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session.value == nullptr) return fail(last_error());
  // The silence limit covers sending and receiving. Name lookup and connecting each get the full
  // connect limit, so together they may take twice as long.
  const int silence =
      clamp_ms(std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.silence));
  ::WinHttpSetTimeouts(session.value, clamp_ms(m_limits.connect), clamp_ms(m_limits.connect),
                       silence, silence);

  InternetHandle connection;
  connection.value = ::WinHttpConnect(session.value, host.c_str(), parts.nPort, 0);
  if (connection.value == nullptr) return fail(last_error());

  InternetHandle handle;
  const std::wstring method = wide(request.method);
  handle.value =
      ::WinHttpOpenRequest(connection.value, method.c_str(), path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (handle.value == nullptr) return fail(last_error());
  // Has to be set before the request is sent. The caller then receives a 3xx answer as the
  // response itself.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(handle.value, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                     sizeof no_redirects);
  // The wait for the answer's head has a limit of its own (90 s unless set),
  // apart from the receive time-out: a server that takes the request and
  // says nothing fails after the same silence as one that pauses later, or
  // when the whole request's time is up, whichever comes first.
  DWORD head_wait = static_cast<DWORD>(std::min(silence, clamp_ms(m_limits.whole)));
  ::WinHttpSetOption(handle.value, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait,
                     sizeof head_wait);

  std::wstring headers;
  // WinHTTP expects one block of lines separated by CRLF; the length of -1 passed below makes it
  // find the end by the terminator.
  for (const auto& [name, value] : request.headers) headers += wide(name + ": " + value) + L"\r\n";
  const std::string* body = request.body ? &*request.body : nullptr;
  static const std::string kNoBody;
  if (body == nullptr && sends_body(request)) body = &kNoBody;
  const auto body_size = body != nullptr ? static_cast<DWORD>(body->size()) : 0;
  // Head and body go out in this one call, since the length of the data and the total length are
  // equal. The answer is awaited only if sending succeeded, so last_error() belongs to the call
  // that failed.
  if (!::WinHttpSendRequest(handle.value,
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L),
                            body != nullptr && !body->empty() ? const_cast<char*>(body->data())
                                                              : WINHTTP_NO_REQUEST_DATA,
                            body_size, body_size, 0) ||
      !::WinHttpReceiveResponse(handle.value, nullptr)) {
    return fail(last_error());
  }

  HttpResponse response;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!::WinHttpQueryHeaders(handle.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return fail(last_error());
  }
  response.status = static_cast<int>(status);
  // Must come before the length is read: an answer to HEAD may announce a Content-Length although
  // no body follows, and would be reported as cut short.
  if (request.method == "HEAD") return response;
  // The length the answer promised, when it gave one: a connection that ends
  // short of it is a cut answer, not a shorter one.
  std::optional<unsigned long long> promised;
  wchar_t length_text[32];
  DWORD length_size = sizeof length_text;
  if (::WinHttpQueryHeaders(handle.value, WINHTTP_QUERY_CONTENT_LENGTH,
                            WINHTTP_HEADER_NAME_BY_INDEX, length_text, &length_size,
                            WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(length_text, &end, 10);
    // An answer without a length, or with other text behind the number, leaves `promised` unset.
    // The early limit check and the final comparison are then skipped.
    if (end != length_text && *end == L'\0') promised = value;
  }
  const auto& limit = request.body_limit;
  // Refuses an answer that announces too much before any of its body is read. The check in the
  // loop covers answers that gave no length.
  if (limit && promised && *promised > limit->bytes) return fail(limit->error);
  std::uint64_t received = 0;
  std::string piece;
  while (true) {
    // The total time is checked between pieces only; a call that is already waiting is bounded by
    // the silence limit instead.
    if (std::chrono::steady_clock::now() - started > m_limits.whole) {
      return fail("Operation timed out after " + std::to_string(m_limits.whole.count()) +
                  " milliseconds");
    }
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(handle.value, &available)) return fail(last_error());
    // Zero bytes available marks the end of the body, whether complete or cut; the comparison
    // after the loop tells the two apart where it can.
    if (available == 0) break;
    piece.resize(available);
    // A read may bring fewer bytes than were available, so the count and the view use `read`, not
    // the size of `piece`.
    DWORD read = 0;
    if (!::WinHttpReadData(handle.value, piece.data(), available, &read)) {
      return fail(last_error());
    }
    if (read == 0) break;
    received += read;
    // Checked before the piece is passed on, so the sink gets no bytes beyond the limit. It may
    // already hold earlier pieces when the request fails.
    if (limit && received > limit->bytes) return fail(limit->error);
    const std::string_view got(piece.data(), read);
    if (request.body_sink) {
      // A failing sink ends the transfer with its own error. When a sink is set, response.body
      // stays empty.
      if (auto taken = request.body_sink(got); !taken) return fail(taken.error());
    } else {
      response.body.append(got);
    }
  }
  // With 1000 bytes promised and 600 received the message names 400 remaining.
  if (promised && received < *promised) {
    return fail("transfer closed with " + std::to_string(*promised - received) +
                " bytes remaining to read");
  }
  return response;
}

}  // namespace pn::net

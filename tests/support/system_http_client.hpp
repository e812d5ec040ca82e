#pragma once

// The HTTP client that the program uses on this system, for tests that send
// through it: libcurl on Linux, WinHTTP on Windows.

#ifdef _WIN32
#include "net/winhttp_client.hpp"
#else
#include "net/curl_http_client.hpp"
#endif

namespace pn::test {

#ifdef _WIN32
using SystemHttpClient = net::WinHttpClient;
#else
using SystemHttpClient = net::CurlHttpClient;
#endif

}  // namespace pn::test

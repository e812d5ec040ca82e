#pragma once

// The HTTP client of the system the program is built for.
#if defined(_WIN32)
#include "net/winhttp_client.hpp"
namespace pn::net {
using SystemHttpClient = WinHttpClient;
}
#else
#include "net/curl_http_client.hpp"
namespace pn::net {
using SystemHttpClient = CurlHttpClient;
}
#endif

#pragma once

// Scripted HTTP servers and a plain client for tests, as `httplib::…`: on
// Linux cpp-httplib itself; on Windows, where Debian's cpp-httplib cannot be
// linked (its code is in a Linux shared library), the Winsock stand-in with
// the same interface.

#ifdef _WIN32
#include "support/script_http_win.hpp"
namespace httplib = pn::test::script_http;
#else
#include <httplib.h>
#endif

#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pn::platform::win {

// UTF-8 and the system's UTF-16 text; invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);

// The system's message for an error code, in English where the system has it,
// without the trailing line break.
std::string error_text(DWORD code);
// The message for GetLastError().
std::string last_error_text();

}  // namespace pn::platform::win

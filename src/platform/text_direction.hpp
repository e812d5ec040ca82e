#pragma once

namespace pn::platform {

// Which way the language in use reads: right to left, menus and lists are
// mirrored.
enum class TextDirection { LeftToRight, RightToLeft };

}  // namespace pn::platform

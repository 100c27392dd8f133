// Texts as they may be shown on a terminal or in the log window.
#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Control characters and bytes that are not UTF-8 written as visible escapes
// ("\x0a", "\x1b", "\u202e", as the log window draws them), so that a
// crafted file name can neither drive a terminal nor hide or reorder the
// text around it. Line and paragraph separators, the bidirectional controls
// and the invisible format characters (but not the joiners) count as
// control characters; everything else, the backslash included, stays as it is.
std::string EscapeControlChars(std::string_view text);

}  // namespace kelto

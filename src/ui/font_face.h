// The face every window takes from the text of "font_name".
#pragma once

#include <string>

namespace kelto {

// "MS UI Gothic" for an empty name; a name of 32 bytes or more is cut to 31,
// never inside a character.
std::string DialogFaceName(const std::string& fontName);

}  // namespace kelto

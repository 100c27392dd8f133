// Texts of the log come from file names and file contents: anything that could
// steer the terminal-like drawing (control characters, direction overrides,
// bytes that are not UTF-8) is shown as a visible symbol instead.
#pragma once

#include <QString>
#include <string_view>

namespace kelto::ui {

// As EscapeControlChars writes it: C0 controls, DEL and bytes outside valid
// UTF-8 become "\xNN"; C1 controls, invisible format characters and line
// separators "\uXXXX". Plain ASCII escapes read the same in every font
// (control pictures often do not).
QString VisibleText(std::string_view bytes);

}  // namespace kelto::ui

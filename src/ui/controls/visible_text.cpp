#include "ui/controls/visible_text.h"

#include "app/display_text.h"

namespace kelto::ui {

// One rule for the terminal and the window: what kelto-cli escapes, the log draws escaped.
QString VisibleText(std::string_view s) {
    const std::string shown = EscapeControlChars(s);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace kelto::ui

// kelto_screenshots: pictures of the windows for a person to look at, run by
// scripts/screenshots.sh. Each case saves its PNG files into one folder.
#pragma once

#include <QString>

namespace kelto::test {

// The folder given on the command line, already made.
QString ScreenshotDir();

}  // namespace kelto::test

// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications).
#pragma once

#include <string>

namespace kelto {

struct DesktopNotice {
    std::string appName;   // the program's name as the service shows it
    std::string icon;      // an icon theme name
    std::string summary;
    std::string body;      // plain text: markup characters are escaped
    std::string desktopEntry;  // the desktop entry's name without ".desktop"; may be empty
};

// Hands `notice` to the notification service and waits at most `timeoutMs`
// for its answer. false, silently, when there is no session bus, no service
// or no answer in time. Never starts a bus of its own.
bool SendDesktopNotice(const DesktopNotice& notice, int timeoutMs = 500);

// The same on a thread of its own, so the caller never waits for the bus;
// what becomes of it is not told.
void PostDesktopNotice(const DesktopNotice& notice);

}  // namespace kelto

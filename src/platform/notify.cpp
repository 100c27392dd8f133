/*
 * Sends one desktop notification over the session bus. SessionBusAddress finds a running bus
 * without launching one, Valid and Escaped fit the texts to the bus and to markup, and
 * SendDesktopNotice opens a private connection, builds a Notify call and waits up to the timeout
 * for its reply. Connection and Message release their handles on every return path.
 * PostDesktopNotice runs the same on a detached thread.
 */
#include "platform/notify.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

namespace kelto {
namespace {

// The session bus's address: the variable, else the user's bus socket. A
// bus that would have to be launched is none: nobody is there to notify.
std::string SessionBusAddress() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a)
        return std::string(a).find("autolaunch:") == std::string::npos ? a : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st;
    // The fallback socket must already exist and be a socket; otherwise there is no bus to reach.
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    // Escaped as a bus address value wants.
    std::string out = "unix:path=";
    static const char kHex[] = "0123456789abcdef";
    // Bytes outside the plain set become percent escapes in lowercase hex: a space (0x20) becomes
    // "%20", a byte 0xC3 becomes "%c3".
    for (unsigned char c : socket) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '/' || c == '.' || c == '\\';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The body is read as markup by many services.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Bus strings must be UTF-8: anything else is replaced, byte by byte.
std::string Valid(const std::string& text) {
    // The embedded-NUL check matters because the text is handed on as a C string, which would end
    // at the first NUL.
    if (dbus_validate_utf8(text.c_str(), nullptr) && text.find('\0') == std::string::npos) return text;
    std::string out;
    for (unsigned char c : text) out += c < 0x80 && c != 0 ? static_cast<char>(c) : '?';
    return out;
}

struct Connection {
    DBusConnection* c = nullptr;
    // A private connection is closed before its last reference is dropped, as libdbus requires.
    ~Connection() {
        if (c) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
    }
};

struct Message {
    DBusMessage* m = nullptr;
    ~Message() {
        if (m) dbus_message_unref(m);
    }
};

}  // namespace

bool SendDesktopNotice(const DesktopNotice& notice, int timeoutMs) {
    const std::string address = SessionBusAddress();
    if (address.empty()) return false;
    DBusError error;
    dbus_error_init(&error);
    Connection bus;
    // A private connection: closing it leaves no shared one behind, and the
    // program is never ended when the bus goes.
    bus.c = dbus_connection_open_private(address.c_str(), &error);
    // Registering sends the bus's Hello; a failure at either step leaves the error set, so it is
    // freed before returning.
    if (!bus.c || !dbus_bus_register(bus.c, &error)) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus.c, FALSE);

    Message call;
    call.m = dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "Notify");
    if (!call.m) return false;
    // No service running is an answer, not a reason to start one.
    dbus_message_set_auto_start(call.m, FALSE);
    const std::string appName = Valid(notice.appName), icon = Valid(notice.icon), summary = Valid(notice.summary),
                      body = Escaped(Valid(notice.body)), entry = Valid(notice.desktopEntry);
    const char* pAppName = appName.c_str();
    const char* pIcon = icon.c_str();
    const char* pSummary = summary.c_str();
    const char* pBody = body.c_str();
    const char* pEntry = entry.c_str();
    // replaces 0 asks for a new notification rather than replacing one; expire -1 leaves the
    // display time to the service.
    const dbus_uint32_t replaces = 0;
    const dbus_int32_t expire = -1;

    DBusMessageIter args, actions, hints, hint, variant;
    dbus_message_iter_init_append(call.m, &args);
    // Arguments follow the order of the Notify signature: name, replaces id, icon, summary, body,
    // actions, hints, timeout.
    bool ok = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &pAppName) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &pIcon) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &pSummary) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &pBody);
    ok = ok && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
         dbus_message_iter_close_container(&args, &actions);
    ok = ok && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints);
    // The hints dictionary is always present; it holds the desktop-entry string only when one was
    // given.
    if (ok && !entry.empty()) {
        const char* key = "desktop-entry";
        ok = dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &hint) &&
             dbus_message_iter_append_basic(&hint, DBUS_TYPE_STRING, &key) &&
             dbus_message_iter_open_container(&hint, DBUS_TYPE_VARIANT, "s", &variant) &&
             dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &pEntry) &&
             dbus_message_iter_close_container(&hint, &variant) && dbus_message_iter_close_container(&hints, &hint);
    }
    ok = ok && dbus_message_iter_close_container(&args, &hints) &&
         dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
    if (!ok) return false;

    Message reply;
    reply.m = dbus_connection_send_with_reply_and_block(bus.c, call.m, timeoutMs, &error);
    if (!reply.m) {
        dbus_error_free(&error);
        return false;
    }
    return dbus_message_get_type(reply.m) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

void PostDesktopNotice(const DesktopNotice& notice) {
    // The lambda captures the notice by value, so the thread keeps its own copy after the caller's
    // is gone.
    std::thread([notice] { SendDesktopNotice(notice); }).detach();
}

}  // namespace kelto

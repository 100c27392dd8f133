// A private session bus of the test's own (dbus-daemon with a small
// configuration in a scratch folder) and a stand-in for the desktop's
// notification service on it, which keeps what it is sent. The bus's
// address is put in DBUS_SESSION_BUS_ADDRESS while the bus lives.
#pragma once

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelto::test {

// Starts a dbus-daemon on a socket in the given folder and points DBUS_SESSION_BUS_ADDRESS at it
// for the object's lifetime.
class CPrivateBus {
public:
    // `folder` is made, and holds the bus's socket and configuration.
    explicit CPrivateBus(const std::string& folder) {
        ::mkdir(folder.c_str(), 0700);
        // The previous address is kept so the destructor can restore it, or unset the variable if
        // there was none.
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_oldAddress = old;
        const std::string config = folder + "/bus.conf";
        // The daemon listens on folder/bus, authenticates with EXTERNAL, and its policy allows
        // every send, receive and name ownership.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << folder
                              << "/bus</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n";
        int out[2];
        // If the pipe fails, no daemon starts, the address stays empty and the environment is left
        // alone.
        if (::pipe(out) != 0) return;
        m_pid = ::fork();
        // Child: stdout goes to the pipe so --print-address=1 reaches the parent; if exec fails
        // the child exits with 127.
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            // Its complaints about limits a test cannot change are noise.
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            ::close(out[0]);
            ::close(out[1]);
            const std::string arg = "--config-file=" + config;
            ::execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // Reads the address up to the first newline; a daemon that never started closes the pipe
        // and leaves the address empty.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') m_address += c;
        ::close(out[0]);
        // The environment is changed only when an address was read.
        if (!m_address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }
    // Stops and reaps the daemon before restoring the old bus address.
    ~CPrivateBus() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_oldAddress) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_oldAddress->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    CPrivateBus(const CPrivateBus&) = delete;
    CPrivateBus& operator=(const CPrivateBus&) = delete;

    const std::string& Address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
    std::optional<std::string> m_oldAddress;
};

class CStandInNotifications {
public:
    struct Notice {
        std::string appName, icon, summary, body, desktopEntry;
    };

    // `answer` false: takes the calls and never answers them.
    explicit CStandInNotifications(const std::string& address, bool answer = true) : m_answer(answer) {
        DBusError error;
        dbus_error_init(&error);
        m_bus = dbus_connection_open_private(address.c_str(), &error);
        // Any failure (no connection, no registration, or the name not taken as primary owner)
        // leaves Ready() false and starts no thread. DO_NOT_QUEUE makes the request fail rather
        // than wait when another owner holds the name.
        if (!m_bus || !dbus_bus_register(m_bus, &error) ||
            dbus_bus_request_name(m_bus, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            dbus_error_free(&error);
            return;
        }
        m_ready = true;
        // The serving thread starts only once the name is owned.
        m_thread = std::thread([this] { Serve(); });
    }
    ~CStandInNotifications() {
        // Serve checks this flag on every pass, so the join waits at most about one 20 ms read.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        // The connection is closed only after the join, when no thread still uses it.
        if (m_bus) {
            dbus_connection_close(m_bus);
            dbus_connection_unref(m_bus);
        }
    }
    CStandInNotifications(const CStandInNotifications&) = delete;
    CStandInNotifications& operator=(const CStandInNotifications&) = delete;

    bool Ready() const { return m_ready; }

    std::vector<Notice> Received() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_received;
    }

    // Waits until `count` notices came, at most `ms`.
    bool WaitFor(size_t count, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // Polls every 10 ms; Received() copies under the lock, so the count is never read
            // while Serve appends.
            if (Received().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    // Reads the current argument as a string, or "" if it is of another type, and always advances
    // the iterator.
    static std::string String(DBusMessageIter& it) {
        const char* s = "";
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&it, &s);
        dbus_message_iter_next(&it);
        return s;
    }

    void Serve() {
        while (!m_stop) {
            // Waits up to 20 ms for traffic before draining the queued messages.
            dbus_connection_read_write(m_bus, 20);
            while (DBusMessage* m = dbus_connection_pop_message(m_bus)) {
                // Anything other than a Notify call, such as the bus's own messages, is dropped
                // unread.
                if (dbus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) Take(m);
                dbus_message_unref(m);
            }
        }
    }

    // Notify(app_name s, replaces_id u, app_icon s, summary s, body s, actions as, hints a{sv}, expire i)
    void Take(DBusMessage* m) {
        Notice n;
        DBusMessageIter it;
        // Fields are parsed only when the signature matches Notify exactly; any other call is
        // still recorded, under a marker summary.
        if (dbus_message_iter_init(m, &it) && std::string(dbus_message_get_signature(m)) == "susssasa{sv}i") {
            n.appName = String(it);
            dbus_message_iter_next(&it);  // replaces_id
            n.icon = String(it);
            n.summary = String(it);
            n.body = String(it);
            dbus_message_iter_next(&it);  // actions
            DBusMessageIter hints, entry, value;
            // Walks the hints dictionary; each entry holds a string key and a variant whose
            // contents are reached by a further recurse.
            dbus_message_iter_recurse(&it, &hints);
            while (dbus_message_iter_get_arg_type(&hints) == DBUS_TYPE_DICT_ENTRY) {
                dbus_message_iter_recurse(&hints, &entry);
                const std::string key = String(entry);
                dbus_message_iter_recurse(&entry, &value);
                // Only the "desktop-entry" hint is kept.
                if (key == "desktop-entry") n.desktopEntry = String(value);
                dbus_message_iter_next(&hints);
            }
        } else {
            n.summary = "(a call of another signature)";
        }
        dbus_uint32_t id;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_received.push_back(n);
            // The id is the count after the push, so the first notice gets 1 and the second 2.
            id = static_cast<dbus_uint32_t>(m_received.size());
        }
        // When answering is off the Notify call never gets a reply, so the caller has to give up
        // on its own.
        if (!m_answer) return;
        DBusMessage* reply = dbus_message_new_method_return(m);
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        dbus_connection_send(m_bus, reply, nullptr);
        dbus_connection_flush(m_bus);
        dbus_message_unref(reply);
    }

    DBusConnection* m_bus = nullptr;
    bool m_answer;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<Notice> m_received;
};

}  // namespace kelto::test

#pragma once

// A named auto-reset event that only processes of this user can set: the stand-in for a
// session-local Windows event whose DACL admits only this user (and the system).
//
// The owner holds a lock file and listens on a Unix socket, both named after the event, in a
// folder that only this user may enter ($XDG_RUNTIME_DIR/vantorel; else <temp>/vantorel-<uid>, or,
// when another user took that name first, the folder "vantorel" in the user's state folder).
// Setting the event is one connection to that socket. Its address goes through the folder's
// descriptor ("/proc/self/fd/<n>/<escaped name>.sock"): the folder's path in a long home leaves
// a socket address too little room. Connections that arrive before the owner looks are taken
// together, so sets in between coalesce as they do on an auto-reset event.
// The lock, not the socket, tells whether a name is in use: it dies with its process, so a
// socket file left by a crash is recognised as stale and replaced, and nobody has to connect to
// find out (a probe would look like a set).
//
// One thread uses an owner object; set() may be called from any thread or process.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PrivateNamedEvent
{
public:
    PrivateNamedEvent() = default;
    ~PrivateNamedEvent();
    PrivateNamedEvent(const PrivateNamedEvent&) = delete;
    PrivateNamedEvent& operator=(const PrivateNamedEvent&) = delete;

    // Creates the event; it must not exist yet. 0 on success, EEXIST when a live owner holds the
    // name (in this process or another), EACCES when the folder is not private to this user,
    // ENAMETOOLONG for a name the socket address cannot hold (one of about 80 bytes, escaped, can
    // be; the folder's length does not count), else the errno of the failed call.
    int create(std::string_view name);

    // Readable whenever a set is waiting; -1 when not created.
    int descriptor() const { return listenFd_; }

    // Takes every waiting set. True when at least one came from a process of this user;
    // connections of other users (only the superuser can make them) are dropped unanswered.
    bool takeSets();

    void close();

    // Sets the event of that name. 0 on success (also when earlier sets are still waiting),
    // ENOENT or ECONNREFUSED when no one owns it, EACCES when the folder or the owner is not
    // this user's, else the errno of the failed call.
    static int set(std::string_view name);

    // The folder the events live in, created when missing; empty when it cannot be had privately.
    static std::string folder();

private:
    // Where the events may live, in order of preference.
    static std::vector<std::string> folders();
    static int setIn(const std::string& folder, std::string_view name);

    int lockFd_ = -1;
    int listenFd_ = -1;
    std::string socketPath_;
    unsigned long socketInode_ = 0;
};

} // namespace platform

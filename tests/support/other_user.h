#pragma once

// Another user of the machine, for tests of what a stranger can do to objects in shared folders:
// plant() runs in a child process that has become the user "nobody" (when the test runs as
// root; otherwise it stays this user), and what it opened stays open until end() or the
// object's end. plant() may only make system calls (the child of a threaded process).

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline constexpr uid_t kOtherUser = 65534; // nobody

class OtherUser
{
public:
    explicit OtherUser(const std::function<void()>& plant)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            if (::getuid() == 0 && (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0))
                ::_exit(2);
            plant();
            const char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(3);
            char ignored;
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        planted_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherUser() { end(); }

    bool planted() const { return planted_; }
    void end()
    {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool planted_ = false;
};

} // namespace testsupport

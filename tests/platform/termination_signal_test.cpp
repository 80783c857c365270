// The system's requests to end the program become a readable descriptor, except where whoever
// started the program chose to ignore one: `nohup` ignores the terminal going away, a shell
// ignores Ctrl+C for a job it started in the background. Each case runs in a child process,
// since the handlers are the process's.

#include "platform/termination_signal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <signal.h>

namespace {

bool isIgnored(int signal)
{
    struct sigaction action {};
    return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

bool readable(int descriptor)
{
    pollfd watch{descriptor, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 1;
}

TEST(TerminationSignalDeathTest, ARequestWhoseSignalWasIgnoredAtStartStaysIgnored)
{
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            const int descriptor = platform::terminationRequestDescriptor();
            if (descriptor < 0)
                std::_Exit(1);
            if (!isIgnored(SIGHUP) || isIgnored(SIGTERM) || isIgnored(SIGINT))
                std::_Exit(2);
            std::raise(SIGHUP);
            if (readable(descriptor))
                std::_Exit(3);
            std::raise(SIGTERM);
            if (!readable(descriptor) || platform::takeTerminationRequest() != SIGTERM)
                std::_Exit(4);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalDeathTest, AToolKeepsAnIgnoredSignalIgnoredToo)
{
    EXPECT_EXIT(
        {
            std::signal(SIGINT, SIG_IGN);
            if (!platform::onTerminationSignal([](int) { std::_Exit(7); }))
                std::_Exit(1);
            if (!isIgnored(SIGINT))
                std::_Exit(2);
            std::raise(SIGINT);
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

} // namespace

// Running a call on another object's thread and waiting for it: the caller sees what the call
// wrote and goes on using its own stack at once (the case the thread sanitizer build checks),
// a receiver of the caller's own thread runs the call at once instead of waiting on itself, and
// a call that cannot run ends the wait with false.

#include "support/run_on_thread.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// Writes over the stack below its caller's frame, where a finished call's hand-over lay.
[[gnu::noinline]] void overwriteTheStackBelow()
{
    char scratch[8192];
    volatile char* const bytes = scratch; // through a pointer, so that every write is checked
    for (std::size_t i = 0; i < sizeof scratch; i += sizeof(void*))
        bytes[i] = 1;
}

TEST(RunOnThreadOf, RunsOnTheReceiversThreadAndReturnsOnceItHasRun)
{
    QThread* const callersThread = QThread::currentThread();
    QThread worker;
    worker.start();
    QObject receiver;
    receiver.moveToThread(&worker);
    for (int round = 1; round <= 3; ++round) {
        std::vector<int> written;
        QThread* ranOn = nullptr;
        EXPECT_TRUE(testsupport::runOnThreadOf(&receiver, [&] {
            ranOn = QThread::currentThread();
            written.assign(1000, round);
        }));
        overwriteTheStackBelow();
        EXPECT_EQ(ranOn, &worker);
        EXPECT_EQ(written, std::vector<int>(1000, round));
    }
    EXPECT_TRUE(testsupport::runOnThreadOf(&receiver, [&] { receiver.moveToThread(callersThread); }));
    worker.quit();
    worker.wait();
}

TEST(RunOnThreadOf, OnTheReceiversOwnThreadTheCallRunsAtOnce)
{
    QObject receiver;
    bool ran = false;
    EXPECT_TRUE(testsupport::runOnThreadOf(&receiver, [&ran] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(RunOnThreadOf, ACallWithoutAReceiverEndsTheWaitWithFalse)
{
    bool ran = false;
    EXPECT_FALSE(testsupport::runOnThreadOf(nullptr, [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
}

} // namespace

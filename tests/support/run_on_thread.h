#pragma once

// Waiting on the test's thread for a call run on another object's thread, through the program's
// queued hand-over so that ThreadSanitizer follows it.

#include "app/core/queued_call.h"

#include <QObject>
#include <QThread>

#include <future>
#include <utility>

namespace testsupport {

// Runs call on receiver's thread, whose event loop must be running, and waits for it; on that
// thread itself, runs it at once (its queue would never come round to it). False when it did not
// run: Qt refused it, or the receiver's queue dropped it.
//
// Not Qt::BlockingQueuedConnection: Qt keeps that call's argument array in the caller's frame and
// reads it once more after the call has ended, where no announcement can follow, so the tool saw
// the released caller's next use of its stack race with that read. The call carries a promise of
// its own instead, kept once it has run and broken if it is dropped.
template <typename Call>
bool runOnThreadOf(QObject* receiver, Call call)
{
    if (receiver != nullptr && receiver->thread() == QThread::currentThread()) {
        call();
        return true;
    }
    std::promise<bool> ran;
    std::future<bool> result = ran.get_future();
    vantorel::postToThreadOf(receiver, [call = std::move(call), ran = std::move(ran)]() mutable {
        call();
        ran.set_value(true);
    });
    try {
        return result.get();
    } catch (const std::future_error&) {
        return false; // the promise was broken: the call was destroyed without running
    }
}

} // namespace testsupport

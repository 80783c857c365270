#pragma once

// Handing work to another object's thread through its event queue, in a way ThreadSanitizer can
// follow. Qt orders a posted call before its run with a lock inside Qt, which the tool does not
// see (Qt is not built for it): the call's own copy, made in the caller's thread, would then be
// reported as racing with its run, and with it everything the caller wrote before posting. Under
// the sanitizer the call announces itself once it stands where it will run (its last move, before
// Qt posts it) and its run, and its end, take that announcement up; in every other build the
// announcements are empty and this is QMetaObject::invokeMethod. A blocking call also hands back
// what it wrote to the caller.

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace vantorel {
namespace detail {

inline void announceHandOver([[maybe_unused]] const void* where)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(where));
#endif
}

inline void takeHandOver([[maybe_unused]] const void* where)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(where));
#endif
}

template <typename Call>
class QueuedHandOver
{
public:
    explicit QueuedHandOver(Call call)
        : call_(std::move(call))
    {
        announceHandOver(this);
    }
    QueuedHandOver(QueuedHandOver&& other)
        : call_((takeHandOver(&other), std::move(other.call_)))
    {
        announceHandOver(this);
    }
    QueuedHandOver(const QueuedHandOver& other)
        : call_((takeHandOver(&other), other.call_))
    {
        announceHandOver(this);
    }
    QueuedHandOver& operator=(const QueuedHandOver&) = delete;
    QueuedHandOver& operator=(QueuedHandOver&&) = delete;
    ~QueuedHandOver() { takeHandOver(this); } // also when the call never runs

    void operator()()
    {
        takeHandOver(this);
        call_();
    }

private:
    Call call_;
};

} // namespace detail

// Posts call to run on receiver's thread (Qt::QueuedConnection). False when Qt refused it.
template <typename Call>
bool postToThreadOf(QObject* receiver, Call call)
{
    return QMetaObject::invokeMethod(receiver, detail::QueuedHandOver<Call>(std::move(call)), Qt::QueuedConnection);
}

// Runs call on receiver's thread (another one) and waits for it (Qt::BlockingQueuedConnection).
template <typename Call>
bool runOnThreadOf(QObject* receiver, Call call)
{
    const char finished = 0; // its address names this run to the tool
    auto run = [&finished, call = std::move(call)]() mutable {
        call();
        detail::announceHandOver(&finished);
    };
    const bool ran =
        QMetaObject::invokeMethod(receiver, detail::QueuedHandOver<decltype(run)>(std::move(run)),
                                  Qt::BlockingQueuedConnection);
    detail::takeHandOver(&finished);
    return ran;
}

} // namespace vantorel

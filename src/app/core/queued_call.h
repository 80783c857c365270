#pragma once

// Handing work to another object's thread through its event queue, in a way ThreadSanitizer can
// follow. Qt orders a posted call before its run with a lock inside Qt, which the tool does not
// see (Qt is not built for it): the call's own copy, made in the caller's thread, would then be
// reported as racing with its run, and with it everything the caller wrote before posting. Under
// the sanitizer the call announces itself once it stands where it will run (its last move, before
// Qt posts it) and again once it has run; its run, and its end (in whichever thread Qt lets go of
// it last), take that announcement up. In every other build the announcements are empty and this
// is QMetaObject::invokeMethod.

#include <QMetaObject>
#include <QObject>
#include <QThread>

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
        announceHandOver(this);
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

} // namespace vantorel

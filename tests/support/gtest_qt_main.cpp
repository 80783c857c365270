// GoogleTest entry point with a Qt application object, so code under test can use timers,
// QSettings and queued signals. VANTOREL_TEST_GUI selects QApplication for widget tests.
#include "refused_port.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QUrl>

#include <cstdlib>

#ifdef VANTOREL_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(__SANITIZE_THREAD__)
#include <cstdarg>

#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs in this process's
// memory, on the calling thread's sanitizer state, until it execs. ThreadSanitizer does not model
// that; what the child does there corrupts its state for the rest of the process (false races,
// "multi-threaded fork" deaths, internal CHECK failures). Under ThreadSanitizer such a clone is
// made a fork, which it does model; the child still only runs the given function and exits.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list extra;
    va_start(extra, arg);
    pid_t* parentTid = va_arg(extra, pid_t*);
    void* tls = va_arg(extra, void*);
    pid_t* childTid = va_arg(extra, pid_t*);
    va_end(extra);
    constexpr int kSharedChild = CLONE_VM | CLONE_VFORK;
    if ((flags & kSharedChild) == kSharedChild && (flags & CLONE_THREAD) == 0) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(fn(arg));
        if (child < 0)
            return -1;
        if ((flags & CLONE_PIDFD) != 0) {
            const long pidfd = ::syscall(SYS_pidfd_open, child, 0);
            if (pidfd < 0)
                return -1; // the child runs on and is reaped as any other
            *reinterpret_cast<int*>(parentTid) = static_cast<int>(pidfd);
        }
        return child;
    }
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

namespace {

// Settings, crash folders and locks a test writes land in a home of this run's own, never the
// user's, and test binaries running side by side never share a settings file. Children (death
// tests, probes, stand-ins) inherit it; the binary that made it removes it.
class TestHome
{
public:
    TestHome()
    {
        const QByteArray inherited = qgetenv(kVariable);
        if (!inherited.isEmpty()) {
            path_ = QString::fromLocal8Bit(inherited);
            return;
        }
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/vantorel-test-home-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        path_ = QString::fromLocal8Bit(pattern);
        owned_ = true;
        qputenv(kVariable, pattern);
        qputenv("HOME", pattern);
        qputenv("XDG_CONFIG_HOME", pattern + "/config");
        qputenv("XDG_DATA_HOME", pattern + "/data");
        qputenv("XDG_CACHE_HOME", pattern + "/cache");
        qputenv("XDG_STATE_HOME", pattern + "/state");
    }
    ~TestHome()
    {
        if (owned_)
            QDir(path_).removeRecursively();
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

private:
    static constexpr const char* kVariable = "VANTOREL_TEST_HOME";
    QString path_;
    bool owned_ = false;
};

} // namespace

// Weak: only test binaries that link the default service address have it to set.
void setDefaultServiceBaseUrlForTesting(const QUrl& url) __attribute__((weak));

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs at build time, where a GUI application may find no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Death tests re-run this binary; the thread-safe style keeps them away from Qt's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TestHome home;
    TestApplication app(argc, argv);
    // No test looks up or reaches the maker's service: scheduled checks meet a refused port.
    if (setDefaultServiceBaseUrlForTesting != nullptr)
        setDefaultServiceBaseUrlForTesting(
            QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(testsupport::refusedLoopbackPort())));
    return RUN_ALL_TESTS();
}

// The HID change watcher over the device-notification layer. Times are lower bounds taken from
// before their cause (a timer may fire late on a loaded machine, never much early).

#include "app/core/logger.h"
#include "runtime/device/device_change_watcher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

namespace {

using namespace platform;

constexpr int kQuietMs = 1300; // longer than the debounce

// Reports one HID interface arrival to the registered windows. It takes no arguments, so it can
// also serve as the body of a thread.
void hidArrival()
{
    notifyDeviceInterfaceChange(kDbtDeviceArrival, kGuidDevInterfaceHid, u"\\\\?\\HID#VID_1234&PID_0001#1");
}

// Takes up to 1000 entries off the log and returns the warnings among them. The rest are
// discarded, so a second call sees only what was logged in between.
QStringList warnings()
{
    QStringList lines;
    for (const LogEntry& entry : Logger::instance().drain(1000).entries) {
        if (entry.level == kLogWarning)
            lines << entry.message;
    }
    return lines;
}

} // namespace

class DeviceChangeWatcherTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function; draining the log here keeps one test's warnings
    // out of the next one's checks.
    void init() { warnings(); }

    void burstGivesOneSignalOneSecondAfterItsLastMessage()
    {
        DeviceChangeWatcher watcher;
        QSignalSpy spy(&watcher, &DeviceChangeWatcher::devicesChanged);
        // The messages come 600 ms apart with the event loop held, so a timer counted from the first
        // message is overdue before the last arrives, and no stall can let a timer fire in between.
        hidArrival();
        QThread::msleep(600);
        notifyDeviceInterfaceChange(kDbtDeviceRemoveComplete, kGuidDevInterfaceHid, u"");
        QThread::msleep(600);
        QElapsedTimer sinceLast;
        sinceLast.start(); // before the last message: a stall only lengthens what is measured
        hidArrival();

        // The event loop runs again from here, so the debounce timer can fire now at the earliest.
        QVERIFY(spy.wait(10000));
        // A timer counted from the first message would already be overdue and fire at about 0 ms;
        // one counted from the second would fire about 400 ms after the last. Both fail this
        // bound, which leaves 100 ms of slack below the full second.
        QVERIFY2(sinceLast.elapsed() >= 900, qPrintable(QString::number(sinceLast.elapsed())));
        QTest::qWait(kQuietMs);
        QCOMPARE(spy.count(), 1);
        QVERIFY(warnings().isEmpty());
    }

    void otherEventsAndDeviceTypesNeverStartTheTimer()
    {
        DeviceChangeWatcher watcher;
        QSignalSpy spy(&watcher, &DeviceChangeWatcher::devicesChanged);
        // The window handle is needed to send messages straight to the watcher's window procedure
        // further down.
        const auto windows = messageWindows();
        QCOMPARE(windows.size(), std::size_t{1});

        broadcastDeviceChange(kDbtDevNodesChanged, std::nullopt);
        broadcastDeviceChange(kDbtDeviceArrival, std::nullopt);
        broadcastDeviceChange(kDbtDeviceArrival, kDbtDevTypeVolume);
        broadcastDeviceChange(kDbtDeviceRemoveComplete, kDbtDevTypeVolume);
        // This and the next call each get one thing wrong: first the event with the right
        // interface class, then the class with a valid event. Both conditions must hold for the
        // timer to start.
        notifyDeviceInterfaceChange(0x8006 /* custom event */, kGuidDevInterfaceHid, u"");
        notifyDeviceInterfaceChange(kDbtDeviceArrival, Guid{0x12345678, 1, 2, {3}}, u"not HID");
        // A device change message is answered with 1 even when it starts nothing, while an
        // unrelated message gives 0.
        QCOMPARE(sendWindowMessage(windows.front(), kWmDeviceChange, kDbtDevNodesChanged, 0), intptr_t{1});
        QCOMPARE(sendWindowMessage(windows.front(), 0x0400, 0, 0), intptr_t{0}); // not a device change

        QTest::qWait(kQuietMs);
        QCOMPARE(spy.count(), 0);

        // A matching event at the end shows that the watcher was working all along, so the silence
        // before it came from filtering.
        broadcastDeviceChange(kDbtDeviceArrival, kDbtDevTypeDeviceInterface);
        QVERIFY(spy.wait(10000));
    }

    void destroyingTheWatcherWhileTheTimerRunsEmitsNothing()
    {
        auto watcher = std::make_unique<DeviceChangeWatcher>();
        QSignalSpy spy(watcher.get(), &DeviceChangeWatcher::devicesChanged);
        hidArrival();
        // Destroyed with the debounce still running. The window and its registration must both be
        // gone, so the second arrival has no receiver and the pending signal is never emitted.
        watcher.reset();
        QVERIFY(messageWindows().empty());
        QCOMPARE(deviceNotificationCount(), 0);
        hidArrival();
        QTest::qWait(kQuietMs);
        QCOMPARE(spy.count(), 0);
    }

    void aSecondWatcherRegistersItsOwnWindow()
    {
        DeviceChangeWatcher first;
        DeviceChangeWatcher second;
        QCOMPARE(messageWindows().size(), std::size_t{2});
        QCOMPARE(deviceNotificationCount(), 2);
        // The first watcher has already registered the window class, so the second registration
        // finds it in place and must carry on without a warning.
        QVERIFY2(warnings().isEmpty(), "the class that already exists is not an error");

        QSignalSpy firstSpy(&first, &DeviceChangeWatcher::devicesChanged);
        QSignalSpy secondSpy(&second, &DeviceChangeWatcher::devicesChanged);
        hidArrival();
        QVERIFY(firstSpy.wait(10000));
        // Both timers were started by the same arrival and may fire in either order. The second
        // signal may have come during the wait above, so its count is polled instead of waiting
        // for a new signal.
        QTRY_COMPARE_WITH_TIMEOUT(secondSpy.count(), 1, 10000);
    }

    void changesReportedOnAnotherThreadArriveOnTheWatchersThread()
    {
        DeviceChangeWatcher watcher;
        QThread* signalled = nullptr;
        connect(&watcher, &DeviceChangeWatcher::devicesChanged, &watcher,
                [&signalled] { signalled = QThread::currentThread(); });
        QSignalSpy spy(&watcher, &DeviceChangeWatcher::devicesChanged);
        std::thread feeder(hidArrival);
        // The reporting thread has ended before the event loop runs, so delivery cannot depend on
        // that thread still being alive.
        feeder.join();
        QVERIFY(spy.wait(10000));
        QCOMPARE(signalled, QThread::currentThread());
    }

    void failedRegistrationsAreLoggedAndLeaveTheWatcherSilent()
    {
        // Each injected failure hits the next call of its kind, so it is set just before the
        // watcher it is meant for is built. Its number comes back in the log text.
        failNextNotificationCall(NotificationCall::RegisterClass, 5);
        DeviceChangeWatcher noClass;
        failNextNotificationCall(NotificationCall::CreateWindow, 8);
        DeviceChangeWatcher noWindow;
        failNextNotificationCall(NotificationCall::RegisterNotification, 13);
        DeviceChangeWatcher noRegistration;

        QCOMPARE(warnings(),
                 QStringList({"Device change notifications are unavailable: window class registration failed (5).",
                              "Device change notifications are unavailable: window creation failed (8).",
                              "Device change notifications are unavailable: registration failed (13)."}));
        // The third watcher had got as far as creating its window, so it has something to undo
        // when registration fails.
        QVERIFY2(messageWindows().empty(), "the window without a registration was destroyed");

        QSignalSpy a(&noClass, &DeviceChangeWatcher::devicesChanged);
        QSignalSpy b(&noWindow, &DeviceChangeWatcher::devicesChanged);
        QSignalSpy c(&noRegistration, &DeviceChangeWatcher::devicesChanged);
        hidArrival();
        broadcastDeviceChange(kDbtDeviceArrival, kDbtDevTypeDeviceInterface);
        QTest::qWait(kQuietMs);
        QCOMPARE(a.count() + b.count() + c.count(), 0);
    }
};

// Runs the tests under a QCoreApplication: the timers and spies need an event loop, but no GUI.
QTEST_GUILESS_MAIN(DeviceChangeWatcherTest)
#include "device_change_watcher_qtest.moc"

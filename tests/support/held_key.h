#pragma once

// A key held down as a keyboard sends it: the press, a pause before the keyboard repeats, then a
// release and a press marked auto-repeat at the keyboard's rate, up to the key's real release.
// Real time passes between them, so the timers a widget starts for a held key run as they would.

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace testsupport {

class HeldKey
{
public:
    // The shortest delay a desktop offers before a key repeats, and a common rate (30 a second).
    static constexpr int kRepeatDelayMs = 250;
    static constexpr int kRepeatIntervalMs = 33;

    HeldKey(QWidget* target, Qt::Key key)
        : target_(target)
        , key_(key)
    {
    }

    // The press, and the pause until the first repeat.
    void press()
    {
        QTest::keyPress(target_.data(), key_);
        QTest::qWait(kRepeatDelayMs);
    }

    // The keyboard's repeats for about ms.
    void repeatFor(int ms)
    {
        for (int waited = 0; waited < ms && !target_.isNull(); waited += kRepeatIntervalMs) {
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
            QTest::qWait(kRepeatIntervalMs);
        }
    }

    // Still down, with no repeats: some keyboards stop repeating while another key is touched.
    static void holdFor(int ms) { QTest::qWait(ms); }

    void release()
    {
        if (!target_.isNull())
            QTest::keyRelease(target_.data(), key_);
    }

private:
    void send(QEvent::Type type, bool autoRepeat)
    {
        QKeyEvent event(type, key_, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target_.data(), &event);
    }

    QPointer<QWidget> target_;
    Qt::Key key_;
};

} // namespace testsupport

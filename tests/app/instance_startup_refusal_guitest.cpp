/*
 * Checks what the user and the log are told when a start is refused. The first test fixes the
 * sentence for each refusal reason; the second relies on those sentences and checks the message
 * box and the log entry that carry them. A callback receives the prepared box and inspects it, so
 * no click is needed.
 */
#include "app/instance_startup_refusal.h"

#include "support/log_fixture.h"

#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

using vantorel::utils::SingleInstance;

TEST(InstanceStartupRefusal, EachReasonHasItsSentenceAndTheLockPathIsNamed)
{
    struct Case
    {
        SingleInstance::RefusalReason reason;
        QString text;
    };
    // Expected for two reasons: a refusal that gives None falls back to the lock sentence.
    const QString lockText = QStringLiteral(
        "Vantorel could not open its instance lock in /home/u/.local/share/Vantorel/state/instance.lock. Check that "
        "this folder exists and is writable.");
    const Case cases[] = {
        {SingleInstance::RefusalReason::PrimaryBusy,
         QStringLiteral("Vantorel is closing, for example to install an update.")},
        {SingleInstance::RefusalReason::OtherSession,
         QStringLiteral("Vantorel is already running in another Windows session of this user. Use it there, or close "
                        "it there before starting Vantorel here.")},
        {SingleInstance::RefusalReason::NoAnswer,
         QStringLiteral("Vantorel is still running or closing. Try again in a moment.")},
        {SingleInstance::RefusalReason::LockUnavailable, lockText},
        {SingleInstance::RefusalReason::None, lockText},
    };
    for (const Case& c : cases) {
        // Each result carries the path, but only the lock sentence may show it; the exact
        // comparison catches it anywhere else.
        const SingleInstance::AcquireResult result{SingleInstance::Outcome::Refused, c.reason,
                                                   QStringLiteral("/home/u/.local/share/Vantorel/state/instance.lock")};
        EXPECT_EQ(instanceStartupRefusalText(result), c.text) << static_cast<int>(c.reason);
    }
}

TEST(InstanceStartupRefusal, LogsTheReasonAndShowsASelectableWarningWithoutParent)
{
    // Entries from earlier tests would upset the count of one below.
    resetLogger();
    const SingleInstance::AcquireResult result{SingleInstance::Outcome::Refused,
                                               SingleInstance::RefusalReason::PrimaryBusy, QString()};
    int shown = 0;
    showInstanceStartupRefusal(result, [&](QMessageBox& box) {
        ++shown;
        EXPECT_EQ(box.icon(), QMessageBox::Warning);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Vantorel"));
        EXPECT_EQ(box.text(), instanceStartupRefusalText(result));
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box.parentWidget(), nullptr);
        EXPECT_EQ(box.textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    });
    // Without this count, a callback that was never called would skip its checks unnoticed.
    EXPECT_EQ(shown, 1);

    const QList<LogEntry> entries = Logger::instance().drain(10).entries;
    // Stops the test here if the list is empty, since the first entry is read next.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, kLogWarning);
    EXPECT_EQ(entries[0].message, QStringLiteral("Startup refused: Vantorel is closing, for example to install an update."));
}

} // namespace

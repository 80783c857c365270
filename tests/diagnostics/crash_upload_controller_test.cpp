// What the user hears of each crash report's state, and when the retry timer fires.

#include "diagnostics/crash_upload_controller.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using State = TelemetryService::CrashReportState;

// The same report id goes into each state built here, so two calls describe one report and a
// second report needs its id changed by hand. The default wait reason is not the credentials one,
// which the start-up test treats differently.
State state(int32_t status, int32_t waitReason = TelemetryService::CrashUploadsDisabled)
{
    State s;
    s.reportId = QStringLiteral("0f8c1c9e-3c1a-4d3e-9f00-1b2c3d4e5f60");
    s.status = status;
    s.waitReason = waitReason;
    return s;
}

TEST(CrashUploadController, EachStateIsAnnouncedOnceAsItsStatusAsks)
{
    const struct
    {
        const char* name;
        int32_t status;
        int messages;
        int toasts;
        int timeoutMs;
        const char* text;
    } cases[] = {
        {"waiting", TelemetryService::Waiting, 1, 1, 8000, nullptr},
        {"uploaded", TelemetryService::Uploaded, 1, 1, 6000, "Crash report uploaded successfully."},
        {"rejected", TelemetryService::Rejected, 1, 1, 8000,
         "The server rejected this crash report. Its local copy is retained for support."},
        {"storage", TelemetryService::WaitingForStorage, 1, 0, 8000,
         "Crash report processing is waiting for local storage. Vantorel will retry automatically."},
        {"submitted", TelemetryService::Submitted, 0, 0, 0, nullptr},
        {"ready", TelemetryService::ReadyToSubmit, 0, 0, 0, nullptr},
    };
    // A new controller for each case keeps one case's announcement from silencing the next, since
    // all of them share a report id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashUploadController controller;
        QSignalSpy messages(&controller, &CrashUploadController::statusMessageRequested);
        QSignalSpy toasts(&controller, &CrashUploadController::toastRequested);
        controller.handleCrashReportStateChanged(state(c.status));
        // Repeating the identical state must add nothing: "waiting" still counts 1 message and 1
        // toast, not 2.
        controller.handleCrashReportStateChanged(state(c.status));
        // An assertion rather than an expectation, because the lines below index the first message
        // and need it to exist.
        ASSERT_EQ(messages.count(), c.messages);
        EXPECT_EQ(toasts.count(), c.toasts);
        if (c.messages > 0) {
            EXPECT_EQ(messages[0][1].toInt(), c.timeoutMs);
        }
        // A null text means that the wording is not checked. The cases without a message have a
        // null text too, so the index never reaches into an empty spy.
        if (c.text) {
            EXPECT_EQ(messages[0][0].toString(), QString::fromUtf8(c.text));
        }
    }
}

TEST(CrashUploadController, StartUpValidationHoldsBackOnlyTheCredentialsNotice)
{
    CrashUploadController controller;
    QSignalSpy toasts(&controller, &CrashUploadController::toastRequested);
    controller.setStartupValidationPending(true);
    // The notice is held, not dropped: no toast while validation is pending, one when it ends, and
    // no second one when the end is reported again.
    controller.handleCrashReportStateChanged(state(TelemetryService::Waiting,
                                                   TelemetryService::OnlineCredentialsUnavailable));
    EXPECT_EQ(toasts.count(), 0);
    controller.setStartupValidationPending(false);
    EXPECT_EQ(toasts.count(), 1);
    controller.setStartupValidationPending(false);
    EXPECT_EQ(toasts.count(), 1);

    State other = state(TelemetryService::Waiting);
    // Another id makes this a second report; with the first id it could be taken for a state
    // already announced.
    other.reportId = QStringLiteral("1f8c1c9e-3c1a-4d3e-9f00-1b2c3d4e5f60");
    controller.setStartupValidationPending(true);
    // Validation is pending again, yet the toast count goes from 1 to 2 at once, because uploads
    // being disabled has nothing to do with credentials.
    controller.handleCrashReportStateChanged(other);
    EXPECT_EQ(toasts.count(), 2);
}

TEST(CrashUploadController, TheRetryTimerFollowsTheDueTimeUpToThirtySeconds)
{
    CrashUploadController controller;
    const QTimer& timer = controller.retryTimer();
    // A coarse timer may report up to 5 % more than it was armed for.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Due in 5 s, the timer may show 5000 ms plus 5 %, which is 5250. The lower bound of 3000
    // leaves about two seconds for a slow run.
    controller.handleRetryWorkChanged(true, now.addSecs(5));
    EXPECT_TRUE(timer.isActive());
    EXPECT_GT(timer.remainingTime(), 3000);
    EXPECT_LE(timer.remainingTime(), 5250);
    controller.handleRetryWorkChanged(true, now.addSecs(120));
    EXPECT_LE(timer.remainingTime(), 5250); // a timer that fires sooner is left alone
    // An earlier due time does replace the running timer: 1000 ms plus 5 % is 1050.
    controller.handleRetryWorkChanged(true, now.addSecs(1));
    EXPECT_LE(timer.remainingTime(), 1050);
    // Stopping here also clears the way for the next step, where a timer still due in 1 s would be
    // left alone and hide the cap.
    controller.handleRetryWorkChanged(false, QDateTime());
    EXPECT_FALSE(timer.isActive());
    // Due in 120 s but capped at 30 s: 30000 ms plus 5 % is 31500.
    controller.handleRetryWorkChanged(true, now.addSecs(120));
    EXPECT_GT(timer.remainingTime(), 25000);
    EXPECT_LE(timer.remainingTime(), 31500);
    // A due time in the past counts as due now, so the 30 s timer gives way to one that fires
    // almost at once.
    controller.handleRetryWorkChanged(true, now.addSecs(-10));
    EXPECT_LE(timer.remainingTime(), 2);

    // The spy can be attached after arming because the timer needs an event loop to fire, and none
    // runs before the wait below.
    QSignalSpy requests(&controller, &CrashUploadController::dispatchPendingCrashReportsRequested);
    EXPECT_TRUE(requests.wait(5000));
    EXPECT_TRUE(timer.isActive()); // re-armed from the same due time
}

} // namespace

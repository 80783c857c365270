/*
 * Checks the texts and tooltips that a presenter writes into five labels from one SupportDetails
 * value. Each test changes fields of that value and calls update() again, so a later update must
 * also replace what an earlier one wrote. The fixture fixes the process time zone, because the
 * expected times are local.
 */
#include "ui/diagnostics/diagnostics_details_presenter.h"

#include <QLabel>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class Details : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "Europe/Paris", 1);
        // setenv changes only the environment; tzset makes the C library read the zone from it
        // again.
        tzset();
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }

    QLabel optIn, ffb, session, heartbeat, crash;
    // Declared after the labels: members are built in order and destroyed in reverse, so the
    // labels exist before the presenter and outlive it.
    DiagnosticsDetailsPresenter presenter{&optIn, &ffb, &session, &heartbeat, &crash};
};

TEST_F(Details, DeviceDetailsNeedCrashUploads)
{
    DiagnosticsDetailsPresenter::SupportDetails d;
    d.includeDeviceDetails = true;
    presenter.update(d);
    EXPECT_EQ(ffb.text(), QStringLiteral("Off"));
    EXPECT_EQ(ffb.toolTip(),
              QStringLiteral("FFB device details are sent only with crash reports; turn on \"Upload crash reports\"."));
    d.includeDeviceDetails = false;
    presenter.update(d);
    EXPECT_EQ(ffb.text(), QStringLiteral("Off"));
    EXPECT_TRUE(ffb.toolTip().contains(QStringLiteral("\"Include FFB device details\" are both on")));
    d.includeDeviceDetails = true;
    d.crashReportsEnabled = true;
    presenter.update(d);
    EXPECT_EQ(ffb.text(), QStringLiteral("Included in crash reports"));
}

TEST_F(Details, ConsentSummaryAndProfileSentence)
{
    DiagnosticsDetailsPresenter::SupportDetails d;
    d.routineDiagnosticsEnabled = true;
    // The loop ends with crash reports on, which the summary text and the first profile sentence
    // below rely on.
    for (bool crash : {false, true}) {
        d.crashReportsEnabled = crash;
        presenter.update(d);
        EXPECT_TRUE(optIn.toolTip().endsWith(QStringLiteral("\nCurrent profile data: off.")));
    }
    EXPECT_EQ(optIn.text(), QStringLiteral("Crash reports: On \u00b7 Routine diagnostics: On"));
    d.includeProfileData = true;
    presenter.update(d);
    EXPECT_TRUE(optIn.toolTip().endsWith(QStringLiteral("Current profile data: included in crash reports.")));
    d.crashReportsEnabled = false;
    presenter.update(d);
    EXPECT_TRUE(optIn.toolTip().endsWith(QStringLiteral("sent only when Upload crash reports is on.")));
    EXPECT_EQ(session.text(), QStringLiteral("N/A"));
}

TEST_F(Details, TimesAreLocalAndTheCrashTooltipAddsUtcOnlyWhenKnown)
{
    DiagnosticsDetailsPresenter::SupportDetails d;
    presenter.update(d);
    EXPECT_EQ(heartbeat.text(), QStringLiteral("N/A"));
    EXPECT_EQ(crash.text(), QStringLiteral("N/A"));
    // The line break comes only with the UTC line, so its absence shows that no capture time was
    // added.
    EXPECT_FALSE(crash.toolTip().contains(QLatin1Char('\n')));

    const QDateTime utc(QDate(2026, 7, 1), QTime(10, 30, 15, 250), QTimeZone::utc());
    d.lastCrash = utc;
    d.lastHeartbeat = utc;
    d.sessionText = QStringLiteral("Session 7");
    presenter.update(d);
    // Built without a zone, so it is local time: Paris is two hours ahead of UTC in July, and
    // 10:30:15.250 becomes 12:30:15.250.
    const QDateTime paris(QDate(2026, 7, 1), QTime(12, 30, 15, 250));
    EXPECT_EQ(heartbeat.text(), QLocale::system().toString(paris, QLocale::ShortFormat));
    EXPECT_TRUE(crash.toolTip().endsWith(QStringLiteral("\nCaptured at (UTC): 2026-07-01T10:30:15.250Z")));
    EXPECT_EQ(session.toolTip(), QStringLiteral("Session 7"));
}

} // namespace

// Consent kept in a real settings store and mirrored into the send gate, the gate's own rules,
// and the consented snapshot that crash capture is given.

#include "diagnostics/crash/profile_context.h"
#include "diagnostics/diagnostics_consent_controller.h"
#include "diagnostics/telemetry_controller.h"
#include "platform/checked_file_writer.h"
#include "settings/store/settings_broker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantorel::telemetry::DiagnosticChoice;
using vantorel::telemetry::SendGate;
using SaveResult = DiagnosticsConsentController::SaveResult;

// Runs the consent controller against a real settings broker over an INI file in a temporary
// directory. The tests compare three places that can disagree: the stored value, the gate's flags
// and the choices still pending.
class ConsentTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // An injector that returns true makes the broker's sync fail; an empty one lets writes succeed
    // again. The setting stays in force until the next call, across several controllers.
    void failWrites(bool fail)
    {
        broker.setSyncFailureInjectorForTesting(fail ? SettingsBroker::SyncFailureInjector([](const QString&) {
            return true;
        })
                                                     : SettingsBroker::SyncFailureInjector());
    }

    // Declaration order matters: the store needs the directory's path and the broker needs the
    // store, and destruction runs the other way round.
    QTemporaryDir dir;
    QSettings store{dir.filePath(QStringLiteral("store.ini")), QSettings::IniFormat};
    SettingsBroker broker{&store, QStringLiteral("FFB Settings"), nullptr};
    // Shared with each controller a test creates, so its flags carry over from one controller to
    // the next and can be read after a controller is gone.
    std::shared_ptr<SendGate> gate = std::make_shared<SendGate>();
};

TEST_F(ConsentTest, AStoredChoiceLoadsOntoTheGateAndAFreshStoreChangesNothing)
{
    {
        DiagnosticsConsentController fresh(&broker, nullptr, gate);
        QSignalSpy changes(&fresh, &DiagnosticsConsentController::consentChanged);
        fresh.loadFromSettings();
        // With no key stored, the defaults already match the closed gate, so loading has no change
        // to announce.
        EXPECT_EQ(changes.count(), 0);
        EXPECT_EQ(gate->flags(), 0);
    }
    store.setValue(QStringLiteral("Diagnostics/routineDiagnosticsEnabled"), true);
    // One choice is stored as a boolean and this one as text; both must load as granted.
    store.setValue(QStringLiteral("Diagnostics/includeProfileData"), QStringLiteral("true"));
    DiagnosticsConsentController consent(&broker, nullptr, gate);
    QSignalSpy changes(&consent, &DiagnosticsConsentController::consentChanged);
    consent.loadFromSettings();
    // Two choices were loaded, but the listeners hear of them in one signal.
    EXPECT_EQ(changes.count(), 1);
    // Bit 2 stands for routine diagnostics and bit 8 for profile data; crash reports use 1 and
    // device details 4.
    EXPECT_EQ(gate->flags(), 2 | 8);
}

TEST_F(ConsentTest, AGrantIsStoredFirstAndAWithdrawalActsAtOnceAndIsRetriedUntilStored)
{
    DiagnosticsConsentController consent(&broker, nullptr, gate);
    QSignalSpy saves(&consent, &DiagnosticsConsentController::saveResult);

    failWrites(true);
    EXPECT_EQ(consent.setConsent(DiagnosticChoice::CrashReports, true), SaveResult::Failed);
    // A grant that could not be stored must not open the gate, or data would go out on a choice
    // the next start knows nothing of.
    EXPECT_EQ(gate->flags(), 0);
    ASSERT_EQ(saves.count(), 1);
    EXPECT_EQ(saves[0][0].toString(), QStringLiteral("Diagnostics/crashReportsEnabled"));
    EXPECT_EQ(saves[0][1].value<SaveResult>(), SaveResult::Failed);
    EXPECT_FALSE(consent.retryTimerActive()); // a failed grant is never retried

    failWrites(false);
    QSignalSpy changes(&consent, &DiagnosticsConsentController::consentChanged);
    EXPECT_EQ(consent.setConsent(DiagnosticChoice::RoutineDiagnostics, true), SaveResult::Saved);
    EXPECT_EQ(gate->flags(), 2);
    EXPECT_EQ(consent.setConsent(DiagnosticChoice::RoutineDiagnostics, true), SaveResult::Saved); // written again
    // One failed save and two successful ones. The repeated grant reports its save again, but the
    // change signal below stays at 1 because the flags did not move.
    EXPECT_EQ(saves.count(), 3);
    EXPECT_EQ(changes.count(), 1);

    failWrites(true);
    bool clearedBeforeTheWrite = false;
    // Replaces the injector set just above with one that also looks at the gate while the write is
    // under way. It still fails the write, so the test sees both the order of steps and the
    // pending withdrawal.
    broker.setSyncFailureInjectorForTesting([&](const QString&) {
        clearedBeforeTheWrite = gate->flags() == 0;
        return true;
    });
    // Differs from a plain failure: the withdrawal is in force, and just its storage is
    // outstanding.
    EXPECT_EQ(consent.setConsent(DiagnosticChoice::RoutineDiagnostics, false), SaveResult::RevokedUnsaved);
    EXPECT_TRUE(clearedBeforeTheWrite);
    const QString key = QStringLiteral("Diagnostics/routineDiagnosticsEnabled");
    EXPECT_TRUE(consent.isPendingConsentKey(key));
    // Keys are compared with regard to case, so a lower-case group name does not match the pending
    // key.
    EXPECT_FALSE(consent.isPendingConsentKey(QStringLiteral("diagnostics/routineDiagnosticsEnabled")));
    EXPECT_FALSE(consent.isPendingConsentKey(QStringLiteral("Diagnostics/crashReportsEnabled")));
    EXPECT_TRUE(consent.retryTimerActive());

    failWrites(false);
    // Called directly in place of waiting for the retry timer; once the write succeeds, neither a
    // pending key nor a running timer may be left.
    consent.persistPending();
    EXPECT_FALSE(consent.isPendingConsentKey(key));
    EXPECT_FALSE(consent.retryTimerActive());
    EXPECT_EQ(store.value(key).toBool(), false);
}

TEST_F(ConsentTest, RevokeAllWritesNothingAndAFailedResetKeepsAllFourPending)
{
    DiagnosticsConsentController consent(&broker, nullptr, gate);
    consent.setConsent(DiagnosticChoice::CrashReports, true);
    consent.setConsent(DiagnosticChoice::IncludeDeviceDetails, true);
    QSignalSpy saves(&consent, &DiagnosticsConsentController::saveResult);
    consent.revokeAll();
    EXPECT_EQ(gate->flags(), 0);
    EXPECT_EQ(saves.count(), 0);
    // Closing the gate leaves the store as it was, so the old grant is still on disk until the
    // pending state is written.
    EXPECT_TRUE(store.value(QStringLiteral("Diagnostics/crashReportsEnabled")).toBool());

    failWrites(true);
    consent.setPersistAllPending(true);
    // One result for each of the four choices, although two had been granted: a reset has to store
    // the withdrawal of all of them.
    EXPECT_EQ(saves.count(), 4);
    EXPECT_TRUE(consent.isPendingConsentKey(QStringLiteral("Diagnostics/includeProfileData")));
    EXPECT_TRUE(consent.retryTimerActive());
    // Taking the reset back ends the retries even though writes still fail.
    consent.setPersistAllPending(false);
    EXPECT_FALSE(consent.retryTimerActive());
}

TEST_F(ConsentTest, AWithdrawalTheStoreDoesNotTakeIsKeptInItsRecordWhichTheNextStartHonours)
{
    // A plain file beside the settings store that remembers withdrawals the store did not take.
    const QString record = dir.filePath(QStringLiteral("withdrawn"));
    const QString crashKey = QStringLiteral("Diagnostics/crashReportsEnabled");
    {
        DiagnosticsConsentController consent(&broker, nullptr, gate, record);
        ASSERT_EQ(consent.setConsent(DiagnosticChoice::CrashReports, true), SaveResult::Saved);
        ASSERT_EQ(consent.setConsent(DiagnosticChoice::RoutineDiagnostics, true), SaveResult::Saved);
        failWrites(true);
        EXPECT_EQ(consent.setConsent(DiagnosticChoice::CrashReports, false), SaveResult::RevokedUnsaved);
        EXPECT_FALSE(consent.hasUnkeptWithdrawal()) << "the record keeps it";
        // Names the read and write bits of group and others; the owner's bits are left out since
        // the owner needs them.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        EXPECT_EQ(QFile::permissions(record) & others, 0) << "nobody else reads or writes it";
        // Another failed attempt must leave the record in place, because the store still holds the
        // old grant when this controller goes away.
        consent.persistPending();
    }
    ASSERT_TRUE(store.value(crashKey).toBool()) << "the store still says granted";

    // The next start: the record wins over the store, which is written again once it can be.
    failWrites(false);
    DiagnosticsConsentController next(&broker, nullptr, gate, record);
    next.loadFromSettings();
    // The store grants crash reports and routine diagnostics, 1 | 2; the record takes away 1,
    // which leaves 2.
    EXPECT_EQ(gate->flags(), 2);
    EXPECT_TRUE(next.isPendingConsentKey(crashKey));
    EXPECT_TRUE(next.retryTimerActive());
    next.persistPending();
    EXPECT_FALSE(store.value(crashKey).toBool());
    // The record goes once the store itself says no. Left behind, it would withdraw a later grant
    // at the next start.
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_FALSE(next.retryTimerActive());

    // Nowhere to keep it: the withdrawal still applies at once, and is told apart as unkept.
    DiagnosticsConsentController homeless(&broker, nullptr, gate, dir.filePath(QStringLiteral("missing/withdrawn")));
    homeless.loadFromSettings();
    failWrites(true);
    EXPECT_EQ(homeless.setConsent(DiagnosticChoice::RoutineDiagnostics, false), SaveResult::RevokedUnsaved);
    EXPECT_EQ(gate->flags(), 0);
    EXPECT_TRUE(homeless.hasUnkeptWithdrawal());
    failWrites(false);
    homeless.persistPending();
    // After a successful write the store holds the withdrawal, so the lack of a record no longer
    // matters.
    EXPECT_FALSE(homeless.hasUnkeptWithdrawal());
}

TEST_F(ConsentTest, ARecordThatCannotBeReadWithdrawsEveryChoiceAndAGrantMustLeaveIt)
{
    // With all four stored as granted, the store alone would open the gate fully, so a closed gate
    // can come only from the unreadable record.
    for (const char* name : {"crashReportsEnabled", "routineDiagnosticsEnabled", "includeDeviceDetails",
                             "includeProfileData"})
        store.setValue(QStringLiteral("Diagnostics/") + QLatin1String(name), true);
    const QString record = dir.filePath(QStringLiteral("withdrawn"));
    ASSERT_TRUE(QDir().mkpath(record)); // there, but no file to read
    DiagnosticsConsentController consent(&broker, nullptr, gate, record);
    consent.loadFromSettings();
    // What the record says is unknown, so each choice is taken as withdrawn instead of trusting
    // the store.
    EXPECT_EQ(gate->flags(), 0);
    // Granted again, the record must let go of the choice, or the next start withdraws it again.
    EXPECT_EQ(consent.setConsent(DiagnosticChoice::CrashReports, true), SaveResult::Failed);
    EXPECT_EQ(gate->flags(), 0);
    // The directory has to go before a real file can take its path.
    ASSERT_TRUE(QDir(record).removeRecursively());
    // One choice per line, named without the settings group that its key in the store carries.
    platform::writeWholeFile(record, "crashReportsEnabled\nincludeProfileData\n");
    DiagnosticsConsentController listed(&broker, nullptr, gate, record);
    listed.loadFromSettings();
    // All four make 15; the record takes away crash reports, 1, and profile data, 8, which leaves
    // 6.
    EXPECT_EQ(gate->flags(), 2 | 4);
    EXPECT_EQ(listed.setConsent(DiagnosticChoice::CrashReports, true), SaveResult::Saved);
    EXPECT_EQ(gate->flags(), 1 | 2 | 4);
    QFile kept(record);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The new grant removes its own line and no other, so the profile withdrawal still holds at
    // the next start.
    EXPECT_EQ(kept.readAll(), QByteArray("includeProfileData\n"));
}

TEST(SendGate, EachKindNeedsItsOwnChoice)
{
    using vantorel::telemetry::consentAllows;
    using vantorel::telemetry::isDiagnosticKind;
    // The second argument tells whether the event is a diagnostic one. A crash report needs bit 1
    // and a diagnostic bit 2; the device and profile bits, 4 | 8, open nothing by themselves.
    EXPECT_FALSE(consentAllows(2, false));
    EXPECT_FALSE(consentAllows(1, true));
    EXPECT_FALSE(consentAllows(4 | 8, true));
    EXPECT_TRUE(consentAllows(3, false));
    EXPECT_TRUE(consentAllows(3, true));

    EXPECT_FALSE(isDiagnosticKind(u"CRASH_REPORT"));
    // Anything but the exact name counts as a diagnostic, even with other case or a trailing
    // space, so a misspelt kind cannot go out on the crash report choice.
    for (const char16_t* kind : {u"crash_report", u"HEARTBEAT", u"", u"CRASH_REPORT ", u"CRASH_REPORTS"})
        EXPECT_TRUE(isDiagnosticKind(kind)) << QString::fromUtf16(kind).toStdString();
}

TEST(SendGate, AnActionRunsOnlyOnUnchangedFlagsAndHoldsOffEveryChange)
{
    SendGate gate;
    gate.grant(3);
    bool ran = false;
    // With 3 granted, the expected flags must match exactly: none, a part of them (1) and more
    // than them (7) all keep the action from running.
    for (const int32_t other : {0, 1, 7})
        EXPECT_FALSE(vantorel::telemetry::runIfGateUnchanged(gate, other, [&] { ran = true; }));
    EXPECT_FALSE(ran);

    // Both threads append to the list, so the mutex guards it.
    std::mutex orderMutex;
    std::vector<std::string> order;
    const auto note = [&](std::string step) {
        const std::lock_guard lock(orderMutex);
        order.push_back(std::move(step));
    };
    std::atomic<bool> revoking{false};
    // Declared outside the action so that it can be joined after the action has returned. Joining
    // inside would deadlock, as the thread's revoke waits for that same action.
    std::thread revoker;
    EXPECT_TRUE(vantorel::telemetry::runIfGateUnchanged(gate, 3, [&] {
        revoker = std::thread([&] {
            revoking = true;
            revoking.notify_one();
            gate.revoke(2);
            note("revoked");
        });
        // Returns once the other thread has set the flag just before its revoke, so the pause
        // below is not spent waiting for the thread to start.
        revoking.wait(false);
        QThread::msleep(50); // time for a revoke that did not wait to get through
        note("action done");
    }));
    // Must come before the list and the flags are read, since the revoke may still be finishing
    // when the action returns.
    revoker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"action done", "revoked"}));
    // Taking bit 2 from 3 leaves 1: the revoke was delayed, not lost.
    EXPECT_EQ(gate.flags(), 1);
}

class ProfileSnapshotTest : public ::testing::Test
{
protected:
    // The profile context is shared state outside the fixture, so without the reset a snapshot
    // from here could show up in a later test.
    void TearDown() override { crash::resetProfileContextForTesting(); }

    // Parsed back into an object so that comparisons do not depend on the order of keys or on
    // spacing.
    static QJsonObject context() { return QJsonDocument::fromJson(crash::profileContextSnapshot().text).object(); }
};

TEST_F(ProfileSnapshotTest, CrashCaptureGetsOnlyTheConsentedSnapshots)
{
    TelemetryService::SnapshotProviders providers;
    providers.ffbSnapshot = [] {
        // The NUL has to arrive in the crash context as U+FFFD, as the expected texts below show.
        return QJsonObject{{QStringLiteral("backend"), QStringLiteral("directinput")},
                           {QStringLiteral("selectedName"), QStringLiteral("W") + QChar(u'\0')}};
    };
    providers.profileSnapshot = [] {
        // The two members part ways in the result: the name moves into a nested profile object,
        // while the stored mark stays at the top level.
        return QJsonObject{{QStringLiteral("name"), QStringLiteral("Default")}, {QStringLiteral("profileStored"), true}};
    };
    TelemetryController telemetry(TelemetryClientInfo{}, providers, nullptr, nullptr);

    struct Case
    {
        int flags;
        const char* expected;
        bool includeFfb, hasProfile;
    };
    // Crash reports and routine diagnostics, 1 | 2, permit sending but add no snapshot; bit 4 adds
    // the device data and bit 8 the profile.
    const Case cases[] = {
        {0, "{}", false, false},
        {1 | 2, "{}", false, false},
        {4, R"({"backend":"directinput","selectedName":"W\ufffd"})", true, false},
        {8, R"({"profile":{"name":"Default"},"profileStored":true})", false, true},
        {4 | 8, R"({"backend":"directinput","profile":{"name":"Default"},"profileStored":true,"selectedName":"W\ufffd"})",
         true, true},
    };
    // One controller passes through all cases, so each change of flags must replace the earlier
    // context. Going from 4 to 8, the device data has to disappear.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        telemetry.setConsentFlags(vantorel::telemetry::DiagnosticConsent::fromInt(c.flags));
        EXPECT_EQ(context(), QJsonDocument::fromJson(c.expected).object());
        EXPECT_EQ(crash::profileContextSnapshot().includeFfb, c.includeFfb);
        EXPECT_EQ(crash::profileContextSnapshot().hasProfile, c.hasProfile);
        // The same call must also bring the send gate to the new flags, so that capture and
        // sending follow one choice.
        EXPECT_EQ(telemetry.sendGate()->flags(), c.flags);
    }

    // An empty profile record adds nothing; the context follows a refresh.
    telemetry.setSnapshotProviders({providers.ffbSnapshot, [] { return QJsonObject(); }});
    telemetry.setConsentFlags(vantorel::telemetry::DiagnosticConsent::fromInt(8));
    // Consent for the profile is given, but an empty record must not leave an empty profile object
    // behind. The raw bytes are compared here, so the text is exactly two braces.
    EXPECT_EQ(crash::profileContextSnapshot().text, QByteArray("{}"));
}

} // namespace

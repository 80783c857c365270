// The window's diagnostics hooks: the device snapshot, the consent boxes, the coalesced
// profile-context refresh, what a runtime frame's telemetry feeds, reachability, the support
// details and the service base URL.

#include "ui/vantorel_main_window.h"

#include "diagnostics/telemetry_controller.h"
#include "diagnostics/telemetry_service.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "settings/store/settings_broker.h"
#include "support/log_lines.h"
#include "ui/diagnostics/live_status_line.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Access = VantorelMainWindowTestAccess;
using vantorel::telemetry::DiagnosticChoice;

// The pedal values the overlay holds for time t.
std::vector<double> newestPedals(const TransparentPlotLabel& plot, int64_t t)
{
    const SampleBracket bracket = plot.renderer().sampleBracket(t);
    if (!bracket.found)
        return {};
    return std::vector<double>(bracket.firstValues, bracket.firstValues + bracket.valueCount);
}

class DiagnosticsHooksTest : public WindowWithStoreTest
{
protected:
    void SetUp() override
    {
        WindowWithStoreTest::SetUp();
        Access::setSettingsBroker(*window, broker);
        // Consent as start-up sets it once a store exists.
        Access::initDiagnosticsConsent(*window);
        MainWindowForm& form = Access::form(*window);
        crash = form.uploadCrashReportsCheckBox;
        routine = form.uploadRoutineDiagnosticsCheckBox;
        device = form.includeFFBDeviceTelemetryCheckBox;
        profile = form.includeProfileDataCheckBox;
        ASSERT_TRUE(crash && routine && device && profile);
        testsupport::takeLogLines();
    }
    void TearDown() override
    {
        WindowWithStoreTest::TearDown();
        testsupport::takeLogLines();
    }

    QCheckBox* crash = nullptr;
    QCheckBox* routine = nullptr;
    QCheckBox* device = nullptr;
    QCheckBox* profile = nullptr;
};

TEST_F(DiagnosticsHooksTest, TheDeviceSnapshotHoldsOnlyWhatIsKnownAndNoNul)
{
    EXPECT_EQ(Access::deviceSnapshot(*window).keys(),
              (QStringList{QStringLiteral("backend"), QStringLiteral("calibrationUiState"), QStringLiteral("invertFfb")}));
    EXPECT_EQ(Access::deviceSnapshot(*window).value(QStringLiteral("backend")).toString(), QStringLiteral("directinput"));

    // A saved wheel that is not connected, and two attached wheels, one with a NUL in its name.
    Access::setSavedWheel(*window, QStringLiteral("Saved Wheel"), QStringLiteral("{saved-guid}"));
    Access::setInverted(*window, true);
    SearchableComboBox* devices = Access::form(*window).fFBDeviceSelectionComboBox;
    ASSERT_NE(devices, nullptr);
    devices->addItem(QStringLiteral("Wheel") + QChar(u'\0') + QStringLiteral("One"));
    devices->setItemData(0, QStringLiteral("{guid-1}"), Qt::UserRole + 1);
    devices->addItem(QStringLiteral("Wheel Two"));
    devices->setItemData(1, QStringLiteral("{guid-2}"), Qt::UserRole + 1);
    devices->setCurrentSourceIndex(QModelIndex());

    const QJsonObject snapshot = Access::deviceSnapshot(*window);
    EXPECT_EQ(snapshot.value(QStringLiteral("selectedName")).toString(), QStringLiteral("Saved Wheel"));
    EXPECT_EQ(snapshot.value(QStringLiteral("selectedProductGuid")).toString(), QStringLiteral("{saved-guid}"));
    EXPECT_TRUE(snapshot.value(QStringLiteral("invertFfb")).toBool());
    const QJsonArray available = snapshot.value(QStringLiteral("availableDevices")).toArray();
    ASSERT_EQ(available.size(), 2);
    EXPECT_EQ(available[0].toObject().value(QStringLiteral("productName")).toString(),
              QStringLiteral("Wheel") + QChar(0xFFFD) + QStringLiteral("One"));
    EXPECT_EQ(available[1].toObject().value(QStringLiteral("productGuid")).toString(), QStringLiteral("{guid-2}"));

    // The profile side of crash reports is the settings controller's record.
    const TelemetryService::SnapshotProviders& providers = Access::telemetry(*window)->snapshotProviders();
    auto* settings = window->findChild<SettingsController*>();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(providers.profileSnapshot);
    EXPECT_EQ(providers.profileSnapshot(), settings->profileRecordJson());
}

TEST_F(DiagnosticsHooksTest, ConsentBoxesFollowTheControllerAndTheIncludeBoxesFollowTheUploads)
{
    EXPECT_FALSE(device->isEnabled());
    crash->setChecked(true);
    device->setChecked(true);
    EXPECT_TRUE(store->value(QStringLiteral("Diagnostics/crashReportsEnabled")).toBool());
    EXPECT_TRUE(device->isEnabled());
    EXPECT_EQ(Access::telemetry(*window)->consentFlags(),
              DiagnosticChoice::CrashReports | DiagnosticChoice::IncludeDeviceDetails);

    // Both uploads off: the include boxes are disabled but keep their marks.
    crash->setChecked(false);
    EXPECT_FALSE(device->isEnabled());
    EXPECT_FALSE(profile->isEnabled());
    EXPECT_TRUE(device->isChecked());

    // A grant that cannot be stored unchecks its box without a second toggle.
    broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    QSignalSpy toggles(routine, &QCheckBox::toggled);
    routine->setChecked(true);
    EXPECT_FALSE(routine->isChecked());
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_FALSE(Access::consent(*window)->consent().testFlag(DiagnosticChoice::RoutineDiagnostics));
    broker->setSyncFailureInjectorForTesting({});

    // A reset of all settings: every consent withdrawn, all four boxes unchecked without toggles.
    crash->setChecked(true);
    profile->setChecked(true);
    QSignalSpy crashToggles(crash, &QCheckBox::toggled);
    QSignalSpy deviceToggles(device, &QCheckBox::toggled);
    Access::consent(*window)->revokeAll();
    Access::syncConsentBoxes(*window);
    for (const QCheckBox* box : {crash, routine, device, profile})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(crashToggles.count() + deviceToggles.count(), 0);
    EXPECT_EQ(Access::telemetry(*window)->consentFlags().toInt(), 0);
}

TEST_F(DiagnosticsHooksTest, TurningCrashReportsOnOffersThePendingReportsEachTime)
{
    // The first pass reads the crash folder off the GUI thread and ends from the event loop; once
    // it has, each offer is one processing pass of the telemetry service, which ends in
    // supportInfoChanged.
    TelemetryController* telemetry = Access::telemetry(*window);
    telemetry->dispatchPendingCrashReports();
    ASSERT_TRUE(QTest::qWaitFor([telemetry] { return telemetry->service()->crashReportStore() != nullptr; }, 30000));
    QCoreApplication::processEvents();
    QSignalSpy passes(telemetry, &TelemetryController::supportInfoChanged);
    const auto offers = [&] {
        const auto count = passes.count();
        passes.clear();
        return count;
    };
    crash->setChecked(true);
    EXPECT_EQ(offers(), 1);
    routine->setChecked(true);
    EXPECT_EQ(offers(), 0);
    crash->setChecked(false);
    EXPECT_EQ(offers(), 0);
    crash->setChecked(true);
    EXPECT_EQ(offers(), 1);
}

TEST_F(DiagnosticsHooksTest, ManyProfileChangesGiveOneRefreshAQuarterSecondAfterTheFirst)
{
    // The consent set-up asked for a refresh already: it comes first, on the real clock.
    QTimer& timer = Access::snapshotRefreshTimer(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer.isActive(); }, 30000));

    // From here the window's clock stands still unless the test moves it; the real timer only asks it.
    using namespace std::chrono_literals;
    // Shared, so the window's clock outlives this test's frame until the window goes.
    const auto now = std::make_shared<std::chrono::steady_clock::time_point>(1h);
    const std::chrono::steady_clock::time_point first = *now;
    Access::setClock(*window, [now] { return *now; });
    int refreshes = 0;
    const QMetaObject::Connection watch = QObject::connect(
        Access::telemetry(*window), &TelemetryController::telemetryUiChanged, window.get(), [&] { ++refreshes; });
    QSignalSpy timeouts(&timer, &QTimer::timeout);

    // Ten changes over 100 ms.
    for (int i = 0; i < 10; ++i) {
        Access::scheduleSnapshotRefresh(*window);
        *now += 10ms;
    }
    EXPECT_EQ(refreshes, 0) << "not at the first change";

    // However late or early the timer fires, the refresh waits for the quarter second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timeouts.count() >= 1; }, 30000));
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(timer.isActive()) << "waits for the rest";
    *now = first + 249ms;
    const qsizetype before = timeouts.count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return timeouts.count() > before; }, 30000));
    EXPECT_EQ(refreshes, 0);

    *now = first + 250ms;
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes > 0; }, 30000));
    EXPECT_FALSE(timer.isActive());
    QTest::qWait(50);
    EXPECT_EQ(refreshes, 1);

    // The next change starts a new quarter second.
    Access::scheduleSnapshotRefresh(*window);
    *now += 250ms;
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes == 2; }, 30000));
    QObject::disconnect(watch);
}

TEST_F(DiagnosticsHooksTest, AFrameWithTelemetryFeedsTheProfileChoiceTheLapTextAndThePedals)
{
    auto owned = std::make_unique<AutoProfileController>(broker, nullptr, nullptr, nullptr);
    AutoProfileController* autoProfile = owned.get();
    Access::setAutoProfileController(*window, std::move(owned));
    TransparentPlotLabel* pedals = Access::pedalsOverlay(*window);
    ASSERT_EQ(pedals->channels().size(), 2); // "Brake" and "Throttle"
    pedals->show(); // a hidden overlay takes nothing
    auto* live = window->findChild<LiveStatusLine*>(QStringLiteral("liveStatusLabel"));
    ASSERT_NE(live, nullptr);
    const QString before = live->text();

    Access::applyTelemetryContext(*window, std::nullopt);
    EXPECT_FALSE(autoProfile->currentCarIdentity(true).has_value());
    EXPECT_EQ(live->text(), before);

    fp::ToUiTelemetry t;
    t.receiptNs = 42;
    t.lapNumber = 3;
    t.elapsedTime = 100.0;
    t.lapStartTime = 37.5;
    std::strcpy(t.trackName, "  Le Circuit ");
    std::strcpy(t.vehicleName, "Car 7");
    std::strcpy(t.vehicleModel, "Hypercar");
    t.filteredBrake = -0.2;
    t.filteredThrottle = 1.3;
    Access::applyTelemetryContext(*window, t);

    const std::optional<AutoProfileController::CarIdentity> identity = autoProfile->currentCarIdentity(true);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->simId, 1);
    EXPECT_EQ(identity->model, QByteArray("Hypercar"));
    EXPECT_EQ(identity->circuit, QByteArray("Le Circuit"));
    // The lap is worded at the next screen frame, at once when none was shown in the last one.
    const QString expected = QStringLiteral("Waiting | Profile: Default | Lap 3 01:02.500 | Le Circuit | Car 7");
    EXPECT_TRUE(QTest::qWaitFor([&] { return live->text() == expected; }, 5000)) << live->text().toStdString();
    EXPECT_EQ(newestPedals(*pedals, 42), (std::vector<double>{0.0, 1.0}));

    // Without an automatic-profile controller the lap text and the pedals still follow.
    Access::setAutoProfileController(*window, nullptr);
    t.filteredBrake = 0.25;
    Access::applyTelemetryContext(*window, t);
    EXPECT_EQ(newestPedals(*pedals, 42), (std::vector<double>{0.25, 1.0}));
}

TEST_F(DiagnosticsHooksTest, ReachabilityIsLoggedAndShownAsOnlineUnknownOrOffline)
{
    using R = QNetworkInformation::Reachability;
    struct Case
    {
        R reachability;
        const char* name;
        const char* treated;
        const char* shown;
    };
    const Case cases[] = {
        {R::Local, "Local", "offline", "Offline"},
        {R::Site, "Site", "offline", "Offline"},
        {R::Disconnected, "Disconnected", "offline", "Offline"},
        {R::Unknown, "Unknown", "offline", "Network unknown"},
        {R::Online, "Online", "online", "Online"},
    };
    auto* label = window->findChild<QLabel*>(QStringLiteral("internetStatusLabel"));
    ASSERT_NE(label, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Access::logNetworkReachability(*window, c.reachability);
        const auto lines = testsupport::takeLogLines();
        EXPECT_EQ(testsupport::countLines(lines, kLogInfo,
                                          std::string("Network reachability: ") + c.name + " (treated as " + c.treated
                                              + ")."),
                  1);
        EXPECT_EQ(label->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(label->toolTip(), QStringLiteral("PC internet status: %1").arg(QString::fromLatin1(c.name)));
    }
}

TEST_F(DiagnosticsHooksTest, ANewServiceBaseUrlRescopesReportingAndRepointsUpdates)
{
    auto* reporting = window->findChild<vantorel::installations::InstallationReportingController*>();
    auto* updates = window->findChild<vantorel::updates::ClientUpdateController*>();
    ASSERT_TRUE(reporting && updates);
    // Before the window's deferred attach nothing is scoped (nor the installation id made): the
    // attach takes the address set by then.
    Access::setServiceBaseUrl(*window, QUrl(QStringLiteral("https://early.example/")));
    EXPECT_FALSE(reporting->reportingScope());
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(reporting->scopeProvider()) << "attached";
    ASSERT_TRUE(reporting->reportingScope());
    EXPECT_EQ(reporting->reportingScope()->apiBase, QUrl(QStringLiteral("https://early.example")));

    const QUrl staging(QStringLiteral("https://staging.example/"));
    Access::setServiceBaseUrl(*window, staging);
    ASSERT_TRUE(reporting->reportingScope()) << "a valid scope";
    EXPECT_EQ(reporting->reportingScope()->apiBase, QUrl(QStringLiteral("https://staging.example")));
    EXPECT_EQ(reporting->reportingScope()->productSku, QStringLiteral("vantorel1"));
    EXPECT_EQ(reporting->reportingScope()->deviceFingerprintVersion, QStringLiteral("v1"));
    EXPECT_FALSE(reporting->reportingScope()->deviceFingerprint.isEmpty());
    EXPECT_EQ(updates->config().serviceBase, QUrl(QStringLiteral("https://staging.example"))); // normalised
    EXPECT_EQ(updates->config().productSku, QStringLiteral("vantorel1"));
}

TEST_F(DiagnosticsHooksTest, TheSupportPageShowsTheSummaryAndABrokenDocumentationLinkSaysSo)
{
    TelemetryController::TelemetryUiSummary summary;
    summary.crashReportsEnabled = true;
    summary.includeDeviceDetails = true;
    summary.includeProfileData = true;
    summary.lastCrash = QDateTime(QDate(2026, 3, 1), QTime(8, 30, 15, 250), Qt::UTC);
    Access::applyTelemetryUiSummary(*window, summary);
    const auto text = [&](const char* name) {
        auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        return label != nullptr ? label->text() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(text("supportTelemetryOptInValueLabel"), QStringLiteral("Crash reports: On · Routine diagnostics: Off"));
    EXPECT_EQ(text("supportTelemetryFfbOptInValueLabel"), QStringLiteral("Included in crash reports"));
    EXPECT_EQ(text("supportTelemetrySessionValueLabel"), QStringLiteral("N/A"));
    EXPECT_EQ(text("supportTelemetryLastHeartbeatValueLabel"), QStringLiteral("N/A"));
    auto* crashLabel = window->findChild<QLabel*>(QStringLiteral("supportTelemetryLastCrashValueLabel"));
    ASSERT_NE(crashLabel, nullptr);
    EXPECT_TRUE(crashLabel->toolTip().endsWith(QStringLiteral("Captured at (UTC): 2026-03-01T08:30:15.250Z")));

    Access::onDocumentationLinkActivated(*window, QStringLiteral("vantorel-docs:#diagnostics"));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Unable to open the requested documentation link."));
}

} // namespace

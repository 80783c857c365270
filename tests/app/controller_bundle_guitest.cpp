// The controllers start-up builds for the main window, and the window's initial values reaching
// the engine.

#include "app/build_controller_bundle.h"
#include "app/core/application_paths.h"
#include "app/core/default_service_url.h"
#include "app/init_math_params.h"
#include "platform/virtual_wheel_environment.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "support/log_fixture.h"
#include "support/scoped_user_settings.h"
#include "updates/update_service_url.h"
#include "ui/vantorel_main_window.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// An engine that never starts: real buffers, a wheel device over the virtual wheels (kept within
// reach), no game-input worker.
class ControllerBundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The virtual wheel system is one instance for the whole process, so wheels attached by an
        // earlier case would otherwise still be there.
        platform::VirtualWheelSystem::instance().reset();
        auto device = std::make_unique<fp::WinFFBDevice>();
        // Taken before the move, because the runtime owns the device afterwards. The pointer is
        // valid until TearDown destroys the runtime.
        wheelDevice = device.get();
        runtime = std::make_unique<fp::Runtime>(*buffers, std::move(device), nullptr);
        // Empties the log last, so that entries from building the runtime don't count in the case
        // that checks log lines.
        resetLogger();
    }

    void TearDown() override
    {
        // The runtime goes first, and its device with it, while the virtual wheels it was built
        // over are still in place.
        runtime.reset();
        platform::VirtualWheelSystem::instance().reset();
    }

    // The empty address selects the default service. The controllers are built on the fixture's
    // buffers and runtime, so a case must let go of its window before TearDown; a local variable
    // does that.
    std::unique_ptr<VantorelMainWindow> makeWindow()
    {
        return std::make_unique<VantorelMainWindow>(vantorel::buildControllerBundle(*buffers, *runtime, QUrl()),
                                                    nullptr, nullptr, nullptr,
                                                    VantorelMainWindow::TrayAvailability::Unavailable);
    }

    // Declared first and so destroyed last, after the buffers and the runtime.
    ScopedUserSettings userSettings; // the windows' settings store
    // Declared before the runtime, which is built on a reference to these buffers, so that they
    // outlive it.
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::WinFFBDevice* wheelDevice = nullptr;
    std::unique_ptr<fp::Runtime> runtime;
};

TEST_F(ControllerBundleTest, EveryControllerIsBuiltWithItsOptions)
{
    // An address that differs from the default, so a controller that ignored the option would be
    // noticed.
    const QUrl staging(QStringLiteral("https://staging.kavro.example/base"));
    UiControllerBundle bundle = vantorel::buildControllerBundle(*buffers, *runtime, staging);

    // Checked with ASSERT because all five pointers are dereferenced below.
    ASSERT_TRUE(bundle.telemetry && bundle.runtime && bundle.crashUpload && bundle.update && bundle.installationReport);
    // The explicit list type converts the different controller classes to their common base, so
    // one loop can check them.
    for (QObject* controller : std::initializer_list<QObject*>{bundle.telemetry.get(), bundle.runtime.get(),
                                                               bundle.crashUpload.get(), bundle.update.get(),
                                                               bundle.installationReport.get()})
        EXPECT_EQ(controller->parent(), nullptr) << "the main window becomes the parent";

    const auto& update = bundle.update->config();
    EXPECT_EQ(update.serviceBase, staging);
    EXPECT_EQ(update.productSku, QStringLiteral("vantorel1"));
    EXPECT_EQ(update.installedVersion, QStringLiteral("0.2.5")) << "empty: the application version";
    EXPECT_EQ(update.cacheFolder, ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Cache, false).path);
    // The comparison above would also hold if both sides were empty; this rules that out.
    EXPECT_FALSE(update.cacheFolder.isEmpty());
    // The clock and the installer factory must be filled in, while the network factory stays
    // empty.
    EXPECT_TRUE(update.clock && !update.networkAccessManagerFactory && update.installerUpdaterFactory);
    EXPECT_EQ(update.requestTimeoutMs, 10000);

    const auto& report = bundle.installationReport->options();
    EXPECT_EQ(report.clientVersion, QStringLiteral("0.2.5"));
    EXPECT_TRUE(report.utcNow && report.steadyNow && !report.networkFactory);
    EXPECT_FALSE(report.entitlementClass) << "no credential provider: class 0";
    // The retry delay starts at 30 seconds and is limited to 21600000 ms, which is 6 hours; the
    // check runs at intervals of one minute.
    EXPECT_EQ(report.initialRetryDelayMs, 30000);
    EXPECT_EQ(report.maxRetryDelayMs, 21600000);
    EXPECT_EQ(report.checkIntervalMs, 60000);
    EXPECT_EQ(report.requestTimeoutMs, 30000);

    EXPECT_EQ(bundle.telemetry->clientInfo().endpoint, staging);
    const TelemetryService::SnapshotProviders& providers = bundle.telemetry->snapshotProviders();
    // The providers must exist before they are called. Both are callable here but return an empty
    // snapshot.
    ASSERT_TRUE(providers.ffbSnapshot && providers.profileSnapshot);
    EXPECT_TRUE(providers.ffbSnapshot().isEmpty());
    EXPECT_TRUE(providers.profileSnapshot().isEmpty());
    // Crash upload has to share the bundle's telemetry controller; a second instance would fail
    // this comparison.
    EXPECT_EQ(bundle.crashUpload->telemetryController(), bundle.telemetry.get());
}

TEST_F(ControllerBundleTest, AnInvalidServiceUrlMeansTheDefaultAddress)
{
    // Two kinds of invalid address: one that is empty, and one whose IPv6 bracket is never closed,
    // so that it can't be parsed.
    for (const QUrl& invalid : {QUrl(), QUrl(QStringLiteral("http://[::1"), QUrl::TolerantMode)}) {
        ASSERT_FALSE(invalid.isValid());
        UiControllerBundle bundle = vantorel::buildControllerBundle(*buffers, *runtime, invalid);
        // The update configuration holds the default address in normalised form, whereas telemetry
        // on the next line holds it as defaultServiceBaseUrl() returns it.
        EXPECT_EQ(bundle.update->config().serviceBase, vantorel::updates::normalizeServiceUrl(defaultServiceBaseUrl()));
        EXPECT_EQ(bundle.telemetry->clientInfo().endpoint, defaultServiceBaseUrl());
    }
    EXPECT_TRUE(defaultServiceBaseUrl().isValid());
    EXPECT_EQ(defaultServiceBaseUrl().scheme(), QStringLiteral("https"));
}

TEST_F(ControllerBundleTest, ToastsReachTheLogAsSingleSpacedLines)
{
    struct Case
    {
        QString title;
        QString body;
        QString logged; // empty: nothing
    };
    // Runs of spaces, tabs and line breaks become one space and the ends are trimmed. A body that
    // is blank after that loses its colon too, so the second case logs just "Upload failed". A
    // blank title drops the whole toast, even when there is a body.
    const Case cases[] = {
        {QStringLiteral("Crash report sent"), QStringLiteral("  Thank   you \n for  helping "),
         QStringLiteral("Crash report sent: Thank you for helping")},
        {QStringLiteral("  Upload   failed "), QStringLiteral(" \t "), QStringLiteral("Upload failed")},
        {QStringLiteral(" \n "), QStringLiteral("a body without a title"), QString()},
    };
    UiControllerBundle bundle = vantorel::buildControllerBundle(*buffers, *runtime, QUrl());
    for (const Case& c : cases) {
        // The signal is raised directly, without an upload. The log is read straight afterwards
        // with no event processing between, so the line has to be written during the emit.
        emit bundle.crashUpload->toastRequested(c.title, c.body);
        // Draining also removes the entries, so the next case starts from an empty log and can
        // expect exactly one line.
        const QList<LogEntry> entries = Logger::instance().drain(10).entries;
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(entries.isEmpty()) << c.title.toStdString();
            continue;
        }
        ASSERT_EQ(entries.size(), 1) << c.title.toStdString();
        EXPECT_EQ(entries[0].level, kLogInfo);
        EXPECT_EQ(entries[0].message, c.logged);
    }
}

TEST_F(ControllerBundleTest, TheUnderOversteerConfigurationFollowsTheControls)
{
    const auto window = makeWindow();
    // The boxes are found by object name, so renaming one in the form breaks this case. A failed
    // ASSERT leaves just the lambda, not the test.
    const auto spin = [&](const char* name, double value) {
        auto* box = window->findChild<QDoubleSpinBox*>(QLatin1String(name));
        ASSERT_NE(box, nullptr) << name;
        box->setValue(value);
    };
    const auto check = [&](const char* name, bool checked) {
        auto* box = window->findChild<QCheckBox*>(QLatin1String(name));
        ASSERT_NE(box, nullptr) << name;
        box->setChecked(checked);
    };
    // This must come before the values below: while the link is on, setting one side could change
    // its twin, and the different understeer and oversteer values would not survive.
    check("underOverLinkCheckBox", false); // the twins take values of their own
    spin("underOverThresholdDoubleSpinBox", 4.5);
    spin("understeerGainDoubleSpinBox", 0.7);
    spin("understeerConstDoubleSpinBox", 1.5);
    check("understeerDecreaseCheckBox", true);
    spin("understeerEffectWeightDoubleSpinBox", 0.25);
    check("understeerTextureCheckBox", true);
    check("understeerSmoothOnsetCheckBox", false);
    spin("oversteerGainDoubleSpinBox", 0.6);
    spin("oversteerConstDoubleSpinBox", 2.0);
    check("oversteerCountersteerAssistCheckBox", false);
    spin("oversteerEffectWeightDoubleSpinBox", 0.4);
    check("oversteerTextureCheckBox", false);
    check("oversteerSmoothOnsetCheckBox", true);
    spin("underOverSpeedRefDoubleSpinBox", 36.0);

    const fp::UnderOversteerConfig config = underOversteerConfigFromControls(*window);
    // Expected values are read back from the box, because QDoubleSpinBox rounds to its decimals
    // and clamps to its range. Comparing with the literals above would tie the test to those
    // settings.
    const auto read = [&](const char* name) {
        return window->findChild<QDoubleSpinBox*>(QLatin1String(name))->value(); // as the box rounded it
    };
    EXPECT_EQ(config.slipReferenceDeg, read("underOverThresholdDoubleSpinBox"));
    EXPECT_EQ(config.understeerStrength, read("understeerGainDoubleSpinBox"));
    EXPECT_EQ(config.understeerShape, read("understeerConstDoubleSpinBox"));
    // This box is passed on as it is, unlike the countersteer box, whose state is inverted. Mixing
    // up the two would reverse the effect.
    EXPECT_TRUE(config.understeerLightens);
    EXPECT_EQ(config.understeerFeel, 0);
    EXPECT_EQ(config.understeerPulseWeight, read("understeerEffectWeightDoubleSpinBox"));
    EXPECT_FALSE(config.understeerBipolar) << "a checked texture box is stored inverted";
    EXPECT_FALSE(config.understeerSmoothOnset);
    EXPECT_EQ(config.oversteerStrength, read("oversteerGainDoubleSpinBox"));
    EXPECT_EQ(config.oversteerShape, read("oversteerConstDoubleSpinBox"));
    EXPECT_TRUE(config.oversteerLightens) << "an unchecked countersteer box is stored inverted";
    EXPECT_EQ(config.oversteerFeel, 0);
    EXPECT_EQ(config.oversteerPulseWeight, read("oversteerEffectWeightDoubleSpinBox"));
    // The same inversion as for understeer, seen from the other side: the oversteer texture box is
    // unchecked, so the flag is true.
    EXPECT_TRUE(config.oversteerBipolar);
    EXPECT_TRUE(config.oversteerSmoothOnset);
    // The control is in km/h and the engine wants metres per second: 36 / 3.6 = 10.
    EXPECT_DOUBLE_EQ(config.speedRampMps, 10.0) << "36 km/h";
}

TEST_F(ControllerBundleTest, DeviceListsReachTheWindowOnlyWhileItExists)
{
    // Attached before the device initialises, so that its first list already contains a wheel.
    ASSERT_TRUE(platform::VirtualWheelSystem::instance().attach(
        {platform::kEnvironmentWheelInstanceGuid, {}, u"Test Wheel"}));
    auto window = makeWindow();
    // Window and engine are brought together before the device starts, so the first report has a
    // window to reach.
    initMathParams(*window, *runtime);

    // The device reports from the device driver's thread.
    std::thread([this] { wheelDevice->initialize(nullptr); }).join();
    // The worker has been joined, but its list may still be waiting in this thread's event queue.
    // qWaitFor processes events until the list arrives, for at most 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->ffbDeviceList().devices.empty(); }, 10000));
    EXPECT_EQ(window->ffbDeviceList().devices.front().name, "Test Wheel");

    // The window goes while the runtime and its device live on, so the next report comes from a
    // device that outlasts its receiver.
    window.reset();
    std::thread([this] { wheelDevice->refreshDeviceList(); }).join(); // dropped, the window is gone
    // Handles whatever the refresh may have posted to this thread. The case passes if none of it
    // touches the destroyed window.
    QCoreApplication::processEvents();
}

} // namespace

// A crash of an earlier run, end to end: the crasher dies by SIGSEGV into this run's crash folder,
// then this process builds the controllers and the window as start-up does, with crash uploads
// consented and a test provider's credentials for a TLS server on loopback. The report goes out
// once, is removed, and the window says so once.
//
// VANTOREL_SHOT_FILE: where to save an image of the window once it shows the upload (and, beside
// it, one of the page with the consent box).

#include "app/build_controller_bundle.h"
#include "app/core/default_service_url.h"
#include "diagnostics/crash/crash_context.h"
#include "diagnostics/diagnostics_upload_protocol.h"
#include "platform/virtual_wheel_environment.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "support/loopback_http_server.h"
#include "support/refused_port.h"
#include "support/scoped_user_settings.h"
#include "support/test_credential_provider.h"
#include "ui/vantorel_main_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>

namespace {

using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpRequest;
using testsupport::LoopbackHttpServer;
using testsupport::TestCredentialProvider;

const QString kUploaded = QStringLiteral("Crash report uploaded successfully.");
const QByteArray kEventsPath = vantorel::telemetry::kTelemetryEventsPath;

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

class CrashUploadEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::VirtualWheelSystem::instance().reset();
        runtime = std::make_unique<fp::Runtime>(*buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
        previousTls = QSslConfiguration::defaultConfiguration();
        QSslConfiguration::setDefaultConfiguration(LoopbackHttpServer::trustingConfiguration());
        setDefaultServiceBaseUrlForTesting(server.url());
    }

    void TearDown() override
    {
        window.reset();
        runtime.reset();
        setDefaultServiceBaseUrlForTesting(
            QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(testsupport::refusedLoopbackPort())));
        QSslConfiguration::setDefaultConfiguration(previousTls);
        platform::VirtualWheelSystem::instance().reset();
    }

    // The crasher's run id; empty when it left no record.
    QString crashTheCrasher(const QString& folder)
    {
        QProcess crasher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTOREL_CRASH_DIR"), folder);
        crasher.setProcessEnvironment(environment);
        crasher.start(QStringLiteral(VANTOREL_CRASHER), {QStringLiteral("null-write")});
        if (!crasher.waitForFinished(60000) || crasher.exitStatus() != QProcess::CrashExit
            || crasher.exitCode() != SIGSEGV)
            return {};
        const QStringList records = QDir(folder).entryList({QStringLiteral("crash_*.json")}, QDir::Files);
        if (records.size() != 1)
            return {};
        return records.first().mid(6, 36);
    }

    ScopedUserSettings userSettings;
    LoopbackHttpServer server;
    QSslConfiguration previousTls;
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    std::unique_ptr<fp::Runtime> runtime;
    std::unique_ptr<VantorelMainWindow> window;
};

TEST_F(CrashUploadEndToEndTest, ACrashOfAnEarlierRunIsUploadedOnceAndAnnounced)
{
    ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
    const QString folder = crash::crashDirectory();
    ASSERT_FALSE(folder.isEmpty());
    const QString crashedRun = crashTheCrasher(folder);
    ASSERT_FALSE(crashedRun.isEmpty());
    ASSERT_NE(crashedRun, crash::runId());
    const QString recordPath = QDir(folder).filePath(QStringLiteral("crash_%1.json").arg(crashedRun));
    const QString capturedAt = readJson(recordPath).value(QLatin1String("capturedAt")).toString();
    ASSERT_FALSE(capturedAt.isEmpty());

    std::atomic<bool> markedBeforePost{false};
    server.setHandler([&](const LoopbackHttpRequest& request) {
        if (request.path() != kEventsPath)
            return LoopbackHttpReply(404); // the update check and the installation report
        markedBeforePost = readJson(recordPath).contains(QLatin1String("submittedAt"));
        const auto count = QJsonDocument::fromJson(request.body).object().value(QLatin1String("events")).toArray().size();
        return LoopbackHttpReply(200)
            .header("Content-Type", "application/json")
            .body(QStringLiteral(R"({"accepted":"%1","rejected":"0","requestId":"r-1"})").arg(count).toUtf8());
    });
    {
        QSettings settings(userSettings.windowStorePath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Diagnostics/crashReportsEnabled"), true);
    }

    UiControllerBundle bundle = vantorel::buildControllerBundle(*buffers, *runtime, server.url());
    TelemetryController* telemetry = bundle.telemetry.get();
    CrashUploadController* crashUpload = bundle.crashUpload.get();
    const TestCredentialProvider provider(server.url());
    telemetry->setUploadCredentials(provider.handle(), TestCredentialProvider::Refresh);
    QSignalSpy toasts(crashUpload, &CrashUploadController::toastRequested);
    QSignalSpy messages(crashUpload, &CrashUploadController::statusMessageRequested);
    QList<int32_t> statuses;
    QObject::connect(telemetry, &TelemetryController::crashReportStateChanged,
                     [&](const TelemetryService::CrashReportState& state) {
                         if (state.reportId == crashedRun)
                             statuses.append(state.status);
                     });
    QStringList shown;

    window = std::make_unique<VantorelMainWindow>(std::move(bundle), nullptr, nullptr, nullptr,
                                                  VantorelMainWindow::TrayAvailability::Unavailable);
    QObject::connect(window->statusBar(), &QStatusBar::messageChanged,
                     [&](const QString& message) { shown.append(message); });
    window->resize(1280, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.contains(TelemetryService::Uploaded); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.contains(kUploaded); }, 10000));
    if (const QByteArray shot = qgetenv("VANTOREL_SHOT_FILE"); !shot.isEmpty()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage() == kUploaded; }, 2000));
        QTest::qWait(300);
        const QString file = QString::fromLocal8Bit(shot);
        window->grab().save(file);
        // The same window on the page with the ticked consent box.
        const auto* consent = window->findChild<QCheckBox*>(QStringLiteral("uploadCrashReportsCheckBox"));
        ASSERT_NE(consent, nullptr);
        EXPECT_TRUE(consent->isChecked());
        for (QWidget* page = consent->parentWidget(); page != nullptr; page = page->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget() ? page->parentWidget()->parentWidget()
                                                                            : nullptr)) {
                tabs->setCurrentWidget(page);
                break;
            }
        }
        QTest::qWait(100);
        window->grab().save(QString(file).replace(QStringLiteral(".png"), QStringLiteral("-consent.png")));
    }
    QTest::qWait(100); // nothing more may follow

    EXPECT_EQ(statuses, (QList<int32_t>{TelemetryService::ReadyToSubmit, TelemetryService::Submitted,
                                        TelemetryService::Uploaded}));
    EXPECT_TRUE(markedBeforePost);
    EXPECT_FALSE(QFile::exists(recordPath));

    QList<LoopbackHttpRequest> posts = server.requests();
    posts.removeIf([](const LoopbackHttpRequest& request) { return request.path() != kEventsPath; });
    ASSERT_EQ(posts.size(), 1);
    const LoopbackHttpRequest request = posts.first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + TestCredentialProvider::kAccessToken);
    const QJsonArray events = QJsonDocument::fromJson(request.body).object().value(QLatin1String("events")).toArray();
    ASSERT_EQ(events.size(), 1);
    const QJsonObject event = events.first().toObject();
    EXPECT_EQ(event.value(QLatin1String("eventType")).toString(), QStringLiteral("CRASH_REPORT"));
    EXPECT_EQ(event.value(QLatin1String("eventClass")).toString(), QStringLiteral("critical"));
    const QJsonObject payload = event.value(QLatin1String("payload")).toObject();
    const QByteArray text = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(text.contains(crashedRun.toLatin1())) << text.left(400).toStdString();
    EXPECT_TRUE(text.contains(("\"timestamp\":\"" + capturedAt + "\"").toUtf8())) << text.left(400).toStdString();
    EXPECT_FALSE(text.contains("capturedAt"));

    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.first().at(0).toString(), QStringLiteral("Crash report uploaded"));
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().at(0).toString(), kUploaded);
    EXPECT_EQ(messages.first().at(1).toInt(), 6000);
}

} // namespace

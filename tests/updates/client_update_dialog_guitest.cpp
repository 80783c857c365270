// The update dialog as a view of the update controller's state.

#include "updates/client_update_dialog.h"

#include "recording_updater.h"
#include "support/loopback_http_server.h"
#include "ui/widgets/self_contained_text_browser.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::updates;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;
using updatetest::RecordingUpdater;

// Replies are queued under this path, so its product segment has to match the productSku that
// make() configures.
const QString kPolicyPath = QStringLiteral("/api/v1/products/vantorel1/client-version-policy");
constexpr qint64 kMiB = 1024 * 1024;

// Stands in for the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // setUrlHandler is given this slot's name as a string, so renaming it still compiles but no
    // URL would arrive here.
    void open(const QUrl& url) { opened.append(url); }
};

// Against the installed 1.0.0 set in make(), latest 1.1.0 is newer and minimum 0.9.0 is already
// met, so the result is an optional update. Only updateUrl varies: pass a string, or
// QJsonValue::Null for no update page.
QByteArray policyBody(const QJsonValue& updateUrl)
{
    const QJsonObject policy{{"productSku", "vantorel1"},     {"minClientVersion", "0.9.0"},
                             {"latestVersion", "1.1.0"},      {"updateUrl", updateUrl},
                             {"releaseNotesUrl", QJsonValue::Null}, {"updatedAt", "2026-12-01T10:00:00Z"},
                             {"installer", QJsonValue::Null}};
    return QJsonDocument(policy).toJson(QJsonDocument::Compact);
}

// Runs a real dialog on a real controller. Policy checks go over HTTP to the loopback server,
// while installer states are pushed in by hand through the recorder, so the two inputs can be
// varied independently.
class UpdateDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.isListening());
        // Both schemes are caught, so a plain http link that gets through shows up in
        // catcher_.opened instead of starting a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher_, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher_, "open");
    }
    // The dialog goes first because it was built on a raw pointer to the controller. The URL
    // handlers are process-wide and point at catcher_, so they must be removed before the fixture
    // is destroyed.
    void TearDown() override
    {
        dialog_.reset();
        controller_.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // Passing false leaves the factory unset and updater_ null, so setInstaller() must not be used
    // after it. To call this twice in one test, reset dialog_ and then controller_ first;
    // otherwise assigning controller_ would destroy the old controller while the old dialog still
    // refers to it.
    void make(bool withUpdater = true)
    {
        ClientUpdateController::Config config;
        config.serviceBase = server_.url(QStringLiteral("/"));
        config.productSku = QStringLiteral("vantorel1");
        config.installedVersion = QStringLiteral("1.0.0");
        config.cacheFolder = cache_.path();
        config.networkAccessManagerFactory = LoopbackHttpServer::trustingNetworkAccessManagerFactory();
        if (withUpdater) {
            config.installerUpdaterFactory = [this](QObject* parent) {
                auto updater = std::make_unique<RecordingUpdater>(parent);
                updater_ = updater.get();
                return updater;
            };
        }
        controller_ = std::make_unique<ClientUpdateController>(config);
        dialog_ = std::make_unique<ClientUpdateDialog>(controller_.get(), nullptr);
    }

    // Starts a check and spins the event loop until the state leaves Checking, for up to 30
    // seconds. It relies on checkNow() having entered Checking before it returns, or the wait
    // would end at once. A timeout is a fatal failure but only leaves this helper; the calling
    // test carries on.
    void checkAndSettle()
    {
        controller_->checkNow(true);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return controller_->state().policyState != ClientUpdateController::PolicyCheckState::Checking; },
            30000));
    }

    // Looks a widget up by object name at any depth. A miss is reported with the name but still
    // returns null, so the log identifies the widget before a caller dereferences it.
    template <typename T>
    T* child(const char* name) const
    {
        T* found = dialog_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString text(const char* name) const { return child<QTextEdit>(name)->toPlainText(); }

    // Needs make() with an updater. The state fields are written before publish(), so whatever
    // reacts to the new phase already sees the matching size, byte count and key state.
    void setInstaller(int keyState, InstallerPhase status, qint64 size = 100 * kMiB, qint64 received = 0)
    {
        PublishedInstaller installer;
        installer.version = QStringLiteral("1.1.0");
        installer.sizeBytes = size;
        updater_->updateState.keyState = keyState;
        updater_->updateState.installer = installer;
        updater_->updateState.receivedBytes = received;
        updater_->publish(status);
    }

    // The server, cache folder and catcher are declared ahead of the controller and dialog, so
    // they are destroyed after them.
    LoopbackHttpServer server_;
    QTemporaryDir cache_;
    UrlCatcher catcher_;
    std::unique_ptr<ClientUpdateController> controller_;
    std::unique_ptr<ClientUpdateDialog> dialog_;
    QPointer<RecordingUpdater> updater_;
};

TEST_F(UpdateDialog, BeforeTheFirstCheck)
{
    make();
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->text(), QStringLiteral("Updates not checked"));
    EXPECT_EQ(text("updateInstalledVersionLabel"), QStringLiteral("Installed: 1.0.0"));
    EXPECT_EQ(text("updateLatestVersionLabel"), QStringLiteral("Latest: Not published"));
    EXPECT_EQ(text("updateMinimumSupportedVersionLabel"), QStringLiteral("Minimum supported: Not specified"));
    EXPECT_EQ(text("updateLastCheckedLabel"), QStringLiteral("Last checked: Never"));
    EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Vantorel updates"));
    EXPECT_NE(child<QCheckBox>("automaticUpdateChecksCheckBox"), nullptr);
    EXPECT_EQ(child<vantorel::widgets::SelfContainedTextBrowser>("releaseNotesBrowser")->toPlainText(),
              QStringLiteral("Release notes are not available."));
}

TEST_F(UpdateDialog, FailedCheckAfterAGoodOneShowsTheOldPolicyStale)
{
    // One reply per check, in queue order: the first check gets the policy and the second gets the
    // 503.
    server_.queueReply(kPolicyPath, LoopbackHttpReply::ok(policyBody(QJsonValue::Null), "application/json"));
    server_.queueReply(kPolicyPath, LoopbackHttpReply(503));
    make();
    checkAndSettle();
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->text(), QStringLiteral("Update available"));
    EXPECT_EQ(text("updateLatestVersionLabel"), QStringLiteral("Latest: 1.1.0"));
    EXPECT_EQ(text("updateMinimumSupportedVersionLabel"), QStringLiteral("Minimum supported: 0.9.0"));
    checkAndSettle();
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->text(), QStringLiteral("Update available (stale)"));
    auto* lastChecked = child<QTextEdit>("updateLastCheckedLabel");
    EXPECT_EQ(lastChecked->toPlainText(), QStringLiteral("Last check failed"));
    // Only the beginning is compared, because the rest depends on when the test runs.
    EXPECT_TRUE(lastChecked->toolTip().startsWith(QStringLiteral("Could not check for updates. Try again later.<br>"
                                                                 "Last successful check: ")));
}

// Calls updateStatusTexts directly, so no dialog is made. The same state object is changed step by
// step, and each expectation depends on the values set before it; reordering the steps changes the
// results.
TEST_F(UpdateDialog, StatusTexts)
{
    ClientUpdateController::State state;
    state.installedVersion = QStringLiteral("2.0.0");
    EXPECT_EQ(updateStatusTexts(state).fullText, QStringLiteral("Updates not checked"));
    state.policyState = ClientUpdateController::PolicyCheckState::CheckFailed;
    EXPECT_EQ(updateStatusTexts(state).fullText, QStringLiteral("Update status unavailable"));
    // policyState is still CheckFailed here. Once a policy is held, its evaluation decides the
    // text instead of the failed check.
    state.policy = ClientVersionPolicy();
    state.evaluation.status = UpdateAvailability::NewerThanPublished;
    EXPECT_EQ(updateStatusTexts(state).fullText, QStringLiteral("Newer than published version"));
    EXPECT_EQ(updateStatusTexts(state).shortText, QStringLiteral("2.0.0"));
    // An active installer phase takes the place of the version number in the short text, although
    // the evaluation is unchanged.
    state.installerStatus = InstallerPhase::Verifying;
    EXPECT_EQ(updateStatusTexts(state).shortText, QStringLiteral("Verifying update"));
}

TEST_F(UpdateDialog, ActionButtonFollowsTheInstallerState)
{
    make();
    // One row is an installer state to publish, then the object name, label and enabled flag of
    // the button that must be on top of the stack.
    struct Case
    {
        int keyState;
        InstallerPhase status;
        const char* page;
        const char* text;
        bool enabled;
    };
    // The first and last rows differ only in keyState: with 2 the Available phase gives an enabled
    // download button, with 1 a disabled install button.
    const Case cases[] = {
        {2, InstallerPhase::Available, "downloadUpdateButton", "Download update", true},
        {2, InstallerPhase::DownloadFailed, "downloadUpdateButton", "Retry download", true},
        {2, InstallerPhase::ReadyToInstall, "installUpdateButton", "Install update", true},
        {2, InstallerPhase::Downloading, "cancelUpdateButton", "Cancel download", true},
        {2, InstallerPhase::Verifying, "cancelUpdateButton", "Cancel verification", true},
        {2, InstallerPhase::Preparing, "cancelUpdateButton", "Cancel update", true},
        {2, InstallerPhase::AwaitingDecision, "cancelUpdateButton", "Cancel update", true},
        {2, InstallerPhase::StartingSetup, "cancelUpdateButton", "Cancel update", true},
        {2, InstallerPhase::Idle, "installUpdateButton", "Install update", false},
        {2, InstallerPhase::HandedOver, "installUpdateButton", "Install update", false},
        {1, InstallerPhase::Available, "installUpdateButton", "Install update", false},
    };
    auto* stack = child<QStackedWidget>("updateActionStack");
    for (const Case& c : cases) {
        // Several rows share a page, so the numeric phase is added to tell them apart in a failure
        // message.
        SCOPED_TRACE(std::string(c.page) + " " + std::to_string(static_cast<int>(c.status)));
        // The rows share one dialog, so each also tests the change from the previous row's state,
        // such as the label going from "Download update" to "Retry download" on the same button.
        setInstaller(c.keyState, c.status);
        auto* page = qobject_cast<QPushButton*>(stack->currentWidget());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), QString::fromLatin1(c.page));
        EXPECT_EQ(page->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(page->isEnabled(), c.enabled);
    }
    // A download needs an installer held.
    updater_->updateState.installer.reset();
    updater_->publish(InstallerPhase::Available);
    EXPECT_FALSE(child<QPushButton>("downloadUpdateButton")->isEnabled());
}

TEST_F(UpdateDialog, WithoutAnUpdaterTheDownloadButtonOpensTheUpdatePage)
{
    // The first check publishes no update page and the second does, so one dialog shows the button
    // going from disabled to enabled.
    server_.queueReply(kPolicyPath, LoopbackHttpReply::ok(policyBody(QJsonValue::Null), "application/json"));
    server_.queueReply(kPolicyPath,
                       LoopbackHttpReply::ok(policyBody(QStringLiteral("https://download.example/get")),
                                             "application/json"));
    make(false);
    auto* download = child<QPushButton>("downloadUpdateButton");
    checkAndSettle();
    EXPECT_EQ(child<QStackedWidget>("updateActionStack")->currentWidget(), download);
    EXPECT_EQ(download->text(), QStringLiteral("Download update"));
    EXPECT_FALSE(download->isEnabled()) << "no update page published";
    checkAndSettle();
    // Fatal, since click() on a disabled button does nothing and the failure would only appear
    // later as a missing URL.
    ASSERT_TRUE(download->isEnabled());
    download->click();
    ASSERT_EQ(catcher_.opened.size(), 1);
    EXPECT_EQ(catcher_.opened.front(), QUrl(QStringLiteral("https://download.example/get")));
}

TEST_F(UpdateDialog, DownloadProgressInIecUnits)
{
    make();
    setInstaller(2, InstallerPhase::Downloading, 100 * kMiB, 25 * kMiB);
    // The expected text is formatted with the default locale, so the test doesn't depend on the
    // machine's number format.
    const QLocale locale;
    EXPECT_EQ(child<QLabel>("updateInstallerDetail")->text(),
              QStringLiteral("%1 of %2 downloaded")
                  .arg(locale.formattedDataSize(25 * kMiB, 2, QLocale::DataSizeIecFormat),
                       locale.formattedDataSize(100 * kMiB, 2, QLocale::DataSizeIecFormat)));
    EXPECT_TRUE(child<QLabel>("updateInstallerDetail")->text().contains(QStringLiteral("MiB")));
    auto* bar = child<QProgressBar>("updateProgressBar");
    EXPECT_EQ(bar->maximum(), 1000);
    // The bar counts thousandths and not bytes: 25 MiB of 100 MiB is a quarter, and a quarter of
    // 1000 is 250.
    EXPECT_EQ(bar->value(), 250);
    setInstaller(2, InstallerPhase::Verifying);
    // A maximum of 0 puts QProgressBar into its busy display, as verification reports no
    // measurable progress here.
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->text(), QStringLiteral("Verifying update"));
    EXPECT_FALSE(child<QPushButton>("checkUpdatesButton")->isEnabled());
}

// The first make() only serves to learn the cache path and service address. The notes file is then
// written, and a second controller and dialog on the same server and cache folder must pick it up.
TEST_F(UpdateDialog, UnchangedNotesKeepTheScrollPositionAndLinksAreChecked)
{
    // Notes from the cache file, as a later start finds them.
    QString html = QStringLiteral("<p><a href=\"#end\">to the end</a> <a href=\"http://plain.example\">plain</a> "
                                  "<a href=\"https://safe.example/x\">safe</a></p>");
    // 200 paragraphs make the notes taller than the browser, so there is room to scroll to 120 and
    // down to the end anchor.
    for (int i = 0; i < 200; ++i)
        html += QStringLiteral("<p>Line %1</p>").arg(i);
    html += QStringLiteral("<p><a name=\"end\"></a>End</p>");
    make();
    // Taken from the controller's own configuration so that the file carries the same service
    // address as the controller that will read it.
    const QString api = controller_->config().serviceBase.toString(QUrl::FullyEncoded);
    const QJsonObject notes{{"version", "1.1.0"},
                            {"url", server_.url(QStringLiteral("/notes.html")).toString()},
                            {"html", QString::fromLatin1(html.toUtf8().toBase64())}};
    QFile file(controller_->notesCachePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"schema", 3}, {"api", api}, {"product", "vantorel1"}, {"notes", notes}})
                   .toJson(QJsonDocument::Compact));
    // Closed before the second make(), so the buffered content is on disk when the new controller
    // looks for it.
    file.close();
    dialog_.reset();
    controller_.reset();
    make();

    auto* browser = child<vantorel::widgets::SelfContainedTextBrowser>("releaseNotesBrowser");
    dialog_->resize(700, 500);
    dialog_->show();
    // Lets the layout settle; until then the scroll bar may have no range, and setValue(120) would
    // be clamped to a smaller value.
    QCoreApplication::processEvents();
    EXPECT_TRUE(child<QLabel>("releaseNotesStatus")->text().contains(
        QStringLiteral("Showing previously downloaded release notes for 1.1.0 (stale).")));
    browser->verticalScrollBar()->setValue(120);
    // Loading the notes into the browser again would move it back to the top, so an unchanged
    // position shows that the refresh left the document alone.
    updater_->publish(InstallerPhase::Idle); // a refresh with the same notes
    EXPECT_EQ(browser->verticalScrollBar()->value(), 120);

    // The signal is emitted directly, with no need to hit a link on screen. Of the two external
    // links only the https one may reach the catcher, hence one URL in the list.
    emit browser->anchorClicked(QUrl(QStringLiteral("http://plain.example")));
    emit browser->anchorClicked(QUrl(QStringLiteral("https://safe.example/x")));
    ASSERT_EQ(catcher_.opened.size(), 1);
    EXPECT_EQ(catcher_.opened.front().host(), QStringLiteral("safe.example"));
    // Back to the top first, so any value above 0 afterwards must come from following the anchor.
    browser->verticalScrollBar()->setValue(0);
    emit browser->anchorClicked(QUrl(QStringLiteral("#end")));
    EXPECT_GT(browser->verticalScrollBar()->value(), 0) << "an in-page link scrolls";
}

// With N as kDeveloperClicks, N-1 left clicks and one right click must not unlock. After hiding
// and showing again, one left click would be the Nth in total but still must not unlock; N-1 more
// complete a fresh run and give exactly one signal.
TEST_F(UpdateDialog, DeveloperModeAfterEveryNthClickSinceShown)
{
    make();
    QSignalSpy unlock(dialog_.get(), &ClientUpdateDialog::developerModeUnlockRequested);
    dialog_->setAttribute(Qt::WA_DontShowOnScreen);
    dialog_->show();
    // A QTextEdit receives mouse events on its viewport, so the clicks are sent there and not to
    // the widget itself.
    QWidget* viewport = child<QTextEdit>("updateInstalledVersionLabel")->viewport();
    for (int i = 0; i < ClientUpdateDialog::kDeveloperClicks - 1; ++i)
        QTest::mouseClick(viewport, Qt::LeftButton);
    QTest::mouseClick(viewport, Qt::RightButton);
    EXPECT_EQ(unlock.count(), 0);
    dialog_->hide();
    dialog_->show();
    QTest::mouseClick(viewport, Qt::LeftButton);
    EXPECT_EQ(unlock.count(), 0) << "hiding starts the count again";
    // Starts at 1 because one click has already been made since the dialog was shown again.
    for (int i = 1; i < ClientUpdateDialog::kDeveloperClicks; ++i)
        QTest::mouseClick(viewport, Qt::LeftButton);
    EXPECT_EQ(unlock.count(), 1);
}

TEST_F(UpdateDialog, NarrowDialogStacksTheFooterAndTheVersionFields)
{
    make();
    dialog_->setAttribute(Qt::WA_DontShowOnScreen);
    dialog_->show();
    dialog_->resize(1400, 500);
    QCoreApplication::processEvents();
    auto* actions = child<QWidget>("updateControls");
    auto* grid = dialog_->findChild<QGridLayout*>(QStringLiteral("updateVersionGrid"));
    ASSERT_NE(grid, nullptr);
    auto* lastChecked = child<QTextEdit>("updateLastCheckedLabel");
    // Returns the row and column of a field in the version grid, so one comparison checks both.
    const auto position = [&](QWidget* w) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
        return std::make_pair(row, column);
    };
    // Wide layout: the field is in the fourth column of the first row, in line with the other
    // version fields.
    EXPECT_EQ(position(lastChecked), std::make_pair(0, 3));
    const auto footer = qobject_cast<QBoxLayout*>(actions->layout());
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->direction(), QBoxLayout::LeftToRight);

    // With the explicit minimum width cleared, the dialog can shrink past it. The final request
    // for 10 pixels is held to whatever minimum the layout still imposes, so the test ends at the
    // narrowest width it can reach.
    dialog_->setMinimumWidth(0);
    dialog_->resize(dialog_->minimumSizeHint().width(), 500);
    dialog_->resize(10, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(footer->direction(), QBoxLayout::TopToBottom);
    // Stacked fields all start in the first column; the row is left open so that reordering them
    // doesn't break the test.
    EXPECT_EQ(position(lastChecked).second, 0);
    // In the narrow layout a long text has to wrap at the field's width instead of running past
    // its edge.
    EXPECT_EQ(lastChecked->lineWrapMode(), QTextEdit::WidgetWidth);
}

} // namespace

#include "client_update_dialog_guitest.moc"

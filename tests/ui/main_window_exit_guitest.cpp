// The ways out of the program with work that is not on disk yet: edits staged in the Profile
// Editor, a preset save that another writer's lock or a folder that cannot be written makes fail,
// a withdrawn diagnostics consent the store does not take. Each way out (the tray's Quit, a real
// close, the update hand-off, a quit of the application, the system's request to end) settles
// what is owed whether the window is shown or in the tray, and asks or says what is lost.

#include "presets/preset_write_seams.h"
#include "support/log_lines.h"
#include "ui/diagnostics/tray_presenter.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/settings_editor/settings_tree_model.h"
#include "window_shell_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <optional>
#include <thread>

namespace {

using testsupport::countLines;
using testsupport::takeLogLines;
using Approval = vantorel::updates::ShutdownApproval;

constexpr int kUnderOver = 2;
const std::string kEditsDiscarded = "Closing without asking: the Profile Editor's unapplied changes are discarded";

// As the system's request to end arrives: the watch of its descriptor runs on a thread of its
// own and hands the quit to the event loop.
void systemRequestToEnd()
{
    std::thread([] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }).join();
}

// A quit of the application from within it: the tray's Quit once agreed, the update's hand-off.
void applicationQuit()
{
    QCoreApplication::quit();
}

class ExitTest : public WindowShellFixture
{
protected:
    void TearDown() override
    {
        QApplication::setQuitOnLastWindowClosed(true);
        WindowShellFixture::TearDown();
    }

    // With a tray (only the tray's Quit ends the program then), over the test's preset library.
    void buildWithPresets()
    {
        presettest::writeJson(presets.customVehicle() + "/Mine.json", presettest::validVehicleDocument());
        QApplication::setQuitOnLastWindowClosed(false);
        build(TrayAvailability::Available, true, &presets);
        window->show();
    }

    TrayPresenter* tray() const { return Access::trayPresenter(*window); }
    QMessageBox* prompt() const { return Access::exitPrompt(*window); }

    SettingsTreeModel* stageEditorEdit()
    {
        SettingsTreeModel* model = Access::form(*window).settingsEditorWidget->model();
        model->setSettingsSource(settings);
        model->setRootGroup(QStringLiteral("FFB Settings/Profiles/Default"));
        model->setActiveGroup(QStringLiteral("FFB Settings/Profiles/Default"));
        model->setCommitOnEdit(false);
        EXPECT_EQ(model->stageEdit(model->currentTarget(), QStringLiteral("Gain"), 0.5),
                  SettingsTreeModel::CommitResult::Staged);
        return model;
    }

    // The title-bar close as the window system sends it; true when the window took it.
    bool titleBarClose()
    {
        QCloseEvent event;
        QSpontaneKeyEvent::setSpontaneous(&event);
        static_cast<QObject*>(window.get())->event(&event);
        return event.isAccepted();
    }

    // Runs the event loop with what happens first in it; 0 when the program quit, 7 when it kept
    // running (the watchdog ends a loop that is expected to go on briefly, one that should quit
    // generously).
    static int runLoop(const std::function<void()>& first, bool quitExpected)
    {
        QTimer::singleShot(0, QCoreApplication::instance(), first);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        watchdog.start(quitExpected ? 30000 : 300);
        return QCoreApplication::exec();
    }

    // Clicks a button of the open question inside the event loop, as the user answers it.
    int answerInLoop(QMessageBox::StandardButton button)
    {
        QPointer<QMessageBox> box = prompt();
        EXPECT_FALSE(box.isNull());
        return runLoop(
            [box, button] {
                if (box)
                    box->button(button)->click();
            },
            button == QMessageBox::Discard);
    }

    // A custom vehicle preset with an edit whose save waits for the slider's release.
    void deferPresetEdit(double gain)
    {
        auto* combo = named<QComboBox>("underOverClassSelectionComboBox");
        const int row = combo->findData(QStringLiteral("vehicle:custom/mine.json"));
        ASSERT_GE(row, 0);
        combo->setCurrentIndex(row);
        emit combo->activated(row);
        named<QSlider>("understeerGainHorizontalSlider")->setSliderDown(true);
        named<QDoubleSpinBox>("understeerGainDoubleSpinBox")->setValue(gain);
        ASSERT_TRUE(Access::hasPendingPresetSave(*window, kUnderOver));
    }
    // Another writer holds the library while the edit is made and let go: its save is owed.
    void oweUnderAnotherWriter(double gain)
    {
        lock = std::make_unique<presettest::LockHolder>(presets.user());
        ASSERT_TRUE(lock->holds());
        owePresetEdit(gain);
    }
    // The same edit saved as the slider is let go, while the save cannot pass: owed.
    void owePresetEdit(double gain)
    {
        deferPresetEdit(gain);
        named<QSlider>("understeerGainHorizontalSlider")->setSliderDown(false);
        ASSERT_TRUE(Access::owesPresetSave(*window, kUnderOver));
        if (auto* box = window->findChild<QMessageBox*>(QStringLiteral("presetLibraryWarning")))
            box->hide(); // it told the user; the ways out are what is looked at here
    }
    double storedGain() const
    {
        QFile file(presets.customVehicle() + QStringLiteral("/Mine.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll())
            .object()
            .value(QStringLiteral("under_oversteer"))
            .toObject()
            .value(QStringLiteral("understeer_strength"))
            .toDouble();
    }
    QString lockCause() const
    {
        return QStringLiteral("Cannot update presets while another application is writing. Retry when it finishes. "
                              "A running program holds the lock file %1.")
            .arg(QDir::toNativeSeparators(presets.lockPath()));
    }

    std::string lockedSavesLostUnasked() const
    {
        return "Closing without asking: preset changes that could not be saved are lost: " + lockCause().toStdString();
    }

    presettest::PresetFolders presets;
    std::unique_ptr<presettest::LockHolder> lock;
};

TEST_F(ExitTest, EveryWayOutAsksAboutStagedProfileEditorEditsAndDeclinedNothingChanges)
{
    struct Way
    {
        const char* name;
        TrayAvailability tray;
    };
    // Each as start-up sets it up: with a tray only Quit ends the program, without one the close.
    for (const Way& way : {Way{"the tray's Quit", TrayAvailability::Available},
                           Way{"the title-bar close without a tray", TrayAvailability::Unavailable}}) {
        SCOPED_TRACE(way.name);
        const bool viaTray = way.tray == TrayAvailability::Available;
        QApplication::setQuitOnLastWindowClosed(!viaTray);
        build(way.tray);
        window->show();
        SettingsTreeModel* model = stageEditorEdit();
        const auto leave = [&] {
            if (viaTray) {
                window->hide(); // in the tray: the question brings the window back
                emit tray()->quitRequested();
            } else {
                EXPECT_FALSE(titleBarClose());
            }
        };

        leave();
        ASSERT_NE(prompt(), nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(prompt()->windowTitle(), QStringLiteral("Unfinished work before closing"));
        EXPECT_EQ(prompt()->text(), QStringLiteral("Profile Editor has unapplied changes. Closing Vantorel will "
                                                   "discard those changes. Saved profiles will be kept."));
        EXPECT_EQ(prompt()->button(QMessageBox::Discard)->text(), QStringLiteral("Close anyway"));
        EXPECT_EQ(prompt()->defaultButton(), prompt()->button(QMessageBox::Cancel));
        EXPECT_EQ(prompt()->windowModality(), Qt::WindowModal);
        // Leaving again while asked raises the same question.
        QMessageBox* first = prompt();
        EXPECT_FALSE(window->close());
        EXPECT_EQ(prompt(), first);

        EXPECT_EQ(answerInLoop(QMessageBox::Cancel), 7);
        EXPECT_EQ(prompt(), nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(model->hasAnyPendingEdits()) << "declined, the edit is still staged";

        leave();
        ASSERT_NE(prompt(), nullptr);
        EXPECT_EQ(answerInLoop(QMessageBox::Discard), 0) << "accepted, the program quits";
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(model->hasAnyPendingEdits());
        window.reset();
    }
}

TEST_F(ExitTest, AHideToTheTrayAsksNothingAndEndsNothing)
{
    build(TrayAvailability::Available);
    window->show();
    SettingsTreeModel* model = stageEditorEdit();
    EXPECT_FALSE(titleBarClose());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(prompt(), nullptr);
    EXPECT_TRUE(model->hasAnyPendingEdits());
}

TEST_F(ExitTest, AQuitWhileAProfileLoadsWaitsAndSaysWhy)
{
    QApplication::setQuitOnLastWindowClosed(false);
    build(TrayAvailability::Available);
    window->show();
    // Something the load runs spins an event loop of its own, in which the tray's Quit arrives.
    SettingsController* controller = Access::settings(*window);
    QMetaObject::Connection nested = QObject::connect(controller, &SettingsController::profileActivated, [this] {
        QEventLoop loop;
        QTimer::singleShot(0, tray(), [this] { emit tray()->quitRequested(); });
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    });
    takeLogLines();
    EXPECT_EQ(controller->activateProfileForTelemetry(QStringLiteral("Second"), nullptr, QString(), false),
              QStringLiteral("Second"));
    QObject::disconnect(nested);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompt(), nullptr);
    QMessageBox* notice = Access::shutdownNotice(*window);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    const QString reason = QStringLiteral("Vantorel is loading a profile. Wait for it to finish, then try again.");
    EXPECT_EQ(notice->text(), reason);
    EXPECT_EQ(countLines(takeLogLines(), kLogInfo, "Close postponed: " + reason.toStdString()), 1);
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::Approved) << "the load is over";
    Access::restoreUi(*window);
}

TEST_F(ExitTest, TheTraysQuitWithAPresetSaveThatFailsAsksAndAnAnswerDecidesOnTheWorldAsItIsThen)
{
    buildWithPresets();
    deferPresetEdit(0.56);
    auto holder = std::make_unique<presettest::LockHolder>(presets.user());
    ASSERT_TRUE(holder->holds());

    emit tray()->quitRequested();
    ASSERT_NE(prompt(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompt()->text(), QStringLiteral("Vantorel could not save your preset changes:\n%1\nQuitting now "
                                               "loses those changes.")
                                    .arg(lockCause()));
    EXPECT_EQ(prompt()->button(QMessageBox::Discard)->text(), QStringLiteral("Quit anyway"));
    EXPECT_TRUE(Access::owesPresetSave(*window, kUnderOver)) << "the failed save stays owed";
    EXPECT_EQ(answerInLoop(QMessageBox::Cancel), 7);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(Access::owesPresetSave(*window, kUnderOver));

    // The other writer lets go while the question is open: quitting anyway loses nothing.
    emit tray()->quitRequested();
    ASSERT_NE(prompt(), nullptr);
    holder.reset();
    takeLogLines();
    EXPECT_EQ(answerInLoop(QMessageBox::Discard), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_DOUBLE_EQ(storedGain(), 0.56);
    const std::string lost = "Closing without the preset changes that could not be saved: " + lockCause().toStdString();
    EXPECT_EQ(countLines(takeLogLines(), kLogWarning, lost), 0);
    window.reset();

    // Still held at the answer: the program quits without them, and says why.
    build(TrayAvailability::Available, true, &presets);
    window->show();
    deferPresetEdit(0.57);
    holder = std::make_unique<presettest::LockHolder>(presets.user());
    emit tray()->quitRequested();
    ASSERT_NE(prompt(), nullptr);
    takeLogLines();
    EXPECT_EQ(answerInLoop(QMessageBox::Discard), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_DOUBLE_EQ(storedGain(), 0.56);
    EXPECT_EQ(countLines(takeLogLines(), kLogWarning, lost), 1);
}

TEST_F(ExitTest, CloseAnywayThenCancelOnThePresetQuestionLeavesTheEditsStaged)
{
    buildWithPresets();
    oweUnderAnotherWriter(0.56);
    SettingsTreeModel* model = stageEditorEdit();

    emit tray()->quitRequested();
    ASSERT_NE(prompt(), nullptr);
    EXPECT_EQ(prompt()->button(QMessageBox::Discard)->text(), QStringLiteral("Close anyway"));
    QPointer<QMessageBox> editorQuestion = prompt();
    // Agreed to lose the edits; then the preset question comes and is declined.
    QTimer::singleShot(0, window.get(), [&] {
        editorQuestion->button(QMessageBox::Discard)->click();
        QMessageBox* presetQuestion = prompt();
        ASSERT_NE(presetQuestion, nullptr);
        EXPECT_EQ(presetQuestion->button(QMessageBox::Discard)->text(), QStringLiteral("Quit anyway"));
        presetQuestion->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(runLoop([] {}, false), 7);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(model->hasAnyPendingEdits()) << "nothing is discarded while the program runs";
    EXPECT_TRUE(Access::owesPresetSave(*window, kUnderOver));

    // The next way out asks about the edits again.
    emit tray()->quitRequested();
    ASSERT_NE(prompt(), nullptr);
    EXPECT_EQ(prompt()->button(QMessageBox::Discard)->text(), QStringLiteral("Close anyway"));
    EXPECT_EQ(answerInLoop(QMessageBox::Cancel), 7);
    EXPECT_TRUE(model->hasAnyPendingEdits());
}

TEST_F(ExitTest, EveryQuitSettlesAsAShownWindowDoesWhenTheWindowIsInTheTray)
{
    struct Way
    {
        const char* name;
        void (*quit)();
    };
    for (const bool inTray : {false, true}) {
        for (const Way& way : {Way{"the system's request to end", &systemRequestToEnd},
                               Way{"a quit of the application", &applicationQuit}}) {
            SCOPED_TRACE(std::string(way.name) + (inTray ? ", the window in the tray" : ", the window shown"));
            buildWithPresets();
            oweUnderAnotherWriter(0.56);
            SettingsTreeModel* model = stageEditorEdit();
            if (inTray) {
                EXPECT_FALSE(titleBarClose());
                ASSERT_FALSE(window->isVisible());
            }
            lock.reset(); // the other writer is done; the window has not tried again yet
            ASSERT_NE(storedGain(), 0.56);
            takeLogLines();

            EXPECT_EQ(runLoop(way.quit, true), 0);
            EXPECT_DOUBLE_EQ(storedGain(), 0.56);
            EXPECT_FALSE(Access::owesPresetSave(*window, kUnderOver));
            EXPECT_FALSE(model->hasAnyPendingEdits());
            const auto lines = takeLogLines();
            EXPECT_EQ(countLines(lines, kLogWarning, kEditsDiscarded), 1);
            EXPECT_EQ(countLines(lines, kLogWarning, lockedSavesLostUnasked()), 0);
            window.reset();
        }
    }
}

TEST_F(ExitTest, TheSystemsRequestToEndWaitsForNoAnswerAndLogsWhatIsLost)
{
    buildWithPresets();
    oweUnderAnotherWriter(0.58);
    SettingsTreeModel* model = stageEditorEdit();
    window->hide(); // in the tray
    emit tray()->quitRequested();
    QPointer<QMessageBox> asked = prompt();
    ASSERT_FALSE(asked.isNull());

    takeLogLines();
    EXPECT_EQ(runLoop(&systemRequestToEnd, true), 0);
    EXPECT_EQ(prompt(), nullptr) << "the open question goes unanswered";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(asked.isNull());
    EXPECT_FALSE(model->hasAnyPendingEdits());
    const auto lines = takeLogLines();
    EXPECT_EQ(countLines(lines, kLogWarning, kEditsDiscarded), 1);
    EXPECT_EQ(countLines(lines, kLogWarning, lockedSavesLostUnasked()), 1);
    EXPECT_NE(storedGain(), 0.58);
}

TEST_F(ExitTest, AFolderThatCannotBeWrittenIsNamedAndTheUpdateMayGoOnWithoutTheEdit)
{
    buildWithPresets();
    vantorel::presets::PresetWriteSeams seams;
    seams.isWritable = [](const QString&) { return false; };
    Access::presetLibrary(*window).setWriteSeamsForTesting(seams);
    owePresetEdit(0.56);
    const QString cause = QStringLiteral("The existing preset is not a writable file. %1")
                              .arg(QDir::toNativeSeparators(presets.customVehicle() + QStringLiteral("/Mine.json")));
    auto* warning = window->findChild<QMessageBox*>(QStringLiteral("presetLibraryWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->text().contains(presets.customVehicle())) << "the status names the folder";

    // The close question and the hand-off's name it too, and say nothing of another Vantorel.
    emit tray()->quitRequested();
    ASSERT_NE(prompt(), nullptr);
    EXPECT_EQ(prompt()->text(), QStringLiteral("Vantorel could not save your preset changes:\n%1\nQuitting now loses "
                                               "those changes.")
                                    .arg(cause));
    EXPECT_EQ(answerInLoop(QMessageBox::Cancel), 7);

    for (const bool goOn : {false, true}) {
        SCOPED_TRACE(goOn ? "go on" : "cancel");
        EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::NeedsConfirmation);
        std::optional<Approval> answer;
        Access::confirmClose(*window, [&](Approval a) { answer = a; });
        QMessageBox* question = Access::draftPrompt(*window);
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->text().contains(cause));
        EXPECT_EQ(question->button(QMessageBox::Discard)->text(), QStringLiteral("Quit anyway"));
        question->button(goOn ? QMessageBox::Discard : QMessageBox::Cancel)->click();
        if (!goOn) {
            EXPECT_EQ(answer, Approval::Cancelled);
            Access::restoreUi(*window);
            continue;
        }
        EXPECT_EQ(answer, Approval::Approved);
        // The update side asks again at once: the user's go-on approves it.
        EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::Approved);
    }
    EXPECT_TRUE(Access::owesPresetSave(*window, kUnderOver)) << "the edit is lost only when the program ends";
    EXPECT_NE(storedGain(), 0.56);
    Access::restoreUi(*window);
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::NeedsConfirmation) << "a go-on counts once";
}

TEST_F(ExitTest, AWithdrawnConsentTheStoreDoesNotTakeIsWithdrawnAtTheNextStartOrAsked)
{
    const QString key = QStringLiteral("Diagnostics/crashReportsEnabled");
    const auto start = [&](const QString& record) {
        QApplication::setQuitOnLastWindowClosed(false);
        build(TrayAvailability::Available);
        window->show();
        Access::setConsentRecordPath(*window, record);
        Access::initDiagnosticsConsent(*window); // over the fixture's store
    };
    QCheckBox* crash = nullptr;
    const auto withdraw = [&] {
        crash = Access::form(*window).uploadCrashReportsCheckBox;
        ASSERT_NE(crash, nullptr);
        failWrites = false;
        crash->setChecked(true);
        ASSERT_EQ(storedAfter(key).toString(), QStringLiteral("true"));
        failWrites = true; // until the program has ended
        crash->setChecked(false);
        EXPECT_FALSE(Access::consent(*window)->consent().testFlag(vantorel::telemetry::DiagnosticChoice::CrashReports))
            << "in effect at once";
    };

    // Kept in its own record: nothing to ask, and the next start honours it over the store's "true".
    const QString record = dir.filePath(QStringLiteral("withdrawn"));
    start(record);
    withdraw();
    EXPECT_TRUE(QFile::exists(record));
    QTimer::singleShot(0, tray(), [this] { emit tray()->quitRequested(); });
    EXPECT_EQ(runLoop([] {}, true), 0);
    EXPECT_EQ(prompt(), nullptr);
    window.reset();
    ASSERT_EQ(storedAfter(key).toString(), QStringLiteral("true")) << "the store never took it";
    failWrites = false;
    start(record);
    EXPECT_FALSE(Access::consent(*window)->consent().testFlag(vantorel::telemetry::DiagnosticChoice::CrashReports));
    EXPECT_FALSE(Access::form(*window).uploadCrashReportsCheckBox->isChecked());
    Access::consent(*window)->persistPending();
    EXPECT_EQ(storedAfter(key).toString(), QStringLiteral("false"));
    EXPECT_FALSE(QFile::exists(record)) << "once stored, the record has done its work";
    window.reset();

    // Nowhere to keep it: the way out asks, and the hand-off too.
    start(dir.filePath(QStringLiteral("missing/withdrawn")));
    withdraw();
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Approval::NeedsConfirmation);
    emit tray()->quitRequested();
    ASSERT_NE(prompt(), nullptr);
    EXPECT_EQ(prompt()->text(),
              QStringLiteral("You turned off a diagnostics choice, and Vantorel could not save that. Quitting now, "
                             "Vantorel will count that choice as on when it next starts. Check that the settings "
                             "folder can be written, then try again."));
    EXPECT_EQ(answerInLoop(QMessageBox::Cancel), 7);
    emit tray()->quitRequested();
    takeLogLines();
    EXPECT_EQ(answerInLoop(QMessageBox::Discard), 0);
    EXPECT_EQ(countLines(takeLogLines(), kLogWarning,
                         "Closing without the withdrawn diagnostics consent saved: the next start counts it as given"),
              1);
}

} // namespace

// The playback panel offscreen: what it enables and shows for each status, the requests its
// controls send, its browsing through the seams, and its texts.

#include "ui/playback/recording_playback_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>

#include "ui/widgets/elided_label.h"

namespace {

using vantorel::recording::PlaybackCommand;
using vantorel::recording::PlaybackControl;

// Playback positions and durations are in nanoseconds.
constexpr int64_t kSecondNs = 1'000'000'000;

// Drives a real panel from both sides: setPlaybackStatus() feeds it what the worker reports, and
// its child widgets are clicked and read as a user would. The children are found by object name,
// so renaming one in the panel breaks these tests. GoogleTest makes a new fixture for each test,
// so each starts with a panel that has had no status.
class PlaybackPanelTest : public ::testing::Test
{
protected:
    // Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a
    // function returning T* cannot do.
    template <typename T>
    T* child(const char* name)
    {
        T* found = panel.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QPushButton* play() { return child<QPushButton>("playbackPlayButton"); }
    QPushButton* pause() { return child<QPushButton>("playbackPauseButton"); }
    QPushButton* stop() { return child<QPushButton>("playbackStopButton"); }
    QCheckBox* loop() { return child<QCheckBox>("playbackLoopCheckBox"); }
    QLineEdit* path() { return child<QLineEdit>("playbackRecordingPath"); }
    QToolButton* browse() { return child<QToolButton>("playbackRecordingBrowseButton"); }
    QString state() { return child<QLabel>("playbackStateLabel")->text(); }
    QString position() { return child<QLabel>("playbackPositionLabel")->text(); }

    // A status from a running worker (workerState 2), varied by the player and the capture. As the
    // case table below uses them, player 0 is idle, 1 loading, 2 playing, 3 paused, 4 taken over
    // and 5 failed; capture 2 is a connected game and 4 a failed live input.
    static fp::UiInputStats status(uint8_t player, int32_t capture = 0, bool active = false)
    {
        fp::UiInputStats stats;
        stats.workerState = 2;
        stats.captureState = capture;
        stats.playbackState = player;
        stats.playbackActive = active;
        return stats;
    }

    // Which of Play, Pause and Stop are enabled.
    std::string enabled()
    {
        // Each button keeps its place in the text, so "-AS" means that Pause and Stop can be
        // pressed and Play cannot.
        return std::string(play()->isEnabled() ? "P" : "-") + (pause()->isEnabled() ? "A" : "-")
            + (stop()->isEnabled() ? "S" : "-");
    }

    RecordingPlaybackPanel panel;
};

// A path alone is not enough: until a status arrives, Play stays disabled and the label does not
// say that it is ready.
TEST_F(PlaybackPanelTest, BeforeAnyStatusNothingCanBePressed)
{
    path()->setText(QStringLiteral("/recordings/lap.csv"));
    EXPECT_EQ(enabled(), "---");
    EXPECT_EQ(state(), QStringLiteral("Waiting"));
    EXPECT_EQ(position(), QStringLiteral("00:00 / 00:00"));
}

// Buttons and label are decided separately, and some cases hold them apart. A game that connects
// during playback changes the label to "unavailable" but leaves Pause and Stop enabled, so the
// recording can still be ended. A worker that is not running disables all three buttons while the
// label still says "Playing".
TEST_F(PlaybackPanelTest, ButtonsAndStateFollowTheWorkerTheCaptureAndThePlayer)
{
    struct Case
    {
        const char* name;
        fp::UiInputStats stats;
        bool withPath;
        const char* enabled;
        QString state;
    };
    // The player's own error text takes the place of the general "Playback failed".
    fp::UiInputStats failedWithText = status(5);
    failedWithText.playbackError = QStringLiteral("The recording has no samples");
    fp::UiInputStats stopping = status(2);
    stopping.workerState = 3;
    const std::vector<Case> cases = {
        {"idle, no path", status(0), false, "---", QStringLiteral("Waiting")},
        {"idle with a path", status(0), true, "P--", QStringLiteral("Ready to play")},
        {"loading", status(1), true, "PAS", QStringLiteral("Loading recording")},
        {"playing", status(2, 0, true), true, "-AS", QStringLiteral("Playing")},
        {"paused, recorded input no longer current", status(3, 0, false), true, "P-S", QStringLiteral("Paused")},
        {"failed without a text", status(5), true, "P--", QStringLiteral("Playback failed")},
        {"failed with a text", failedWithText, true, "P--", QStringLiteral("The recording has no samples")},
        {"taken over, game still connected", status(4, 2), true, "---",
         QStringLiteral("LMU input active; playback is unavailable")},
        {"taken over, game gone", status(4, 0), true, "P--", QStringLiteral("Ready to play")},
        {"game connected while playing", status(2, 2, true), true, "-AS",
         QStringLiteral("LMU input active; playback is unavailable")},
        {"live input failed", status(0, 4), true, "---", QStringLiteral("LMU input failed; playback is unavailable")},
        {"worker not running", stopping, true, "---", QStringLiteral("Playing")},
        {"an unknown player state", status(9), true, "P--", QString()},
    };
    // One panel goes through all the cases, so each also checks that nothing of the one before it
    // remains, such as the error text when the game takes over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path()->setText(c.withPath ? QStringLiteral("/recordings/lap.csv") : QString());
        panel.setPlaybackStatus(c.stats);
        EXPECT_EQ(enabled(), c.enabled);
        EXPECT_EQ(state(), c.state);
    }
}

TEST_F(PlaybackPanelTest, TypingAPathEnablesPlayAtOnce)
{
    panel.setPlaybackStatus(status(0));
    EXPECT_FALSE(play()->isEnabled());
    // No new status follows the key press: the panel has to combine the text with the last status
    // it got. A single character is enough, so at this point the path is not checked for being a
    // real recording.
    QTest::keyClicks(path(), QStringLiteral("/"));
    EXPECT_TRUE(play()->isEnabled());
    EXPECT_EQ(state(), QStringLiteral("Ready to play"));
}

TEST_F(PlaybackPanelTest, PositionReadsMinutesAndSeconds)
{
    fp::UiInputStats stats = status(2, 0, true);
    // 59.9 seconds read as 00:59, because fractions are cut off and not rounded. The hour below
    // reads as 60:00, since minutes run on without an hours field.
    stats.playbackPositionNs = 59'900'000'000;
    stats.playbackDurationNs = 3600 * kSecondNs;
    panel.setPlaybackStatus(stats);
    EXPECT_EQ(position(), QStringLiteral("00:59 / 60:00"));

    EXPECT_EQ(formatPlaybackTime(0), QStringLiteral("00:00"));
    EXPECT_EQ(formatPlaybackTime(999'999'999), QStringLiteral("00:00"));
    EXPECT_EQ(formatPlaybackTime(6000 * kSecondNs), QStringLiteral("100:00"));
    // As unsigned 64 bits, -1 is 18446744073709551615 ns, or 18446744073 whole seconds, which is
    // 307445734 minutes and 33 seconds.
    EXPECT_EQ(formatPlaybackTime(-1), QStringLiteral("307445734:33")) << "read as unsigned";
}

// showsDifferently() compares a status with the last one set, in what the panel shows and not in
// every field. Times count in whole seconds, while publication time and frame count do not count
// at all.
TEST_F(PlaybackPanelTest, OnlyWhatThePanelShowsMakesAStatusDiffer)
{
    fp::UiInputStats shown = status(2, 0, true);
    shown.publishedNs = 10;
    // The extra 100 ns put the position just after a second's start. Adding a second less 200 ns
    // gives 5.9999999 s, still 00:05, while a full second more gives 00:06.
    shown.playbackPositionNs = 5 * kSecondNs + 100;
    shown.playbackDurationNs = 60 * kSecondNs;
    panel.setPlaybackStatus(shown);
    struct Case
    {
        const char* name;
        std::function<void(fp::UiInputStats&)> change;
        bool differs;
    };
    const std::vector<Case> cases = {
        {"a later publication", [](fp::UiInputStats& s) { s.publishedNs = 20; s.forceFrames = 400; }, false},
        {"within the second", [](fp::UiInputStats& s) { s.playbackPositionNs += kSecondNs - 200; }, false},
        {"the next second", [](fp::UiInputStats& s) { s.playbackPositionNs += kSecondNs; }, true},
        {"another duration", [](fp::UiInputStats& s) { s.playbackDurationNs = 61 * kSecondNs; }, true},
        {"the worker", [](fp::UiInputStats& s) { s.workerState = 3; }, true},
        {"the capture", [](fp::UiInputStats& s) { s.captureState = 2; }, true},
        {"the player", [](fp::UiInputStats& s) { s.playbackState = 3; }, true},
        {"no longer the input", [](fp::UiInputStats& s) { s.playbackActive = false; }, true},
        {"an error text", [](fp::UiInputStats& s) { s.playbackError = QStringLiteral("Unreadable"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy, and the panel is never given the result, so the
        // comparison is with the same shown status throughout.
        fp::UiInputStats next = shown;
        c.change(next);
        EXPECT_EQ(panel.showsDifferently(next), c.differs);
    }
}

// Requests carry the path exactly as typed, here a relative one, and the state of the loop box at
// the moment of the click. That is why Pause is expected with true, between the two loop clicks,
// and Stop with false.
TEST_F(PlaybackPanelTest, EachControlSendsItsRequestWithThePathAsTypedAndTheLoopState)
{
    QSignalSpy requests(&panel, &RecordingPlaybackPanel::playbackRequested);
    QSignalSpy developer(&panel, &RecordingPlaybackPanel::developerModeDisableRequested);
    // Loading is the status in which Play, Pause and Stop are all enabled once a path is there.
    // click() does nothing on a disabled button, so another status would lose requests.
    panel.setPlaybackStatus(status(1));
    path()->setText(QStringLiteral("recordings/lap.csv"));

    play()->click();
    loop()->click();
    pause()->click();
    loop()->click();
    stop()->click();
    // This button has a signal of its own and must not add to the playback requests, of which
    // exactly five are expected.
    child<QPushButton>("disableDeveloperModeButton")->click();

    const QString typed = QStringLiteral("recordings/lap.csv");
    const std::vector<PlaybackControl> expected = {
        {PlaybackCommand::Play, typed, false},  {PlaybackCommand::SetLoop, typed, true},
        {PlaybackCommand::Pause, typed, true},  {PlaybackCommand::SetLoop, typed, false},
        {PlaybackCommand::Stop, typed, false},
    };
    // Fatal, because the loop below indexes the recorded signals by the expected count.
    ASSERT_EQ(requests.size(), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(requests.at(static_cast<int>(i)).at(0).value<PlaybackControl>(), expected[i]) << i;
    EXPECT_EQ(developer.size(), 1);
}

// Follows one error through its life: it is shown when no folder can be found, survives status
// updates and a cancelled dialog, and goes away with a request or a chosen file.
TEST_F(PlaybackPanelTest, ABrowseErrorStaysUntilARequestOrAChosenFile)
{
    int dialogs = 0;
    QString chosen;
    QString startedIn;
    bool recordingsFail = true;
    // The hooks are, in order, the recordings folder, the fallback folder and the file dialog.
    // They capture the locals by reference, so changing recordingsFail or chosen between clicks
    // changes the next answer without setting the hooks again.
    panel.setBrowseHooks({
        [&] {
            return recordingsFail ? ApplicationPaths::PathResult{{}, QStringLiteral("No recordings folder.")}
                                  : ApplicationPaths::PathResult{QStringLiteral("/data/recordings"), {}};
        },
        [] { return ApplicationPaths::PathResult{{}, QStringLiteral("Vantorel cannot find your Documents folder.")}; },
        [&](QWidget*, const QString& caption, const QString& folder, const QString& filter) {
            ++dialogs;
            startedIn = folder;
            EXPECT_EQ(caption, QStringLiteral("Recording CSV"));
            EXPECT_EQ(filter, QStringLiteral("CSV files (*.csv);;All files (*)"));
            return chosen;
        },
    });
    const QString error = QStringLiteral("Vantorel cannot find your Documents folder.");
    // Both folders fail, so no dialog opens and the label shows the fallback's error, not the one
    // about the recordings folder.
    browse()->click();
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(state(), error);
    // Playing and a connected game would each put their own text in the label, yet the error stays
    // in front.
    panel.setPlaybackStatus(status(2, 0, true));
    panel.setPlaybackStatus(status(0, 2));
    EXPECT_EQ(state(), error) << "through every status";

    panel.setPlaybackStatus(status(0));
    loop()->click(); // any request clears it, shown at the next status
    panel.setPlaybackStatus(status(0));
    EXPECT_EQ(state(), QStringLiteral("Waiting"));

    browse()->click();
    EXPECT_EQ(state(), error);
    recordingsFail = false;
    // The dialog opens this time, but chosen is still empty, which is how a cancelled dialog
    // answers.
    browse()->click(); // the dialog is cancelled: nothing changes
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(startedIn, QStringLiteral("/data/recordings"));
    EXPECT_EQ(state(), error);
    chosen = QStringLiteral("/data/recordings/lap.csv");
    browse()->click();
    EXPECT_EQ(path()->text(), chosen);
    // The label is right without another status: the chosen path meets the idle status set
    // earlier.
    EXPECT_EQ(state(), QStringLiteral("Ready to play"));
}

// The first hook's error must not reach the label when the second one finds a folder. The label
// keeps "Waiting" because the dialog is cancelled and no status was ever set.
TEST_F(PlaybackPanelTest, BrowsingFallsBackToTheStartFolder)
{
    QString startedIn;
    panel.setBrowseHooks({
        [] { return ApplicationPaths::PathResult{{}, QStringLiteral("No recordings folder.")}; },
        [] { return ApplicationPaths::PathResult{QStringLiteral("/home/driver/Documents"), {}}; },
        [&](QWidget*, const QString&, const QString& folder, const QString&) {
            startedIn = folder;
            return QString();
        },
    });
    browse()->click();
    EXPECT_EQ(startedIn, QStringLiteral("/home/driver/Documents"));
    EXPECT_EQ(state(), QStringLiteral("Waiting"));
}

// The tooltip is rich text, so the error has to be escaped: an unescaped "<" could be read as the
// start of a tag, and a plain line break would become a space.
TEST_F(PlaybackPanelTest, TheStateTooltipShowsTheWholeTextEscaped)
{
    fp::UiInputStats stats = status(5);
    stats.playbackError = QStringLiteral("a < b\nc");
    panel.setPlaybackStatus(stats);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* label = child<ElidedLabel>("playbackStateLabel");
    // Sending the help event directly avoids hovering and waiting for the tooltip delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
    EXPECT_TRUE(QApplication::sendEvent(label, &help));
    EXPECT_TRUE(help.isAccepted());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("<qt>a &lt; b<br>c</qt>"));
    // The tooltip belongs to the application and not to the panel, so it is hidden here and cannot
    // remain for a later test.
    QToolTip::hideText();
}

// The ampersands set the keyboard mnemonics, which have to differ within the panel: P, A, S and L
// for the controls and R for the path's label. Pause uses its second letter because Play has the
// P.
TEST_F(PlaybackPanelTest, ControlsCarryTheirNamesTextsAndTooltips)
{
    struct Expected
    {
        const char* name;
        QString text;
        QString tooltip;
    };
    const Expected controls[] = {
        {"playbackPlayButton", QStringLiteral("&Play"),
         QStringLiteral("Play or resume the selected recording. Live LMU input has priority.")},
        {"playbackPauseButton", QStringLiteral("P&ause"),
         QStringLiteral("Pause without producing new samples. Stale-data guards continue normally.")},
        {"playbackStopButton", QStringLiteral("&Stop"), QStringLiteral("Stop playback and return to waiting for input.")},
        {"playbackLoopCheckBox", QStringLiteral("&Loop"), QStringLiteral("Start the recording again after its last sample.")},
        {"disableDeveloperModeButton", QStringLiteral("Turn off developer mode"),
         QStringLiteral("Save developer mode as off, stop playback and hide this panel.")},
        {"playbackRecordingBrowseButton", QStringLiteral("..."), QStringLiteral("Select a local recording CSV.")},
    };
    for (const Expected& c : controls) {
        SCOPED_TRACE(c.name);
        // QAbstractButton is the common base of the push buttons, the check box and the tool
        // button, so one table serves them all.
        auto* button = child<QAbstractButton>(c.name);
        EXPECT_EQ(button->text(), c.text);
        EXPECT_EQ(button->toolTip(), c.tooltip);
    }
    EXPECT_EQ(path()->toolTip(),
              QStringLiteral("Choose a recording CSV. Your current FFB settings and stale-data guards apply."));
    EXPECT_EQ(path()->accessibleName(), QStringLiteral("Recording CSV file"));
    EXPECT_EQ(browse()->accessibleName(), QStringLiteral("Choose recording CSV"));
    EXPECT_TRUE(browse()->autoRaise());
    // StrongFocus takes focus by Tab and by click; a QToolButton by itself takes it only by Tab.
    EXPECT_EQ(browse()->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(child<QLabel>("playbackStateLabel")->accessibleName(), QStringLiteral("Playback state"));
    EXPECT_EQ(child<QLabel>("playbackPositionLabel")->accessibleName(), QStringLiteral("Playback position and duration"));
    EXPECT_EQ(panel.objectName(), QStringLiteral("recordingPlaybackPanel"));
    EXPECT_EQ(panel.accessibleName(), QStringLiteral("Recording playback"));
    // With Maximum the size hint is the upper limit, so the panel takes no spare height from its
    // neighbours.
    EXPECT_EQ(panel.sizePolicy().verticalPolicy(), QSizePolicy::Maximum);

    // The caption is found through its buddy, which is also what makes its mnemonic move the focus
    // to the path edit.
    QLabel* buddyLabel = nullptr;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        if (label->buddy() == path())
            buddyLabel = label;
    }
    ASSERT_NE(buddyLabel, nullptr);
    EXPECT_EQ(buddyLabel->text(), QStringLiteral("&Recording CSV"));

    EXPECT_EQ(panel.property("settings.include"), QVariant(false));
    // A widget without the property gives an invalid QVariant, which is not equal to false. A
    // child added to the panel therefore fails here until it is marked too, at any depth.
    for (QWidget* widget : panel.findChildren<QWidget*>())
        EXPECT_EQ(widget->property("settings.include"), QVariant(false)) << widget->objectName().toStdString();
}

// The button's geometry is in the edit's own coordinates, so it can be compared with the edit's
// rect. The panel is shown first so that its layout has given the edit a real size.
TEST_F(PlaybackPanelTest, TheBrowseButtonSitsInsideTheEditAtItsTrailingEnd)
{
    panel.resize(600, 80);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QRect button = browse()->geometry();
    // Without this, a button of no width would also pass the margin check below.
    EXPECT_GT(button.width(), 0);
    EXPECT_LE(button.right(), path()->rect().right());
    EXPECT_GT(button.left(), path()->width() / 2);
    // The text margin reserves the button's width, so a long path does not run underneath it.
    EXPECT_EQ(path()->textMargins().right(), button.width());

    // In a right-to-left layout the trailing end is the left one. The button and its margin have
    // to change sides at once, and the old right margin has to go back to 0, or space would be
    // lost at both ends.
    path()->setLayoutDirection(Qt::RightToLeft);
    EXPECT_LT(browse()->geometry().right(), path()->width() / 2);
    EXPECT_EQ(path()->textMargins().left(), browse()->width());
    EXPECT_EQ(path()->textMargins().right(), 0);
}

} // namespace

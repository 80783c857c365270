/*
 * Turns the buttons of a small transport row into playback requests and the last input status into
 * what the row shows. Clicks run through request(), which sends the command with the typed path
 * and the loop choice. Nothing is assumed about the outcome: the buttons and texts change only
 * when refreshControls() recomputes them from lastStatus_, panelMessage_ and the path. That method
 * is the single place for this and runs after construction, on a new status, on an edit of the
 * path and after browsing. Two small widgets support the panel: a label with its own tooltip and a
 * line edit that lays out a button inside itself.
 */
#include "ui/playback/recording_playback_panel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include "app/appearance/readout_text.h"
#include "ui/widgets/elided_label.h"

using vantorel::recording::PlaybackCommand;
using vantorel::recording::PlaybackControl;

namespace {

// fp::UiInputStats::workerState and captureState (lmu::CaptureState), playbackState.
constexpr uint8_t kWorkerRunning = 2;
// Connected and Failed both rule out Play and replace the state text; Stopped is the value the
// panel starts from.
constexpr int32_t kCaptureConnected = 2;
constexpr int32_t kCaptureFailed = 4;
constexpr int32_t kCaptureStopped = 5;
constexpr uint8_t kPlaybackLoading = 1;
constexpr uint8_t kPlaybackPlaying = 2;
constexpr uint8_t kPlaybackPaused = 3;
// Shown like state 0: ready or waiting, depending on whether Play is possible.
constexpr uint8_t kPlaybackTakenOver = 4;
constexpr uint8_t kPlaybackFailed = 5;

// Set to false on the panel first and on the child widgets at the end of the constructor, because
// findChildren() finds only widgets that already exist.
const char* const kExcludedFromSettings = "settings.include";

} // namespace

// The state label: its tooltip always shows the whole text, as rich text made safe.
class PlaybackStatusLabel : public ElidedLabel
{
public:
    explicit PlaybackStatusLabel(QWidget* parent)
        : ElidedLabel(parent, 0)
    {
    }

protected:
    // Answers the tooltip event itself, so the base class never sees it; other events go on to the
    // base unchanged.
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return ElidedLabel::event(event);
        // The text can be an error message with arbitrary characters. Escaping keeps "a<b"
        // readable instead of letting it start a tag.
        QString escaped = text().toHtmlEscaped();
        // Must follow the escaping, or the inserted tags would be escaped too and appear as text.
        escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QStringLiteral("<qt>%1</qt>").arg(escaped),
                           this);
        // Reports the event as handled, so no second tooltip handling follows.
        return true;
    }
};

// The path of the recording, with its browse button inside the edit at the trailing end.
class BrowsePathEdit : public QLineEdit
{
public:
    explicit BrowsePathEdit(QWidget* parent)
        : QLineEdit(parent)
    {
        // The edit is the parent, so it owns the button and the button's geometry is in the edit's
        // coordinates.
        browseButton_ = new QToolButton(this);
        placeBrowseButton();
    }

    QToolButton* browseButton() const { return browseButton_; }

    // Fits the button into the style's contents rectangle and reserves the same width as text
    // margin, so typed text does not run beneath it. The margins are set, not added, so repeated
    // calls do not pile up.
    void placeBrowseButton()
    {
        // Resize and change events lead here as well, and the member is null until the constructor
        // has made the button.
        if (browseButton_ == nullptr)
            return;
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        // Limited to the room there is: a hint of 24 in contents 10 wide gives 10, and contents of
        // negative width give 0.
        const int width = std::max(0, std::min(browseButton_->sizeHint().width(), contents.width()));
        const int height = std::max(0, contents.height());
        // alignedRect() mirrors AlignRight in a right-to-left layout, which puts the button at the
        // left there.
        browseButton_->setGeometry(
            QStyle::alignedRect(layoutDirection(), Qt::AlignRight | Qt::AlignVCenter, QSize(width, height), contents));
        // Text margins are physical left and right and are not mirrored, so the side has to follow
        // the layout direction by hand.
        if (layoutDirection() == Qt::RightToLeft)
            setTextMargins(width, 0, 0, 0);
        else
            setTextMargins(0, 0, width, 0);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLineEdit::resizeEvent(event);
        placeBrowseButton();
    }

    void changeEvent(QEvent* event) override
    {
        // The base goes first so that the button is placed by the edit's new font, style or
        // direction.
        QLineEdit::changeEvent(event);
        const QEvent::Type type = event->type();
        if (type == QEvent::LayoutDirectionChange || type == QEvent::FontChange || type == QEvent::StyleChange)
            placeBrowseButton();
    }

private:
    QToolButton* browseButton_ = nullptr;
};

namespace {

// Whole seconds, rounded down: 1,999,999,999 ns gives 1. The cast comes before the division, so a
// negative time becomes a very large one instead of a negative result. Both the change test and
// the position label use this, so they agree on what counts as a visible step.
uint64_t playbackSeconds(int64_t nanoseconds)
{
    return static_cast<uint64_t>(nanoseconds) / 1'000'000'000u;
}

} // namespace

// For 75.9 s the whole seconds are 75, which gives 75 / 60 = 1 and 75 % 60 = 15, so "01:15". Two
// digits is a minimum width, not a limit.
QString formatPlaybackTime(int64_t nanoseconds)
{
    const uint64_t seconds = playbackSeconds(nanoseconds);
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

RecordingPlaybackPanel::RecordingPlaybackPanel(QWidget* parent)
    : QWidget(parent)
{
    // Needed before the refreshControls() call at the end, which reads this status although none
    // has arrived yet.
    lastStatus_.captureState = kCaptureStopped;

    setObjectName(QStringLiteral("recordingPlaybackPanel"));
    setAccessibleName(tr("Recording playback"));
    setProperty(kExcludedFromSettings, false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    stateLabel_ = new PlaybackStatusLabel(this);
    stateLabel_->setObjectName(QStringLiteral("playbackStateLabel"));
    // Error texts appear literally, whatever markup-like characters they hold.
    stateLabel_->setTextFormat(Qt::PlainText);
    stateLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stateLabel_->setAccessibleName(tr("Playback state"));

    auto* pathRow = new QHBoxLayout;
    auto* pathLabel = new QLabel(tr("&Recording CSV"), this);
    pathEdit_ = new BrowsePathEdit(this);
    pathLabel->setBuddy(pathEdit_);
    pathEdit_->setObjectName(QStringLiteral("playbackRecordingPath"));
    pathEdit_->setAccessibleName(tr("Recording CSV file"));
    pathEdit_->setToolTip(tr("Choose a recording CSV. Your current FFB settings and stale-data guards apply."));
    QToolButton* browseButton = pathEdit_->browseButton();
    browseButton->setText(tr("..."));
    browseButton->setAutoRaise(true);
    browseButton->setFocusPolicy(Qt::StrongFocus);
    browseButton->setCursor(Qt::ArrowCursor);
    browseButton->setObjectName(QStringLiteral("playbackRecordingBrowseButton"));
    browseButton->setAccessibleName(tr("Choose recording CSV"));
    browseButton->setToolTip(tr("Select a local recording CSV."));
    // The edit placed the button in its own constructor, before it had this text; the size hint
    // has changed since, so it is placed again.
    pathEdit_->placeBrowseButton();
    pathRow->addWidget(pathLabel, 0);
    pathRow->addWidget(pathEdit_, 1);
    layout->addLayout(pathRow);

    const auto makeButton = [this](const QString& text, const char* name, const QString& tip) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        button->setToolTip(tip);
        return button;
    };
    playButton_ = makeButton(tr("&Play"), "playbackPlayButton",
                             tr("Play or resume the selected recording. Live LMU input has priority."));
    pauseButton_ = makeButton(tr("P&ause"), "playbackPauseButton",
                              tr("Pause without producing new samples. Stale-data guards continue normally."));
    stopButton_ = makeButton(tr("&Stop"), "playbackStopButton", tr("Stop playback and return to waiting for input."));
    loopCheckBox_ = new QCheckBox(tr("&Loop"), this);
    loopCheckBox_->setObjectName(QStringLiteral("playbackLoopCheckBox"));
    loopCheckBox_->setToolTip(tr("Start the recording again after its last sample."));
    positionLabel_ = new QLabel(this);
    positionLabel_->setObjectName(QStringLiteral("playbackPositionLabel"));
    positionLabel_->setAccessibleName(tr("Playback position and duration"));
    QPushButton* developerButton =
        makeButton(tr("Turn off developer mode"), "disableDeveloperModeButton",
                   tr("Save developer mode as off, stop playback and hide this panel."));

    auto* controlRow = new QHBoxLayout;
    controlRow->addWidget(playButton_, 0);
    controlRow->addWidget(pauseButton_, 0);
    controlRow->addWidget(stopButton_, 0);
    controlRow->addWidget(loopCheckBox_, 0);
    controlRow->addWidget(positionLabel_, 0);
    // The only stretching item in the row, so the state text gets the width the others leave.
    controlRow->addWidget(stateLabel_, 1);
    controlRow->addWidget(developerButton, 0);
    layout->addLayout(controlRow);

    // Captures of the settings store that need the inclusion mark skip the whole panel.
    for (QWidget* child : findChildren<QWidget*>())
        child->setProperty(kExcludedFromSettings, false);

    connect(browseButton, &QToolButton::clicked, this, &RecordingPlaybackPanel::browse);
    // Play depends on the path being non-empty, so typing has to re-evaluate the buttons.
    connect(pathEdit_, &QLineEdit::textChanged, this, &RecordingPlaybackPanel::refreshControls);
    connect(playButton_, &QPushButton::clicked, this, [this] { request(PlaybackCommand::Play); });
    connect(pauseButton_, &QPushButton::clicked, this, [this] { request(PlaybackCommand::Pause); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { request(PlaybackCommand::Stop); });
    // toggled fires after the box has changed, so request() reads the new choice.
    connect(loopCheckBox_, &QCheckBox::toggled, this, [this] { request(PlaybackCommand::SetLoop); });
    connect(developerButton, &QPushButton::clicked, this, &RecordingPlaybackPanel::developerModeDisableRequested);

    refreshControls();
}

void RecordingPlaybackPanel::setPlaybackStatus(const fp::UiInputStats& stats)
{
    lastStatus_ = stats;
    refreshControls();
}

// Compares exactly the fields refreshControls() reads. A field newly used there must be added here
// too, or its changes can go unnoticed. Times count by whole seconds: moving from 1.2 s to 1.9 s
// is no difference.
bool RecordingPlaybackPanel::showsDifferently(const fp::UiInputStats& stats) const
{
    const fp::UiInputStats& last = lastStatus_;
    return stats.workerState != last.workerState || stats.captureState != last.captureState
        || stats.playbackState != last.playbackState || stats.playbackActive != last.playbackActive
        || stats.playbackError != last.playbackError
        || playbackSeconds(stats.playbackPositionNs) != playbackSeconds(last.playbackPositionNs)
        || playbackSeconds(stats.playbackDurationNs) != playbackSeconds(last.playbackDurationNs);
}

void RecordingPlaybackPanel::setBrowseHooks(BrowseHooks hooks)
{
    hooks_ = std::move(hooks);
}

void RecordingPlaybackPanel::refreshControls()
{
    const bool running = lastStatus_.workerState == kWorkerRunning;
    const int32_t capture = lastStatus_.captureState;
    const uint8_t playback = lastStatus_.playbackState;

    // Paused and loading states do not rule out Play; pressing it while paused resumes. The path
    // is tested only for being non-empty, not for naming a usable file.
    const bool canPlay = running && capture != kCaptureConnected && capture != kCaptureFailed
        && playback != kPlaybackPlaying && !pathEdit_->text().isEmpty();
    playButton_->setEnabled(canPlay);
    pauseButton_->setEnabled(running && (playback == kPlaybackLoading || playback == kPlaybackPlaying));
    // playbackActive keeps Stop available in states other than the three listed.
    stopButton_->setEnabled(running
                            && (lastStatus_.playbackActive || playback == kPlaybackLoading
                                || playback == kPlaybackPlaying || playback == kPlaybackPaused));

    QString text;
    switch (playback) {
    case kPlaybackLoading:
        text = tr("Loading recording");
        break;
    case kPlaybackPlaying:
        text = tr("Playing");
        break;
    case kPlaybackPaused:
        text = tr("Paused");
        break;
    case kPlaybackFailed:
        text = lastStatus_.playbackError.isEmpty() ? tr("Playback failed") : lastStatus_.playbackError;
        break;
    case 0:
    case kPlaybackTakenOver:
        text = canPlay ? tr("Ready to play") : tr("Waiting");
        break;
    // An unknown state leaves the text empty unless one of the overrides below fills it.
    default:
        break;
    }
    // Later assignments win: the capture state hides the playback state, and the panel's own
    // message hides both. A paused playback with LMU connected therefore reads as unavailable.
    if (capture == kCaptureConnected)
        text = tr("LMU input active; playback is unavailable");
    else if (capture == kCaptureFailed)
        text = tr("LMU input failed; playback is unavailable");
    if (!panelMessage_.isEmpty())
        text = panelMessage_;

    if (stateLabel_->text() != text)
        stateLabel_->setText(text);
    const std::pair<uint64_t, uint64_t> seconds{playbackSeconds(lastStatus_.playbackPositionNs),
                                                playbackSeconds(lastStatus_.playbackDurationNs)};
    // The optional starts empty and so differs from any pair, which makes the first refresh write
    // the label even at 0 / 0.
    if (shownSeconds_ != seconds) {
        shownSeconds_ = seconds;
        setReadoutText(positionLabel_, tr("%1 / %2").arg(formatPlaybackTime(lastStatus_.playbackPositionNs),
                                                         formatPlaybackTime(lastStatus_.playbackDurationNs)));
    }
}

// Path and loop choice travel with each command, so the receiver gets the whole selection, not
// just the command.
void RecordingPlaybackPanel::request(PlaybackCommand command)
{
    // Drops an earlier browse error, so the next refresh shows the playback state again.
    panelMessage_.clear();
    // The path as typed: the player refuses one that is not absolute.
    emit playbackRequested(PlaybackControl{command, pathEdit_->text(), loopCheckBox_->isChecked()});
}

// Looks for a start folder in two steps, then opens the file dialog. It only fills in the path;
// playing still takes a click.
void RecordingPlaybackPanel::browse()
{
    ApplicationPaths::PathResult folder =
        hooks_.recordingsFolder ? hooks_.recordingsFolder()
                                : ApplicationPaths::dialogFolder(ApplicationPaths::FolderKind::Recordings);
    // The second attempt replaces the first result, so an error reported below is that of the
    // fallback.
    if (!folder.error.isEmpty())
        folder = hooks_.startFolder ? hooks_.startFolder() : ApplicationPaths::browseStartFolder(QString());
    if (!folder.error.isEmpty()) {
        // Without a start folder no dialog opens, and the error stands in the state label instead.
        panelMessage_ = folder.error;
        refreshControls();
        return;
    }
    const QString caption = tr("Recording CSV");
    const QString filter = tr("CSV files (*.csv);;All files (*)");
    const QString chosen = hooks_.openFile ? hooks_.openFile(this, caption, folder.path, filter)
                                           : QFileDialog::getOpenFileName(this, caption, folder.path, filter);
    // An empty result means the dialog was cancelled: the path and any earlier message stay.
    if (chosen.isEmpty())
        return;
    // Cleared before setText(), whose textChanged signal already refreshes the label.
    panelMessage_.clear();
    pathEdit_->setText(chosen);
    refreshControls(); // also when the same file was chosen again
}

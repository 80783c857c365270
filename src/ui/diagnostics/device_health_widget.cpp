/*
 * Turns batches of wheel write records into labels, scope traces, a grouped failure list and a
 * text report. appendWheelUpdates is the main entry: it feeds each record to the scopes and the
 * history, groups failures, then either writes the labels at once or parks the newest record until
 * writePending runs at the caller's pace. shown_ remembers what the labels were last made from, so
 * the refresh methods return early when nothing changed. A single-shot timer marks the status as
 * stale once batches stop. The report reads the kept state rather than the labels, so it is
 * current even while label writes are pending.
 */
#include "ui/diagnostics/device_health_widget.h"

#include "app/appearance/readout_text.h"
#include "app/core/logger.h"
#include "ui/diagnostics/oscilloscope_widget.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

namespace {

// Both the timer's full wait and the age at which the last batch counts as old; checkRecentUpdates
// subtracts one from the other, so they must stay the same number.
constexpr int kStaleAfterMs = 1000;
const QColor kDeliveredColor(46, 204, 113);
const QColor kFailedColor(231, 76, 60);

// The unsigned cast makes a negative code print as its 32-bit pattern: -2 becomes 0xFFFFFFFE.
// toUpper binds to the digits alone, so the x of the prefix stays lower case.
QString hexCode(int32_t code)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(static_cast<uint32_t>(code), 8, 16, QLatin1Char('0')).toUpper();
}

void setLabelText(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

QLabel* namedLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

// buildForm must run first, because the connections below need the buttons it creates. The timer
// is single-shot since checkRecentUpdates decides after each timeout whether to wait again.
DeviceHealthWidget::DeviceHealthWidget(QWidget* parent) : QWidget(parent)
{
    buildForm();
    staleTimer_.setSingleShot(true);
    connect(logButton_, &QPushButton::clicked, this, &DeviceHealthWidget::logDiagnostics);
    connect(copyButton_, &QPushButton::clicked, this, &DeviceHealthWidget::copyDiagnostics);
    connect(&staleTimer_, &QTimer::timeout, this, &DeviceHealthWidget::checkRecentUpdates);
}

DeviceHealthWidget::~DeviceHealthWidget() = default;

void DeviceHealthWidget::buildForm()
{
    resize(698, 505);
    setMinimumSize(0, 220);

    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));

    auto* statusRow = new QHBoxLayout();
    statusRow->setObjectName(QStringLiteral("statusLayout"));
    statusLabel_ = namedLabel("statusLabel", this);
    statusLabel_->setText(tr("Status: waiting"));
    statusLabel_->setToolTip(tr("Connection state of the selected wheel."));
    lastResultLabel_ = namedLabel("lastResultLabel", this);
    lastResultLabel_->setText(tr("Last result: 0x00000000"));
    lastResultLabel_->setToolTip(tr("Result of the last force update."));
    stallLabel_ = namedLabel("stallLabel", this);
    stallLabel_->setText(tr("Stalls: 0"));
    // The limit is only quoted here and drawn as the scope's threshold; what counts as a stall is
    // decided by the record's own stalled flag.
    stallLabel_->setToolTip(tr("Force updates that took longer than %1 ms.").arg(kStallMs));
    metaLabel_ = namedLabel("metaLabel", this);
    metaLabel_->setText(tr("Retry: 0 \u00b7 Last stall: \u2014"));
    metaLabel_->setToolTip(tr("Reconnects after failed updates, and the time of the last slow update."));
    logButton_ = new QPushButton(tr("Log wheel diagnostics"), this);
    logButton_->setObjectName(QStringLiteral("logDiagnosticsButton"));
    logButton_->setMinimumWidth(120);
    logButton_->setToolTip(tr("Write the wheel's recent status and errors to the log."));
    copyButton_ = new QPushButton(tr("Copy"), this);
    copyButton_->setObjectName(QStringLiteral("copyDiagnosticsButton"));
    copyButton_->setToolTip(tr("Copy the wheel's recent status and errors, to paste into a message."));
    for (QWidget* widget : {static_cast<QWidget*>(statusLabel_), static_cast<QWidget*>(lastResultLabel_),
                            static_cast<QWidget*>(stallLabel_), static_cast<QWidget*>(metaLabel_)})
        statusRow->addWidget(widget);
    statusRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    statusRow->addWidget(logButton_);
    statusRow->addWidget(copyButton_);
    vertical->addLayout(statusRow);

    const QString torqueTip = tr("Force sent to the wheel, in the same direction as the FFB overlay's Output trace.");
    const QString durationTip = tr("Typical time the wheel takes to accept a force update, in ms.");
    auto* valueRow = new QHBoxLayout();
    valueRow->setObjectName(QStringLiteral("valueLayout"));
    torqueValueLabel_ = namedLabel("torqueValueLabel", this);
    torqueValueLabel_->setText(tr("Torque: 0.00"));
    torqueValueLabel_->setToolTip(torqueTip);
    durationValueLabel_ = namedLabel("durationValueLabel", this);
    durationValueLabel_->setText(tr("Median write time: 0.000 ms"));
    durationValueLabel_->setToolTip(durationTip);
    valueRow->addWidget(torqueValueLabel_);
    valueRow->addWidget(durationValueLabel_);
    valueRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    vertical->addLayout(valueRow);

    auto* scopeRow = new QHBoxLayout();
    scopeRow->setObjectName(QStringLiteral("oscLayout"));
    torqueScope_ = new OscilloscopeWidget(this);
    torqueScope_->setObjectName(QStringLiteral("torqueOscillator"));
    torqueScope_->setMinimumHeight(120);
    torqueScope_->setToolTip(torqueTip);
    torqueScope_->setRange(-1.0, 1.0);
    torqueScope_->setAutoRange(false);
    torqueScope_->setTraceColor(QColor(51, 209, 215));
    durationScope_ = new OscilloscopeWidget(this);
    durationScope_->setObjectName(QStringLiteral("durationOscillator"));
    durationScope_->setMinimumHeight(120);
    durationScope_->setToolTip(durationTip);
    // The samples arrive in ms, so this span is 40 microseconds.
    durationScope_->setMinimumSpan(0.04);
    durationScope_->setAutoRange(true);
    durationScope_->rescale();
    durationScope_->setUnit(QStringLiteral("ms"));
    durationScope_->setThreshold(kStallMs);
    durationScope_->setThresholdColor(kFailedColor);
    durationScope_->setTraceColor(QColor(255, 193, 7));
    scopeRow->addWidget(torqueScope_);
    scopeRow->addWidget(durationScope_);
    // With a stretch of 1 against 0 for the other rows, the scopes take the spare height when the
    // panel grows.
    vertical->addLayout(scopeRow, 1);

    auto* failuresTitle = namedLabel("recentFailuresTitle", this);
    failuresTitle->setText(tr("Recent failures"));
    vertical->addWidget(failuresTitle);
    failureList_ = new QListWidget(this);
    failureList_->setObjectName(QStringLiteral("recentFailuresList"));
    vertical->addWidget(failureList_);
}

// Either count button may be null, and so may the copy button. Attach a button once only: a second
// call with the same one adds another connection, and each click would then emit its request
// twice.
void DeviceHealthWidget::attachCaptureButtons(QAbstractButton* inputCaptureButton, QAbstractButton* forceCaptureButton,
                                              QAbstractButton* copyDiagnosticsButton)
{
    inputCaptureButton_ = inputCaptureButton;
    forceCaptureButton_ = forceCaptureButton;
    refreshInputCaptureButton();
    refreshForceCaptureButton();
    if (forceCaptureButton != nullptr) {
        // The action is chosen when the click comes, from the last reported state, not from the
        // button's text. The button does not flip by itself; its text changes when a new state
        // arrives through setForceCaptureState.
        connect(forceCaptureButton, &QAbstractButton::clicked, this,
                [this] { emit forceCaptureRequested(forceCount_.state == 1 ? 1 : 0); });
    }
    if (inputCaptureButton != nullptr) {
        connect(inputCaptureButton, &QAbstractButton::clicked, this, [this] {
            emit inputCaptureRequested(inputCapture_.state == fp::InputCaptureReportState::Counting ? 1 : 0);
        });
    }
    if (copyDiagnosticsButton != nullptr)
        connect(copyDiagnosticsButton, &QAbstractButton::clicked, this, &DeviceHealthWidget::copyDiagnostics);
}

// The batch must be oldest first, since the last record supplies the labels and failure groups
// grow in arrival order. Scopes, history and failures take every record, while the labels see just
// the newest.
void DeviceHealthWidget::appendWheelUpdates(const QList<fp::FfbWriteRecord>& records, bool inverted)
{
    if (records.isEmpty())
        return;
    inverted_ = inverted;
    // Undoes the wheel's inversion for display: a stored magnitude of -0.40 on an inverted wheel
    // is shown as 0.40. The history keeps the stored value.
    const double sign = inverted ? -1.0 : 1.0;
    const bool paced = static_cast<bool>(repaintRequest_);
    std::size_t failuresInBatch = 0;
    std::size_t newGroups = 0;
    for (const fp::FfbWriteRecord& record : records) {
        // A changed identity count means the earlier records belong to another device. Testing it
        // per record lets one batch span the change and keep only what follows it. The very first
        // record has nothing to compare with and just sets the value.
        if (deviceGeneration_ && record.identityChanges != *deviceGeneration_)
            startOver();
        deviceGeneration_ = record.identityChanges;
        // When paced, the second argument is false and writePending later calls updateValues once
        // for the whole run of samples.
        torqueScope_->addSample(sign * record.magnitude, !paced);
        durationScope_->addSample(static_cast<double>(record.medianWriteUs) / 1000.0, !paced);
        if (record.stalled != 0) {
            ++stallCount_;
            if (!paced)
                refreshStallLabel();
        }
        history_.push(record);
        // A stateOnly record still reaches the scopes and the history, but its error class is not
        // counted as a failed write.
        if (record.stateOnly == 0 && record.errorClass != 0) {
            ++failuresInBatch;
            if (recordFailure(record))
                ++newGroups;
        }
    }
    // The list is brought up to date once per batch, and at once even when the labels are paced.
    if (failuresInBatch > 0)
        refreshFailureRows(newGroups);
    if (paced) {
        // Replaces a pair still waiting from an earlier batch, so a slow screen skips to the
        // newest values instead of working through old ones.
        pendingLabels_.emplace(records.constLast(), sign * records.constLast().magnitude);
        if (!repaintRequested_) {
            // Set before the call, because the callback may run showPending straight away, which
            // clears the flag. Set afterwards, it would stay true with nothing pending, and later
            // batches would not ask for a frame.
            repaintRequested_ = true;
            repaintRequest_();
        }
    } else {
        refreshLabels(records.constLast(), sign * records.constLast().magnitude);
    }
    // The timer runs from the first batch and, when it comes due, waits on for what the last one
    // left: restarting it with each of a thousand batches a second costs more than the check.
    lastBatchNs_ = clock_.steadyNs();
    if (!staleTimer_.isActive())
        staleTimer_.start(kStaleAfterMs);
}

// Measures from the last batch, not from the timer's start. If a batch came 700 ms into the wait,
// the timeout finds it 300 ms old and waits 700 ms more. Once the stale notice is shown the timer
// rests until the next batch starts it.
void DeviceHealthWidget::checkRecentUpdates()
{
    const int64_t sinceMs = (clock_.steadyNs() - lastBatchNs_) / 1'000'000;
    // A clock that went back counts as a batch just now.
    if (sinceMs < kStaleAfterMs) {
        // Clamping a negative age to 0 keeps the new wait from exceeding the full period.
        staleTimer_.start(static_cast<int>(kStaleAfterMs - std::max<int64_t>(sinceMs, 0)));
        return;
    }
    showNoRecentUpdates();
}

// Pending labels are flushed first, which also clears repaintRequested_; otherwise a request still
// open with the old callback would keep the new one from being called. An empty function turns
// pacing off.
void DeviceHealthWidget::setRepaintRequest(std::function<void()> request)
{
    writePending();
    repaintRequest_ = std::move(request);
}

void DeviceHealthWidget::showPending()
{
    // Unseen, the labels wait for the show, and no batch asks for a frame until then.
    if (isVisible())
        writePending();
}

void DeviceHealthWidget::showEvent(QShowEvent* event)
{
    writePending();
    QWidget::showEvent(event);
}

// Clears the request flag even when nothing is pending, so the next batch can ask again. The stall
// label is written here too, because a paced batch only raises the counter. A second call in a row
// has no further effect.
void DeviceHealthWidget::writePending()
{
    repaintRequested_ = false;
    if (!pendingLabels_)
        return;
    refreshStallLabel();
    refreshLabels(pendingLabels_->first, pendingLabels_->second);
    pendingLabels_.reset();
    torqueScope_->updateValues();
    durationScope_->updateValues();
}

// Forgets the previous device's records, failures and stalls. Zeroing lastStallShownNs_ together
// with its text matters: refreshLabels formats the time only when the stamp differs, so a stamp
// left behind could keep the text empty. The caller stores the new generation.
void DeviceHealthWidget::startOver()
{
    history_.clear();
    failures_.clear();
    failureList_->clear();
    stallCount_ = 0;
    lastStallShownNs_ = 0;
    lastStallText_.clear();
    refreshStallLabel();
    refreshMetaLabel(0);
}

// Joins the record to the newest group when the result codes match, else opens a group. Successful
// writes in between do not end a group, because they never get here. With codes A, A, B, A the
// result is three groups with counts 2, 1 and 1.
bool DeviceHealthWidget::recordFailure(const fp::FfbWriteRecord& record)
{
    const QTime time = wallClockTimeOf(record.timeNs, clock_.steadyNs());
    if (!failures_.empty() && failures_.back().last.resultCode == record.resultCode) {
        FailureGroup& group = failures_.back();
        group.last = record;
        group.until = time;
        ++group.count;
        return false;
    }
    // Dropping the oldest group before adding keeps the deque within its limit; refreshFailureRows
    // removes the matching row from the bottom of the list.
    if (failures_.size() == kFailureGroupLimit)
        failures_.pop_front();
    failures_.push_back({record, record, 1, time, time});
    return true;
}

// Mirrors failures_ in reverse, touching only rows that can have changed. With 32 groups and one
// new one, a row is inserted on top, the 33rd is deleted from the bottom, and rows 0 and 1 are
// rewritten.
void DeviceHealthWidget::refreshFailureRows(std::size_t newGroups)
{
    const int groups = static_cast<int>(failures_.size());
    // newGroups can exceed what is left, when one batch opened more groups than the limit or a
    // device change cleared them midway. Three opened with one surviving gives one inserted row.
    const int inserted = std::min(static_cast<int>(newGroups), groups);
    for (int i = 0; i < inserted; ++i)
        failureList_->insertItem(0, new QListWidgetItem());
    // takeItem hands the item over to the caller, so it has to be deleted here.
    while (failureList_->count() > groups)
        delete failureList_->takeItem(failureList_->count() - 1);
    // Row 0 is the newest group; the row below the new ones may be a group that only grew.
    const int rows = std::min(inserted + 1, groups);
    for (int row = 0; row < rows; ++row)
        refreshFailureItem(row, failures_[static_cast<std::size_t>(groups - 1 - row)]);
}

namespace {

// Translated names for the screen; the report uses the fixed words of writeResultName instead, so
// that it can be searched in any language. Borrowing the widget's tr keeps these strings in its
// translation context.
QString writeResultDisplayName(uint8_t errorClass)
{
    switch (errorClass) {
    case 0: return DeviceHealthWidget::tr("OK");
    case 1: return DeviceHealthWidget::tr("Not sent");
    case 2: return DeviceHealthWidget::tr("Connection lost");
    case 3: return DeviceHealthWidget::tr("Wheel disconnected");
    case 4: return DeviceHealthWidget::tr("In use by another app");
    default: return DeviceHealthWidget::tr("Driver error");
    }
}

QString deviceStateDisplayName(int32_t state)
{
    switch (state) {
    case 1: return DeviceHealthWidget::tr("Ready");
    case 2: return DeviceHealthWidget::tr("Recovering");
    case 3: return DeviceHealthWidget::tr("Error");
    default: return DeviceHealthWidget::tr("Not initialized");
    }
}

} // namespace

// Shows the group's latest time and adds the count only from two upwards: three failures ending at
// 14:05:09 read "Driver error  14:05:09 ×3".
void DeviceHealthWidget::refreshFailureItem(int row, const FailureGroup& group)
{
    QListWidgetItem* item = failureList_->item(row);
    if (item == nullptr)
        return;
    const QString name = writeResultDisplayName(group.last.errorClass);
    const QString until = group.until.toString(QStringLiteral("HH:mm:ss"));
    item->setText(group.count >= 2 ? QStringLiteral("%1  %2 \u00d7%3").arg(name, until).arg(group.count)
                                   : QStringLiteral("%1  %2").arg(name, until));
    item->setToolTip(tr("Code %1").arg(hexCode(group.last.resultCode)));
}

// Each block compares the source value with shown_ before formatting. The optionals start empty
// and so differ from any value, which makes the first call write every one of these labels.
void DeviceHealthWidget::refreshLabels(const fp::FfbWriteRecord& newest, double torque)
{
    // The stale flag forces a rewrite even when the state is the same, as the label still carries
    // the notice of missing updates.
    if (shown_.state != newest.state || shown_.stale) {
        shown_.state = newest.state;
        shown_.stale = false;
        lastStatusText_ = deviceStateDisplayName(newest.state);
        setLabelText(statusLabel_, tr("Status: %1").arg(lastStatusText_));
    }
    const std::pair<uint8_t, int32_t> result{newest.errorClass, newest.resultCode};
    // Class and code are compared as a pair: two driver errors with different codes share the
    // label text but need a new tooltip.
    if (shown_.result != result) {
        shown_.result = result;
        setLabelText(lastResultLabel_, tr("Last result: %1").arg(writeResultDisplayName(newest.errorClass)));
        lastResultLabel_->setToolTip(tr("Result of the last force update (code %1).").arg(hexCode(newest.resultCode)));
        const QColor color = newest.errorClass == 0 ? kDeliveredColor : kFailedColor;
        lastResultLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    }
    // Compares the full value, not the printed one, so a step from 0.501 to 0.502 passes this
    // check although both print as 0.50.
    if (shown_.torque != torque) {
        shown_.torque = torque;
        setReadoutText(torqueValueLabel_, tr("Torque: %1").arg(QString::number(torque, 'f', 2)));
    }
    if (shown_.medianWriteUs != newest.medianWriteUs) {
        shown_.medianWriteUs = newest.medianWriteUs;
        setReadoutText(durationValueLabel_,
                       tr("Median write time: %1 ms")
                           .arg(QString::number(static_cast<double>(newest.medianWriteUs) / 1000.0, 'f', 3)));
    }
    // The time of day is worked out once per stamp and then kept. A stamp of 0 means no stall and
    // empties the text.
    if (newest.lastStallNs != lastStallShownNs_) {
        const int64_t now = clock_.steadyNs();
        // A stamp ahead of the clock is left unrecorded, so a later refresh tries it again instead
        // of fixing a wrong time.
        if (now >= newest.lastStallNs) {
            lastStallShownNs_ = newest.lastStallNs;
            lastStallText_ = newest.lastStallNs == 0
                               ? QString()
                               : wallClockTimeOf(newest.lastStallNs, now).toString(QStringLiteral("HH:mm:ss"));
        }
    }
    refreshMetaLabel(newest.consecutiveFailures);
}

void DeviceHealthWidget::refreshStallLabel()
{
    if (shown_.stalls == stallCount_)
        return;
    shown_.stalls = stallCount_;
    setLabelText(stallLabel_, tr("Stalls: %1").arg(stallCount_));
}

// Keyed on both parts, since either the retry count or the stall time can change alone. An empty
// stall text shows as a dash.
void DeviceHealthWidget::refreshMetaLabel(int32_t retries)
{
    if (shown_.meta && shown_.meta->first == retries && shown_.meta->second == lastStallText_)
        return;
    shown_.meta = std::pair{retries, lastStallText_};
    const QString stall = lastStallText_.isEmpty() ? QStringLiteral("\u2014") : lastStallText_;
    setLabelText(metaLabel_, tr("Retry: %1 \u00b7 Last stall: %2").arg(retries).arg(stall));
}

// Pending labels go first, for two reasons: lastStatusText_ must hold the newest state, and a
// later flush would run refreshLabels and wipe the notice although no new batch had come.
void DeviceHealthWidget::showNoRecentUpdates()
{
    writePending();
    shown_.stale = true;
    setLabelText(statusLabel_, tr("Status: %1 \u00b7 %2").arg(lastStatusText_, tr("No recent updates")));
}

void DeviceHealthWidget::setInputSourceState(int availability)
{
    if (availability == inputAvailability_)
        return;
    inputAvailability_ = availability;
    refreshForceCaptureButton();
    refreshInputCaptureButton();
}

// The comparison covers every field of the count, so a status that repeats the same numbers leaves
// the button alone.
void DeviceHealthWidget::setForceCaptureState(const fp::DeviceStatus& status)
{
    const ForceUpdateCount count = ForceUpdateCount::of(status);
    if (count == forceCount_)
        return;
    forceCount_ = count;
    refreshForceCaptureButton();
}

void DeviceHealthWidget::setInputCaptureState(const fp::InputCaptureReport& report)
{
    if (report == inputCapture_)
        return;
    inputCapture_ = report;
    refreshInputCaptureButton();
}

// Kept for the report, which prints the totals only after a finished input count.
void DeviceHealthWidget::setMathQueueTotals(uint64_t displaySamplesSkipped, uint64_t wheelCommandQueueDrops)
{
    mathTotals_ = std::pair{displaySamplesSkipped, wheelCommandQueueDrops};
}

void DeviceHealthWidget::setWheelName(const QString& name)
{
    wheelName_ = name;
}

void DeviceHealthWidget::refreshForceCaptureButton()
{
    if (forceCaptureButton_.isNull())
        return;
    const bool counting = forceCount_.state == 1;
    forceCaptureButton_->setText(counting ? tr("Stop force count") : tr("Start force count"));
    // A running count can be stopped even after the input has gone. Starting one needs some
    // source, and a playing recording is enough.
    forceCaptureButton_->setEnabled(counting || inputAvailability_ != 0);
}

void DeviceHealthWidget::refreshInputCaptureButton()
{
    if (inputCaptureButton_.isNull())
        return;
    const bool counting = inputCapture_.state == fp::InputCaptureReportState::Counting;
    inputCaptureButton_->setText(counting ? tr("Stop input count") : tr("Start input count"));
    // Starting an input count takes live game input (2); a recording (1) does not enable it,
    // unlike the force count.
    inputCaptureButton_->setEnabled(counting || inputAvailability_ == 2);
}

// Steady stamps carry no time of day, so the stamp's age is subtracted from the local time now. A
// stamp 2500 ms old at 14:00:00.000 gives 13:59:57.500. A stamp later than now has age 0 and
// yields the present time.
QTime DeviceHealthWidget::wallClockTimeOf(int64_t stampNs, int64_t nowNs) const
{
    const int64_t elapsedNs = nowNs - std::min(nowNs, stampNs);
    return clock_.localNow().addMSecs(-(elapsedNs / 1'000'000)).time();
}

// Builds the report from one reading of the steady clock, so the ages in all lines refer to the
// same moment. Before the first record it holds the notice and whatever the two counts have to
// say, then ends early.
QStringList DeviceHealthWidget::diagnosticsLines() const
{
    const int64_t now = clock_.steadyNs();
    QStringList lines;
    // Skips empty strings, which is how an idle count leaves no blank line in the report.
    const auto add = [&lines](const std::string& line) {
        if (!line.empty())
            lines.append(QString::fromStdString(line));
    };
    if (history_.empty()) {
        lines.append(QStringLiteral("Wheel diagnostics requested, but no wheel updates have arrived yet."));
    } else {
        const fp::FfbWriteRecord& newest = history_.newest();
        const QString name = wheelName_.isEmpty() ? tr("No wheel selected") : wheelName_;
        add(fmt::format("Wheel diagnostics: wheel={} inverted={} status={} {} stalls={} retry={}{}",
                        quotedDiagnosticsText(name).toStdString(), inverted_ ? "yes" : "no",
                        deviceStateName(newest.state), writeResultText(newest), stallCount_,
                        newest.consecutiveFailures, secondsSinceText("lastStallSec", newest.lastStallNs, now)));
        add(directInputCadenceText(history_, now));
    }
    add(forceCountText(forceCount_));
    add(inputCaptureText(inputCapture_));
    // The waits, the scheduling line and the queue totals describe a completed count, so they are
    // left out while one is still running.
    if (inputCapture_.state == fp::InputCaptureReportState::Finished) {
        add(waitCaptureText(inputCapture_));
        // The scheduler numbers its tasks from 1: 0 means the worker had not joined one.
        if (inputCapture_.taskIndex != 0)
            add(fmt::format("LMU input scheduling: task=Pro Audio relativePriority=Critical taskIndex={} applied=yes",
                            inputCapture_.taskIndex));
        if (mathTotals_)
            add(fmt::format("Math force queue totals: displaySamplesSkipped={} wheelCommandQueueDrops={}",
                            mathTotals_->first, mathTotals_->second));
    }
    if (history_.empty())
        return lines;

    if (failures_.empty()) {
        lines.append(QStringLiteral("Recent failures: none"));
    } else {
        add(fmt::format("Recent failures ({}):", failures_.size()));
        // Oldest group first, the reverse of the on-screen list. Only the last record is described
        // in full; the first contributes its sequence number and time.
        for (const FailureGroup& group : failures_) {
            add(fmt::format("  gen={}..{} count={} since={} until={} {}", group.first.sequence, group.last.sequence,
                            group.count, group.since.toString(QStringLiteral("HH:mm:ss.zzz")).toStdString(),
                            group.until.toString(QStringLiteral("HH:mm:ss.zzz")).toStdString(),
                            describeWriteRecord(group.last, now)));
        }
    }
    const std::size_t shown = std::min(history_.size(), kReportedUpdates);
    add(fmt::format("Recent wheel updates ({}):", shown));
    // Prints the newest records in order of age, oldest first. With 200 kept, shown is 128 and the
    // loop runs from index 72 to 199; with fewer than 128 it starts at 0, as shown is never above
    // the size.
    for (std::size_t i = history_.size() - shown; i < history_.size(); ++i)
        add(fmt::format("  gen={} {}", history_[i].sequence, describeWriteRecord(history_[i], now)));
    return lines;
}

void DeviceHealthWidget::logDiagnostics()
{
    // Each line becomes its own log entry. It is passed as an argument, not as the format, so
    // braces in a wheel name are printed as they are.
    for (const QString& line : diagnosticsLines())
        logInfo("{}", line.toStdString());
}

void DeviceHealthWidget::copyDiagnostics()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(diagnosticsLines().join(QLatin1Char('\n')));
}

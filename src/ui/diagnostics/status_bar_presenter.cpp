/*
 * Turns the states reported to it into texts, tooltips and dot pictures for the status strip.
 * Setters store what differs and call changed, which either runs render at once or asks the owner
 * for one run. Input statistics also feed a rate measurement that compares marks from successive
 * calls. The internet status bypasses this path and is written to its widgets directly. The free
 * functions at the end word lap times and the state of the game link without touching the
 * presenter.
 */
#include "ui/diagnostics/status_bar_presenter.h"

#include "lmu/reader_status.h"
#include "ui/diagnostics/live_status_line.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStringList>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("StatusBarPresenter", source);
}

void showDot(QLabel* label, const QPixmap& dot, const QString& toolTip, const QString& accessibleName)
{
    if (label == nullptr)
        return;
    label->setPixmap(dot);
    label->setToolTip(toolTip);
    label->setAccessibleName(accessibleName);
}

QString crashSuppressionNotice(bool active)
{
    return active ? text("FFB crash suppression active") : QString();
}

} // namespace

StatusBarPresenter::StatusBarPresenter(const StatusBarWidgets& widgets)
    : dataStateIconLabel_(widgets.dataStateIconLabel)
    , crashSuppressionIconLabel_(widgets.crashSuppressionIconLabel)
    , liveStatusLabel_(widgets.liveStatusLabel)
    , internetStatusIconLabel_(widgets.internetStatusIconLabel)
    , internetStatusLabel_(widgets.internetStatusLabel)
    , yellowDot_(widgets.yellowDot)
    , redDot_(widgets.redDot)
    , greenDot_(widgets.greenDot)
    , greyDot_(widgets.greyDot)
{
    if (crashSuppressionIconLabel_ != nullptr)
        crashSuppressionIconLabel_->setPixmap(redDot_);
    // No render request can exist yet, so this draws straight away: a yellow dot, "Waiting" and
    // the tooltip "No Data".
    setDataState(0, QString(), QString());
    render();
    setInternetStatus(0, QString());
}

// Unlisted states keep the yellow dot and the no-data tooltip with an empty text. State 3 has an
// empty text too, so the line then begins with the next filled slot.
void StatusBarPresenter::setDataState(int state, const QString& errorDetail, const QString& noDataDetail)
{
    const QString noData = noDataDetail.isEmpty() ? text("No Data") : text("No Data: %1").arg(noDataDetail);
    QString slotText;
    QString toolTip = noData;
    const QPixmap* dot = &yellowDot_;
    switch (state) {
    case 0:
    case 1: slotText = text("Waiting"); break;
    case 2:
        slotText = text("Error");
        toolTip = errorDetail.isEmpty() ? text("Input error") : text("Input error: %1").arg(errorDetail);
        dot = &redDot_;
        break;
    case 3:
        toolTip = text("Incoming data");
        dot = &greenDot_;
        break;
    case 4: slotText = text("Stopped"); break;
    case 5: slotText = text("Unavailable"); break;
    default: break;
    }
    const bool dotChanged = wantedDot_ != dot || wantedDotToolTip_ != toolTip;
    // Stored before changed runs, since without a render request it draws from these fields at
    // once.
    wantedDot_ = dot;
    wantedDotToolTip_ = toolTip;
    if (dotChanged)
        changed();
    setSlot(Slot::DataState, slotText, toolTip);
}

void StatusBarPresenter::setRenderRequest(std::function<void()> request)
{
    renderRequest_ = std::move(request);
}

// Without a request each change is drawn immediately. With one, the first change after a render
// asks for the next, and later ones rely on that pending run, which reads the stored fields and so
// shows the newest values.
void StatusBarPresenter::changed()
{
    if (!renderRequest_) {
        render();
        return;
    }
    if (renderPending_)
        return;
    // Set before the call, so that a request which renders synchronously leaves the flag cleared.
    renderPending_ = true;
    renderRequest_();
}

void StatusBarPresenter::clearReception()
{
    referenceMark_.reset();
    lastMark_.reset();
    measuredRate_.reset();
}

// Averages the arrival rate over windows of at least one second. referenceMark_ is the window's
// start and lastMark_ the newest publication; both are set and cleared together, so referenceMark_
// has a value once the restart check has passed.
void StatusBarPresenter::measureReception(const ReceptionMark& current)
{
    // Counts from another source or stream cannot be subtracted from each other. A count that goes
    // backwards also restarts, because the unsigned difference would wrap to a huge number.
    const bool restart = !lastMark_ || current.publishedAtNs == 0 || current.playback != lastMark_->playback
                      || current.streamEpoch != lastMark_->streamEpoch
                      || current.publishedAtNs < lastMark_->publishedAtNs
                      || current.forceSamplesReceived < lastMark_->forceSamplesReceived;
    if (restart) {
        measuredRate_.reset();
        if (current.publishedAtNs == 0) {
            referenceMark_.reset();
            lastMark_.reset();
        } else {
            referenceMark_ = current;
            lastMark_ = current;
        }
        return;
    }
    if (current.publishedAtNs == lastMark_->publishedAtNs)
        return;
    // With 500 samples in 1,250,000,000 ns the rate is 500 * 1e9 / 1.25e9 = 400. Until a window is
    // full the previous rate stays; during the first window after a restart there is none.
    if (current.publishedAtNs - referenceMark_->publishedAtNs > 999'999'999) {
        measuredRate_ = static_cast<double>(current.forceSamplesReceived - referenceMark_->forceSamplesReceived) * 1e9
                      / static_cast<double>(current.publishedAtNs - referenceMark_->publishedAtNs);
        referenceMark_ = current;
    }
    lastMark_ = current;
}

void StatusBarPresenter::updateInputStatus(const fp::UiInputStats& stats)
{
    const fp::FrameTiming& timing = stats.timing;
    // FrameTiming::isValid also asks for both periods and an upper limit below half the rate.
    if (!timing.valid || !timing.isValid()) {
        // The old marks and wording go too. If inputWording_ stayed, valid timing with the same
        // values would later match it and leave the slot empty.
        clearReception();
        inputWording_.reset();
        setSlot(Slot::InputStatus, QString(), QString());
        return;
    }
    const bool playback = stats.playbackActive;
    // Runs before the wording check, so each call with valid timing feeds the measurement even
    // when the text stays as it is.
    measureReception({playback, stats.inputEpoch, stats.forceFrames, stats.publishedNs});

    // Formatting the texts costs more than the comparison: word them only when what they say changed.
    InputWording wording{timing.periodNs, timing.telemetryPeriodNs, playback, std::nullopt};
    // Rounded so that small swings do not renew the text: 399.6 and 400.2 both compare as 400.
    if (measuredRate_)
        wording.shownRate = std::llround(*measuredRate_);
    if (inputWording_ == wording)
        return;
    inputWording_ = wording;

    // Six significant digits without trailing zeros: a period of 2,500,000 ns reads 400 Hz and 2.5
    // ms, one of 3,000,000 ns reads 333.333 Hz.
    const auto number = [](double value) { return QString::number(value, 'g', 6); };
    const QString rate = text("%1 Hz").arg(number(1e9 / static_cast<double>(timing.periodNs)));
    const QString source = playback ? text("Recording playback") : text("Live LMU input");
    const QString reception = measuredRate_ ? text("Reception: %1 FPS").arg(QString::number(*measuredRate_, 'f', 0))
                                            : text("Reception not measured yet");
    const QString toolTip = text("%1: %2 (%3 ms force, %4 ms telemetry)\n%5")
                                .arg(source, rate, number(static_cast<double>(timing.periodNs) / 1e6),
                                     number(static_cast<double>(timing.telemetryPeriodNs) / 1e6), reception);
    setSlot(Slot::InputStatus, rate, toolTip);
}

void StatusBarPresenter::setCrashSuppressionActive(bool active)
{
    if (crashSuppressionShown_ == active)
        return;
    crashSuppressionShown_ = active;
    // Needed besides setSlot: a first false leaves the slot's text empty as before, so setSlot
    // would report no change and the icon would not be brought up to date.
    changed();
    setSlot(Slot::CrashSuppression, crashSuppressionNotice(active), QString());
}

void StatusBarPresenter::setProfileText(const QString& profileText, const QString& toolTip)
{
    setSlot(Slot::Profile, profileText, toolTip);
}

// Bypasses setSlot, which would put the whole text into the first piece and lose the separate
// time.
void StatusBarPresenter::setLapInfo(const LapText& lap)
{
    if (lap == lap_)
        return;
    lap_ = lap;
    SlotText& current = slots_[static_cast<std::size_t>(Slot::Lap)];
    toolTipsChanged_ = toolTipsChanged_ || !current.toolTip.isEmpty();
    current = {lap.joined(), QString()};
    changed();
}

void StatusBarPresenter::setSlot(Slot slot, const QString& slotText, const QString& toolTip)
{
    SlotText& current = slots_[static_cast<std::size_t>(slot)];
    if (current.text == slotText && current.toolTip == toolTip)
        return;
    // render draws the lap from lap_, so a plain text set this way goes whole into the first
    // piece.
    if (slot == Slot::Lap)
        lap_ = {slotText, QString(), QString()};
    if (current.toolTip != toolTip)
        toolTipsChanged_ = true;
    current = {slotText, toolTip};
    changed();
}

void StatusBarPresenter::render()
{
    // Cleared ahead of the early return below, so that the next change can ask for a render again.
    renderPending_ = false;
    if (dataStateIconLabel_ != nullptr && wantedDot_ != nullptr
        && (shownDot_ != wantedDot_ || dataStateIconLabel_->toolTip() != wantedDotToolTip_)) {
        shownDot_ = wantedDot_;
        showDot(dataStateIconLabel_, *wantedDot_, wantedDotToolTip_, wantedDotToolTip_);
    }
    // Comparing the optionals makes the first known state count as different, even when it is
    // false.
    if (crashSuppressionIconLabel_ != nullptr && crashSuppressionShown_
        && crashSuppressionIconShown_ != crashSuppressionShown_) {
        crashSuppressionIconShown_ = crashSuppressionShown_;
        const QString notice = crashSuppressionNotice(*crashSuppressionShown_);
        crashSuppressionIconLabel_->setVisible(*crashSuppressionShown_);
        crashSuppressionIconLabel_->setToolTip(notice);
        crashSuppressionIconLabel_->setAccessibleName(notice);
    }
    if (liveStatusLabel_ == nullptr)
        return;
    // Joined on every screen frame while driving (the lap time moves): sized once, then filled.
    // The lap's words go with those before them; its time is shown apart.
    constexpr std::size_t kLap = static_cast<std::size_t>(Slot::Lap);
    // Each text is counted with its three-character separator: "Waiting" and "400 Hz" before "Lap
    // 5 " give 10 + 9 + 6 = 25, the exact length. Without a lap it is three too many, which merely
    // reserves a little more.
    qsizetype length = lap_.before.size();
    for (std::size_t slot = 0; slot < kLap; ++slot)
        length += slots_[slot].text.isEmpty() ? 0 : slots_[slot].text.size() + 3;
    QString before;
    before.reserve(length);
    for (std::size_t slot = 0; slot < kLap; ++slot) {
        if (slots_[slot].text.isEmpty())
            continue;
        if (!before.isEmpty())
            before += QLatin1String(" | ");
        before += slots_[slot].text;
    }
    if (!slots_[kLap].text.isEmpty()) {
        if (!before.isEmpty())
            before += QLatin1String(" | ");
        before += lap_.before;
    }
    liveStatusLabel_->setLine(before, lap_.time, lap_.after);
    if (toolTipsChanged_) {
        toolTipsChanged_ = false;
        QStringList toolTips;
        for (const SlotText& slot : slots_) {
            if (!slot.toolTip.isEmpty())
                toolTips.append(slot.toolTip);
        }
        joinedToolTip_ = toolTips.join(QStringLiteral("\n\n"));
    }
    if (liveStatusLabel_->toolTip() != joinedToolTip_) {
        liveStatusLabel_->setToolTip(joinedToolTip_);
        liveStatusLabel_->setAccessibleDescription(joinedToolTip_);
    }
}

// Writes to the widgets at once, without render or a request. An unlisted status gives an empty
// label and leaves the previous dot in place.
void StatusBarPresenter::setInternetStatus(int status, const QString& detail)
{
    QString label;
    const QPixmap* dot = nullptr;
    switch (status) {
    case 0:
        label = text("Network status unavailable");
        dot = &greyDot_;
        break;
    case 1:
        label = text("Network unknown");
        dot = &yellowDot_;
        break;
    case 2:
        label = text("Online");
        dot = &greenDot_;
        break;
    case 3:
        label = text("Offline");
        dot = &redDot_;
        break;
    default:
        break;
    }
    const QString toolTip =
        status == 0 ? text("PC internet status unavailable") : text("PC internet status: %1").arg(detail);
    if (internetStatusLabel_ != nullptr) {
        internetStatusLabel_->setText(label);
        internetStatusLabel_->setToolTip(toolTip);
        internetStatusLabel_->setAccessibleName(label);
    }
    if (internetStatusIconLabel_ != nullptr) {
        if (dot != nullptr)
            internetStatusIconLabel_->setPixmap(*dot);
        internetStatusIconLabel_->setToolTip(toolTip);
        internetStatusIconLabel_->setAccessibleName(label);
    }
}

int64_t lapMillisecondsShown(const fp::ToUiTelemetry& summary)
{
    double elapsed = summary.elapsedTime - summary.lapStartTime;
    // Not positive, or not a number: no time into the lap yet. A day caps what a lap can show.
    if (!(elapsed > 0.0))
        elapsed = 0.0;
    elapsed = std::min(elapsed, 86400.0);
    // Digits past the millisecond are cut, not rounded: 83.4567 s becomes 83,000 + 456 = 83,456.
    const auto whole = static_cast<int64_t>(elapsed);
    return whole * 1000 + static_cast<int64_t>((elapsed - static_cast<double>(whole)) * 1000.0);
}

LapText lapTimeParts(int32_t lapNumber, int64_t milliseconds, const QString& first, const QString& second)
{
    // Worded once a screen frame while driving: into a buffer on the stack, which holds the time of
    // any count of milliseconds. A lap shows no time before its start.
    const int64_t ms = std::max<int64_t>(milliseconds, 0);
    // 83,456 ms gives 83 whole seconds, so 1 minute, 23 seconds and 456: "01:23.456". Hours appear
    // from 3,600,000 ms on, and 59,999 ms is just "59.999".
    const int64_t whole = ms / 1000;
    const int64_t hours = whole / 3600;
    const int64_t minutes = whole % 3600 / 60;
    const int64_t seconds = whole % 60;
    const int64_t millis = ms % 1000;
    std::array<char, 32> buffer;
    fmt::format_to_n_result<char*> written;
    if (hours >= 1)
        written = fmt::format_to_n(buffer.data(), buffer.size(), "{:02}:{:02}:{:02}.{:03}", hours, minutes, seconds, millis);
    else if (minutes > 0)
        written = fmt::format_to_n(buffer.data(), buffer.size(), "{:02}:{:02}.{:03}", minutes, seconds, millis);
    else
        written = fmt::format_to_n(buffer.data(), buffer.size(), "{:02}.{:03}", seconds, millis);

    // The words of "Lap %1 %2" go before the time and after it, wherever a translation puts the time.
    const QString pattern = text("Lap %1 %2");
    // A translation without "%2" gives -1: the whole pattern then goes before the time, which
    // follows at the end.
    const qsizetype timeAt = pattern.indexOf(QLatin1String("%2"));
    const QString lap = QString::number(lapNumber);
    LapText parts;
    parts.before = pattern.left(timeAt < 0 ? pattern.size() : timeAt).replace(QLatin1String("%1"), lap);
    // format_to_n writes no terminating null, so the length comes from the end pointer it returns.
    parts.time = QString::fromLatin1(buffer.data(), written.out - buffer.data());
    if (timeAt >= 0)
        parts.after = pattern.mid(timeAt + 2).replace(QLatin1String("%1"), lap);
    for (const QString* extra : {&first, &second}) {
        if (!extra->isEmpty()) {
            parts.after += QLatin1String(" | ");
            parts.after += *extra;
        }
    }
    return parts;
}

QString lapTimeText(const fp::ToUiTelemetry& summary, const QString& first, const QString& second)
{
    return lapTimeParts(summary.lapNumber, lapMillisecondsShown(summary), first, second).joined();
}

// The capture state picks the sentence; states 2, 3 and 5 return it as it is. The others can gain
// the reader's status and then the system's code: state 4 with reader 0 and code 5 reads "Native
// input error (error 5)".
QString lmuLinkStateText(const fp::UiInputStats& stats)
{
    const int32_t reader = stats.captureReason;
    QString state;
    bool suffixes = true;
    switch (stats.captureState) {
    case 0: state = reader == 5 ? text("Multiple LMU processes found") : text("Waiting for LMU"); break;
    case 1: state = text("Waiting for LMU shared memory"); break;
    case 2:
        state = stats.hasPlayerTelemetry ? text("LMU connected") : text("LMU connected: no player vehicle");
        suffixes = false;
        break;
    case 3:
        state = text("Native LMU input requires Windows");
        suffixes = false;
        break;
    case 4: state = text("Native input error"); break;
    case 5:
        state = text("Native input stopped");
        suffixes = false;
        break;
    default: break;
    }
    if (!suffixes)
        return state;
    if (reader == 26)
        state += text(": Windows could not release LMU capture scheduling");
    else if (reader != 0 && reader != 4 && reader != 5)
        state += QStringLiteral(": %1").arg(QString::fromLatin1(lmu::readerStatusName(reader)));
    if (stats.nativeCode != 0)
        state += text(" (error %1)").arg(stats.nativeCode);
    return state;
}

#pragma once

// Keeps the status-bar strip up to date: the data-state dot, the crash-suppression dot, the live
// status text and the internet status. The live status is five slots (data state, input status,
// crash suppression, profile, lap), each a text and a tooltip; the non-empty texts are joined
// with " | ", the non-empty tooltips with a blank line.
//
// The window calls it on every runtime drain (up to every millisecond). A slot is replaced only
// when its text or tooltip changes, the input status is worded again only when what it says
// changes, and render is the one place that writes the live label and the two dots, touching each
// only where what it shows changed. A caller that paces the screen sets a render request: changes
// are then only noted, and render, which the caller runs once a screen frame, shows the last of them.
// Not a QObject; owned by the main window. GUI thread only.

#include "runtime/core/to_ui_telemetry.h"
#include "runtime/core/ui_input_stats.h"
#include "ui/diagnostics/status_bar_widgets.h"

#include <QPixmap>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class LiveStatusLine;
class QLabel;

// The lap text in the pieces the live status shows apart: the words before the time, the time,
// which moves with every screen frame, and the names after it.
struct LapText
{
    QString before;
    QString time;
    QString after;

    QString joined() const { return before + time + after; }
    bool operator==(const LapText&) const = default;
};

class StatusBarPresenter
{
public:
    enum class Slot { DataState = 0, InputStatus = 1, CrashSuppression = 2, Profile = 3, Lap = 4 };

    // Where a measurement of the reception rate stands: the input's source and stream, how many
    // force samples had arrived and when the statistics were published.
    struct ReceptionMark
    {
        bool playback = false;
        uint64_t streamEpoch = 0;
        uint64_t forceSamplesReceived = 0;
        int64_t publishedAtNs = 0;
    };

    explicit StatusBarPresenter(const StatusBarWidgets& widgets);

    // 0 at start, 1 waiting for data, 2 input error, 3 data comes in, 4 game input stopped,
    // 5 game input unavailable. errorDetail goes with 2, noDataDetail with the others.
    void setDataState(int state, const QString& errorDetail, const QString& noDataDetail);
    // The rate, source and measured reception of the game input; statistics that cannot be
    // trusted empty the slot.
    void updateInputStatus(const fp::UiInputStats& stats);
    void setCrashSuppressionActive(bool active);
    void setProfileText(const QString& text, const QString& toolTip);
    // The lap slot (lapTimeParts), with no tooltip.
    void setLapInfo(const LapText& lap);
    // 0 unavailable, 1 unknown, 2 online, 3 offline; detail is the reachability's name.
    void setInternetStatus(int status, const QString& detail);

    // Replaces a slot and renders when its text or tooltip differs.
    void setSlot(Slot slot, const QString& text, const QString& toolTip);
    // Shows the dots, joins the slots and writes the live label only where the result differs.
    void render();
    // From now on a change calls request (once until the next render) instead of rendering.
    void setRenderRequest(std::function<void()> request);
    bool renderPending() const { return renderPending_; }

    // The reception rate measured last, in frames per second.
    std::optional<double> measuredRate() const { return measuredRate_; }

private:
    struct SlotText
    {
        QString text;
        QString toolTip;
    };
    // What the input-status slot was last worded from.
    struct InputWording
    {
        int64_t forcePeriodNs = 0;
        int64_t telemetryPeriodNs = 0;
        bool playback = false;
        std::optional<int64_t> shownRate;
        bool operator==(const InputWording&) const = default;
    };

    void clearReception();
    void measureReception(const ReceptionMark& current);
    void changed();

    std::array<SlotText, 5> slots_;
    // The lap slot's text in its pieces.
    LapText lap_;
    // The slots' tooltips joined, redone only when one of them changed: the lap slot, which
    // changes every screen frame while driving, has none.
    QString joinedToolTip_;
    bool toolTipsChanged_ = true;
    std::optional<ReceptionMark> referenceMark_;
    std::optional<ReceptionMark> lastMark_;
    std::optional<double> measuredRate_;
    std::optional<InputWording> inputWording_;
    std::optional<bool> crashSuppressionShown_;     // as last set
    std::optional<bool> crashSuppressionIconShown_; // as the icon last showed it
    const QPixmap* wantedDot_ = nullptr;
    QString wantedDotToolTip_;
    const QPixmap* shownDot_ = nullptr;
    std::function<void()> renderRequest_;
    bool renderPending_ = false;

    QLabel* dataStateIconLabel_;
    QLabel* crashSuppressionIconLabel_;
    LiveStatusLine* liveStatusLabel_;
    QLabel* internetStatusIconLabel_;
    QLabel* internetStatusLabel_;
    QPixmap yellowDot_;
    QPixmap redDot_;
    QPixmap greenDot_;
    QPixmap greyDot_;
};

// The state of the link to the game, in words, with the reader's status and the system's error
// code where they say more.
QString lmuLinkStateText(const fp::UiInputStats& stats);

// "Lap %1 %2" with the lap number and the time into the lap, then first and second where they are
// not empty, joined by " | ".
QString lapTimeText(const fp::ToUiTelemetry& summary, const QString& first, const QString& second);
// The same text in the pieces the live status shows apart.
LapText lapTimeParts(int32_t lapNumber, int64_t milliseconds, const QString& first, const QString& second);
// The time into the lap that lapTimeText shows, in whole milliseconds: 0 before the lap has
// begun, a day at most.
int64_t lapMillisecondsShown(const fp::ToUiTelemetry& summary);

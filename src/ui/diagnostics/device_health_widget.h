#pragma once

// The wheel health view of the FFB Device page: how well the force writes reach the selected
// wheel (status, last result, stalls, retries, the time of the last stall), two scopes with the
// torque sent and the median write time, the recent failures, and a diagnostics report for the
// log or the clipboard. It also drives the window's force-count and input-count buttons and folds
// their results into the report.
//
// The window feeds it from every runtime drain. A batch costs constant work per record; the
// labels are written only when what they show changes, all from refreshLabels, so a caller that
// paces the screen can defer that one step. GUI thread only.

#include "runtime/core/device_status.h"
#include "runtime/core/ffb_write_record.h"
#include "runtime/core/input_capture_report.h"
#include "ui/diagnostics/device_health_report.h"
#include "ui/diagnostics/diagnostics_clock.h"
#include "ui/diagnostics/write_record_history.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

class OscilloscopeWidget;
class QAbstractButton;
class QLabel;
class QListWidget;
class QPushButton;

class DeviceHealthWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::size_t kFailureGroupLimit = 32;
    static constexpr std::size_t kReportedUpdates = 128;
    static constexpr int kStallMs = 20;

    // A run of failed writes with one result code: its first and last record, how many, and the
    // times of day of the first and the last.
    struct FailureGroup
    {
        fp::FfbWriteRecord first;
        fp::FfbWriteRecord last;
        uint64_t count = 1;
        QTime since;
        QTime until;
    };

    explicit DeviceHealthWidget(QWidget* parent = nullptr);
    ~DeviceHealthWidget() override;

    // The buttons stay the window's: the first two start and stop the input and force counts, the
    // third copies the report.
    void attachCaptureButtons(QAbstractButton* inputCaptureButton, QAbstractButton* forceCaptureButton,
                              QAbstractButton* copyDiagnosticsButton);
    // One drain's write records, oldest first; inverted: the selected wheel's force is inverted
    // (the scope and the torque label show the force before that). An empty batch changes nothing.
    void appendWheelUpdates(const QList<fp::FfbWriteRecord>& records, bool inverted);
    // From now on a batch leaves its labels and scopes to showPending(), and calls request (once
    // until then) so the caller shows them at the screen's pace. While the panel is not seen,
    // showPending leaves them waiting until it is shown.
    void setRepaintRequest(std::function<void()> request);
    void showPending();
    // 0 no incoming data, 1 a recording plays, 2 live game input.
    void setInputSourceState(int availability);
    // The force-update count that the device status carries.
    void setForceCaptureState(const fp::DeviceStatus& status);
    void setInputCaptureState(const fp::InputCaptureReport& report);
    void setMathQueueTotals(uint64_t displaySamplesSkipped, uint64_t wheelCommandQueueDrops);
    // Used only in the report.
    void setWheelName(const QString& name);

    QStringList diagnosticsLines() const;

    void setClockForTesting(DiagnosticsClock clock) { clock_ = std::move(clock); }
    QTimer& staleTimerForTesting() { return staleTimer_; }

    std::size_t historySize() const { return history_.size(); }
    const std::deque<FailureGroup>& failureGroups() const { return failures_; }
    int stallCount() const { return stallCount_; }
    bool inverted() const { return inverted_; }

public slots:
    void logDiagnostics();
    void copyDiagnostics();
    void showNoRecentUpdates();

signals:
    // 0 starts counting, 1 stops and reports.
    void forceCaptureRequested(uint8_t action);
    void inputCaptureRequested(uint8_t action);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void writePending();
    void startOver();
    // Whether the record opened a new group.
    bool recordFailure(const fp::FfbWriteRecord& record);
    void refreshFailureRows(std::size_t newGroups);
    void refreshFailureItem(int row, const FailureGroup& group);
    void refreshLabels(const fp::FfbWriteRecord& newest, double torque);
    void refreshStallLabel();
    void refreshMetaLabel(int32_t retries);
    void refreshForceCaptureButton();
    void refreshInputCaptureButton();
    // The stale timer came due: no batch for a second, or the wait goes on for the rest of it.
    void checkRecentUpdates();
    QTime wallClockTimeOf(int64_t stampNs, int64_t nowNs) const;

    DiagnosticsClock clock_;

    QLabel* statusLabel_ = nullptr;
    QLabel* lastResultLabel_ = nullptr;
    QLabel* stallLabel_ = nullptr;
    QLabel* metaLabel_ = nullptr;
    QPushButton* logButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QLabel* torqueValueLabel_ = nullptr;
    QLabel* durationValueLabel_ = nullptr;
    OscilloscopeWidget* torqueScope_ = nullptr;
    OscilloscopeWidget* durationScope_ = nullptr;
    QListWidget* failureList_ = nullptr;
    QTimer staleTimer_;
    int64_t lastBatchNs_ = 0;
    std::function<void()> repaintRequest_;
    bool repaintRequested_ = false;
    std::optional<std::pair<fp::FfbWriteRecord, double>> pendingLabels_; // newest record, torque

    WriteRecordHistory history_;
    std::deque<FailureGroup> failures_;
    int stallCount_ = 0;
    std::optional<uint64_t> deviceGeneration_;
    QString lastStatusText_;
    int64_t lastStallShownNs_ = 0;
    QString lastStallText_;
    QString wheelName_;
    bool inverted_ = false;
    int inputAvailability_ = 0;
    ForceUpdateCount forceCount_;
    fp::InputCaptureReport inputCapture_;
    std::optional<std::pair<uint64_t, uint64_t>> mathTotals_;
    QPointer<QAbstractButton> forceCaptureButton_;
    QPointer<QAbstractButton> inputCaptureButton_;

    // What the labels show, by the values they were made from, so an unchanged value is not
    // formatted again.
    struct Shown
    {
        std::optional<int32_t> state;
        bool stale = false;
        std::optional<std::pair<uint8_t, int32_t>> result;
        std::optional<int> stalls;
        std::optional<std::pair<int32_t, QString>> meta;
        std::optional<double> torque;
        std::optional<int64_t> medianWriteUs;
    };
    Shown shown_;
};

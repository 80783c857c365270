#pragma once

// The wheel health view of the FFB Device page: the wheel's force writes, stalls, retries and
// failures, and the force and input counting requests of its capture buttons.
//
// Least form: it only says that the view is not available yet and counts the write records it
// is given; the status, the oscilloscopes, the failure list and the capture buttons' wiring come
// with the diagnostics views, which complete this class in place.

#include "runtime/core/ffb_write_record.h"

#include <QList>
#include <QWidget>

#include <cstdint>

class QAbstractButton;

class DeviceHealthWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceHealthWidget(QWidget* parent = nullptr);

    // The buttons stay the window's. Least form: not wired yet (says so).
    void attachCaptureButtons(QAbstractButton* inputCaptureButton, QAbstractButton* forceCaptureButton,
                              QAbstractButton* copyDiagnosticsButton);
    // One drain's write records, oldest first; inverted: the selected wheel's force is inverted.
    // An empty batch changes nothing.
    void appendWheelUpdates(const QList<fp::FfbWriteRecord>& records, bool inverted);

    uint64_t recordsTaken() const { return recordsTaken_; }
    bool inverted() const { return inverted_; }

signals:
    // 0 starts counting, 1 stops and reports.
    void forceCaptureRequested(uint8_t action);
    void inputCaptureRequested(uint8_t action);

private:
    uint64_t recordsTaken_ = 0;
    bool inverted_ = false;
};

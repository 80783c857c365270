#pragma once

// The selector of the game's force-feedback rate. It can show a warning icon before the rate; its
// size leaves room for the icon either way, so raising the warning moves no layout. On its page it
// takes the wheel only with the focus, as every control there (focused_wheel.h).

#include <QComboBox>

class LmuFfbRateComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit LmuFfbRateComboBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void setWarningShown(bool shown);
    bool isWarningShown() const { return warningShown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool warningShown_ = false;
};

#pragma once

// The selector of the game's force-feedback rate. It takes the mouse wheel only while it has focus,
// so scrolling a settings page over it never changes the rate, and can show a warning icon before
// the rate. Its size leaves room for the icon either way, so raising the warning moves no layout.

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
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool warningShown_ = false;
};

#pragma once

// Least form of the static x/y chart of the under/oversteer cue plots and the EQ band dialog. It
// keeps the view the chart starts with (-1 to 1 on both axes, grid on) and paints only its
// background; curves, markers, bands and texts come with the diagnostics views, which complete
// this class in place.

#include <QWidget>

class SimplePlotWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SimplePlotWidget(QWidget* parent = nullptr);

    double xMin() const { return xMin_; }
    double xMax() const { return xMax_; }
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }
    bool isGridVisible() const { return gridVisible_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double xMin_ = -1.0;
    double xMax_ = 1.0;
    double yMin_ = -1.0;
    double yMax_ = 1.0;
    bool gridVisible_ = true;
};

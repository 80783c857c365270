#include "ui/diagnostics/live_status_line.h"

#include "ui/widgets/elided_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QStyle>
#include <QtMath>

#include <algorithm>

namespace {

constexpr int kLiveLineLiteralToolTips = 1;
constexpr std::size_t kLineBefore = 0;
constexpr std::size_t kLineTime = 1;
constexpr std::size_t kLineAfter = 2;

// The time with each digit as the given one.
QString timeWithDigits(QString time, QChar digit)
{
    for (QChar& c : time) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            c = digit;
    }
    return time;
}

// The width the line's labels draw a text in, on one line as they show it.
int shownWidth(const QFontMetricsF& metrics, const QString& text)
{
    return qCeil(metrics.horizontalAdvance(singleLineText(text)));
}

} // namespace

LiveStatusLine::LiveStatusLine(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Fills its own background, and each label its box, so that a repaint stops at the label: the
    // status bar beneath would draw its whole temporary message again.
    setAutoFillBackground(true);
    for (ElidedLabel*& label : labels_) {
        label = new ElidedLabel(this);
        label->setAutoFillBackground(true);
        // The line answers for the labels when hovered.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->hide();
    }
}

void LiveStatusLine::setLine(const QString& before, const QString& time, const QString& after)
{
    const bool newWords = labels_[kLineBefore]->text() != before || labels_[kLineAfter]->text() != after;
    if (!newWords && labels_[kLineTime]->text() == time)
        return;
    labels_[kLineBefore]->setText(before);
    labels_[kLineTime]->setText(time);
    labels_[kLineAfter]->setText(after);
    setAccessibleName(text());
    const QString timeForm = timeWithDigits(time, QLatin1Char('0'));
    if (newWords || timeForm != placedTimeForm_)
        place();
}

QString LiveStatusLine::text() const
{
    return labels_[kLineBefore]->text() + labels_[kLineTime]->text() + labels_[kLineAfter]->text();
}

QSize LiveStatusLine::sizeHint() const
{
    return {0, qCeil(QFontMetricsF(font(), this).height())};
}

QSize LiveStatusLine::minimumSizeHint() const
{
    return sizeHint();
}

bool LiveStatusLine::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip
        && showCutTextToolTip(*this, *static_cast<const QHelpEvent*>(event), text(), cut_, kLiveLineLiteralToolTips))
        return true;
    return QWidget::event(event);
}

void LiveStatusLine::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange)
        place();
}

void LiveStatusLine::resizeEvent(QResizeEvent*)
{
    place();
}

void LiveStatusLine::place()
{
    const QFontMetricsF metrics(font(), this);
    QChar widestDigit = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = QLatin1Char(digit);
    }
    const QString time = labels_[kLineTime]->text();
    placedTimeForm_ = timeWithDigits(time, QLatin1Char('0'));
    const int wanted[] = {shownWidth(metrics, labels_[kLineBefore]->text()),
                          shownWidth(metrics, timeWithDigits(time, widestDigit)),
                          shownWidth(metrics, labels_[kLineAfter]->text())};
    cut_ = false;
    int x = 0;
    for (std::size_t part = kLineBefore; part <= kLineAfter; ++part) {
        ElidedLabel* label = labels_[part];
        if (label->text().isEmpty() || x >= width()) {
            cut_ = cut_ || !label->text().isEmpty();
            label->hide();
            continue;
        }
        const int box = std::min(wanted[part], width() - x);
        cut_ = cut_ || box < wanted[part];
        // A label of a fixed size asks the line for no layout when its text changes.
        label->setFixedSize(box, height());
        label->move(QStyle::visualRect(layoutDirection(), rect(), QRect(x, 0, box, height())).topLeft());
        label->show();
        x += box;
    }
}

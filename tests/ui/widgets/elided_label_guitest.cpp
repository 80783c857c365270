#include "ui/widgets/elided_label.h"

#include "qt_print.h"
#include "widget_images.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

namespace {

const QString kText = QStringLiteral("Wheel connected: 900 degrees");

// Hides whatever tooltip is up at once, so the next case starts from none.
void dropTooltip()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel"))
            widget->hide();
    }
}

// The tooltip a hover over the label shows, or an empty text when it shows none.
QString hoverTooltip(ElidedLabel& label)
{
    dropTooltip();
    const QPoint local(2, 2);
    QHelpEvent help(QEvent::ToolTip, local, label.mapToGlobal(local));
    QApplication::sendEvent(&label, &help);
    const QString shown = QToolTip::text();
    dropTooltip();
    return shown;
}

TEST(ElidedLabel, TooltipByFitModeAndConfiguredTooltip)
{
    const QString other = QStringLiteral("Click to choose another wheel");
    const QString html = QStringLiteral("<b>Wheel</b> is busy");
    const QString literal = Qt::convertFromPlainText(html, Qt::WhiteSpacePre);
    const QString fullAndHtml = kText + QStringLiteral("\n\n") + html;

    const struct
    {
        bool elided;
        int mode;
        QString tooltip;
        QString shown;
    } cases[] = {
        {false, 0, {}, {}},
        {false, 0, kText, kText},
        {false, 0, other, other},
        {false, 0, html, html},
        {false, 1, {}, {}},
        {false, 1, kText, kText},
        {false, 1, other, other},
        {false, 1, html, literal}, // tags shown literally although the text fits
        {true, 0, {}, kText},
        {true, 0, kText, kText},
        {true, 0, other, kText + QStringLiteral("\n\n") + other},
        {true, 0, html, fullAndHtml},
        {true, 1, {}, kText},
        {true, 1, kText, kText},
        {true, 1, other, kText + QStringLiteral("\n\n") + other},
        // The label text comes first, so the whole no longer looks like rich text.
        {true, 1, html, fullAndHtml},
    };
    for (const auto& c : cases) {
        ElidedLabel label(nullptr, c.mode);
        label.setText(kText);
        label.setToolTip(c.tooltip);
        label.resize(c.elided ? 40 : 400, 20);
        label.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
        EXPECT_EQ(hoverTooltip(label), c.shown)
            << "elided " << c.elided << " mode " << c.mode << " tooltip " << c.tooltip.toStdString();
    }
}

TEST(ElidedLabel, ALineBreakIsMeasuredAndPaintedAsABlankButKeptInTheTooltip)
{
    ElidedLabel twoLines;
    twoLines.setText(QStringLiteral("Recording loaded\n48213 frames at 400 Hz"));
    ElidedLabel oneLine;
    oneLine.setText(QStringLiteral("Recording loaded 48213 frames at 400 Hz"));

    EXPECT_EQ(twoLines.sizeHint(), oneLine.sizeHint());
    EXPECT_EQ(twoLines.minimumSizeHint(), QSize(0, oneLine.sizeHint().height()));
    EXPECT_GT(twoLines.sizeHint().width(), twoLines.fontMetrics().horizontalAdvance(QStringLiteral("Recording loaded")));

    for (ElidedLabel* label : {&twoLines, &oneLine})
        label->resize(90, 20);
    EXPECT_EQ(widgettest::render(twoLines), widgettest::render(oneLine));

    twoLines.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&twoLines));
    EXPECT_EQ(hoverTooltip(twoLines), twoLines.text());
}

TEST(ElidedLabel, PaintsTheTextElidedAtTheRightOnOneLine)
{
    ElidedLabel label;
    label.setText(kText);
    label.resize(90, 20);
    QLabel reference;
    reference.setText(label.fontMetrics().elidedText(kText, Qt::ElideRight, 90));
    reference.resize(90, 20);
    ASSERT_NE(reference.text(), kText);
    EXPECT_EQ(widgettest::render(label), widgettest::render(reference));

    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(label.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
}

// The label keeps the text it elided last: each step changes one thing the elided text depends on,
// and the label must still read, pixel for pixel, as a plain label showing the text elided anew.
TEST(ElidedLabel, AChangedTextWidthOrFontIsElidedAnew)
{
    const QString status = QStringLiteral("Receiving data | 400 Hz (measured 399.8 Hz) | Profile: GT3 | Lap 3 1:23.456");
    const QString lap = QStringLiteral("Lap 12 0:01.250\r  ");
    QFont bold;
    bold.setBold(true);
    const struct
    {
        QString text;
        int width;
        QFont font;
    } steps[] = {
        {status, 900, QFont()}, {status, 300, QFont()}, {status, 300, bold},  {kText, 300, bold},
        {kText, 60, bold},      {kText, 60, QFont()},   {lap, 60, QFont()},   {lap, 900, QFont()},
        {QString(), 900, QFont()},
    };
    for (const Qt::Alignment alignment : {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignBottom}) {
        ElidedLabel label;
        label.setAlignment(alignment);
        for (const auto& step : steps) {
            label.setText(step.text);
            label.setFont(step.font);
            label.resize(step.width, 20);
            QLabel reference;
            reference.setFont(step.font);
            reference.setAlignment(alignment);
            reference.setTextFormat(Qt::PlainText);
            reference.setText(reference.fontMetrics().elidedText(step.text, Qt::ElideRight, step.width));
            reference.resize(step.width, 20);
            EXPECT_EQ(widgettest::render(label), widgettest::render(reference))
                << step.text.toStdString() << " at " << step.width << " bold " << step.font.bold() << " aligned "
                << alignment.toInt();
        }
    }
}

} // namespace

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

// The label draws a text that fits from a layout it keeps, and a cut one through the style: both
// must read, pixel for pixel, as a plain label showing the text elided the usual way, also when
// the text, the width or the font changes between paints.
TEST(ElidedLabel, PaintsAsAPlainLabelOfTheElidedTextAcrossTextsWidthsAndAlignments)
{
    const QString status = QStringLiteral("Receiving data | 400 Hz (measured 399.8 Hz) | Profile: GT3 | Lap 3 1:23.456");
    const QString trailing = QStringLiteral("Lap 12 0:01.250\r  ");
    const Qt::Alignment alignments[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
                                        Qt::AlignHCenter | Qt::AlignTop, Qt::AlignLeft | Qt::AlignBottom};
    QFont bold;
    bold.setBold(true);
    QFont underlined;
    underlined.setUnderline(true);
    ElidedLabel label; // one label throughout: what it kept from the last paint must not show
    for (const Qt::Alignment alignment : alignments) {
        for (const QFont& font : {QFont(), bold, underlined}) {
            for (const QString& text : {status, trailing, kText, QString()}) {
                for (const int width : {900, 300, 60, 8}) {
                    label.setFont(font);
                    label.setAlignment(alignment);
                    label.setText(text);
                    label.resize(width, 20);
                    QLabel reference;
                    reference.setFont(font);
                    reference.setAlignment(alignment);
                    reference.setTextFormat(Qt::PlainText);
                    reference.setText(reference.fontMetrics().elidedText(text, Qt::ElideRight, width));
                    reference.resize(width, 20);
                    EXPECT_EQ(widgettest::render(label), widgettest::render(reference))
                        << text.toStdString() << " at " << width << " aligned " << alignment.toInt() << " bold "
                        << font.bold() << " underlined " << font.underline();
                }
            }
        }
    }
}

} // namespace

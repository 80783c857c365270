#include "ui/diagnostics/live_status_line.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QtMath>

namespace {

const QString kWordsBefore = QStringLiteral("Incoming | Profile: GT3 | Lap 3 ");
const QString kWordsAfter = QStringLiteral(" | Circuit de la Sarthe | Hypercar #7");

class LiveLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        line.resize(900, 20);
        line.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&line));
    }

    // The label that holds text, or null.
    QLabel* holding(const QString& text) const
    {
        for (QLabel* label : line.findChildren<QLabel*>()) {
            if (label->text() == text)
                return label;
        }
        return nullptr;
    }

    // The shown label that holds text, or null.
    QLabel* showing(const QString& text) const
    {
        QLabel* label = holding(text);
        return label != nullptr && label->isVisible() ? label : nullptr;
    }

    // The tooltip a hover over the line shows, or an empty text when it shows none.
    QString hoverTooltip()
    {
        QToolTip::hideText();
        const QPoint local(2, 2);
        QHelpEvent help(QEvent::ToolTip, local, line.mapToGlobal(local));
        QApplication::sendEvent(&line, &help);
        const QString shown = QToolTip::text();
        QToolTip::hideText();
        return shown;
    }

    LiveStatusLine line;
};

// Shown whole, each part lies right after the one before, in a box that holds its text uncut
// (trailing blanks included); a new time of the same form leaves every box where it was, and one
// of a longer form moves the words after it.
TEST_F(LiveLine, EachPartFollowsTheOneBeforeAndTheWordsAfterTheTimeStayWhileItRuns)
{
    line.setLine(kWordsBefore, QStringLiteral("01.111"), kWordsAfter);
    EXPECT_EQ(line.text(), kWordsBefore + QStringLiteral("01.111") + kWordsAfter);
    EXPECT_EQ(line.accessibleName(), line.text());
    QLabel* before = showing(kWordsBefore);
    QLabel* time = showing(QStringLiteral("01.111"));
    QLabel* after = showing(kWordsAfter);
    ASSERT_TRUE(before != nullptr && time != nullptr && after != nullptr);
    const auto uncut = [](QLabel* label) {
        return label->fontMetrics().elidedText(label->text(), Qt::ElideRight, label->width()) == label->text();
    };
    EXPECT_EQ(before->x(), 0);
    EXPECT_EQ(time->x(), before->geometry().right() + 1);
    EXPECT_EQ(after->x(), time->geometry().right() + 1);
    for (QLabel* label : {before, time, after})
        EXPECT_TRUE(uncut(label)) << label->text().toStdString();

    const QRect timeBox = time->geometry();
    const QRect afterBox = after->geometry();
    for (const char* same : {"08.888", "00.000", "59.999"}) {
        line.setLine(kWordsBefore, QString::fromLatin1(same), kWordsAfter);
        EXPECT_EQ(time->text(), QString::fromLatin1(same));
        EXPECT_EQ(time->geometry(), timeBox) << same;
        EXPECT_EQ(after->geometry(), afterBox) << same;
        EXPECT_TRUE(uncut(time)) << same;
    }
    line.setLine(kWordsBefore, QStringLiteral("01:00.000"), kWordsAfter);
    EXPECT_GT(after->x(), afterBox.x());
    EXPECT_EQ(after->x(), time->geometry().right() + 1);
    EXPECT_TRUE(uncut(time));

    // A larger font places them all again.
    QFont bold = line.font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.5);
    line.setFont(bold);
    EXPECT_EQ(time->x(), before->geometry().right() + 1);
    EXPECT_EQ(after->x(), time->geometry().right() + 1);
    for (QLabel* label : {before, time, after})
        EXPECT_TRUE(uncut(label)) << label->text().toStdString();

    // Without a lap the line is its first words alone.
    line.setLine(QStringLiteral("Waiting"), QString(), QString());
    EXPECT_EQ(line.text(), QStringLiteral("Waiting"));
    EXPECT_EQ(showing(QStringLiteral("Waiting")), before);
    EXPECT_FALSE(time->isVisible());
    EXPECT_FALSE(after->isVisible());
}

// A name from outside may carry line and paragraph separators: each part is measured as its label
// shows it, on one line, so a line that fits is shown uncut and says nothing on hover.
TEST_F(LiveLine, LineBreaksOfEveryKindAreMeasuredAsTheBlanksTheLabelsShow)
{
    const QString before = QStringLiteral("Incoming | Car\u2028Name\u2029Team\rNo\u0085Seven | Lap 3 ");
    line.setLine(before, QStringLiteral("01.111"), kWordsAfter);
    QLabel* shown = showing(before);
    QLabel* time = showing(QStringLiteral("01.111"));
    ASSERT_TRUE(shown != nullptr && time != nullptr);
    const QString oneLine = QStringLiteral("Incoming | Car Name Team No Seven | Lap 3 ");
    EXPECT_EQ(shown->width(), qCeil(QFontMetricsF(shown->font()).horizontalAdvance(oneLine)));
    EXPECT_EQ(time->x(), shown->geometry().right() + 1);
    EXPECT_EQ(hoverTooltip(), QString());
}

// A line longer than its width is cut where it ends: the part that reaches past the end is
// elided there and those after it are not shown. Hovering a cut line shows it whole above the
// tooltip; a tooltip that looks like rich text is shown as it reads.
TEST_F(LiveLine, ALineTooLongIsCutWhereItEndsAndAHoverShowsItWhole)
{
    line.setToolTip(QStringLiteral("Incoming data"));
    line.setLine(kWordsBefore, QStringLiteral("01.111"), kWordsAfter);
    EXPECT_EQ(hoverTooltip(), QStringLiteral("Incoming data"));

    const int beforeWidth = qCeil(QFontMetricsF(line.font()).horizontalAdvance(kWordsBefore));
    line.resize(beforeWidth + 8, line.height());
    QLabel* time = holding(QStringLiteral("01.111"));
    EXPECT_NE(showing(kWordsBefore), nullptr);
    EXPECT_EQ(time->width(), 8);
    EXPECT_EQ(showing(kWordsAfter), nullptr);
    EXPECT_EQ(hoverTooltip(), line.text() + QStringLiteral("\n\nIncoming data"));

    line.resize(beforeWidth / 2, line.height());
    QLabel* before = holding(kWordsBefore);
    EXPECT_TRUE(before->isVisible());
    EXPECT_EQ(before->width(), beforeWidth / 2);
    EXPECT_FALSE(time->isVisible());
    line.setToolTip(QString());
    EXPECT_EQ(hoverTooltip(), line.text());

    line.resize(900, line.height());
    const QString tip = QStringLiteral("<b>Hypercar</b> #7");
    line.setToolTip(tip);
    EXPECT_EQ(hoverTooltip(), Qt::convertFromPlainText(tip, Qt::WhiteSpacePre));
}

// Right to left, the line starts at the right end and runs to the left, as a layout lays it.
TEST_F(LiveLine, RightToLeftTheFirstWordsSitAtTheRight)
{
    line.setLayoutDirection(Qt::RightToLeft);
    line.setLine(kWordsBefore, QStringLiteral("01.111"), kWordsAfter);
    QLabel* before = showing(kWordsBefore);
    QLabel* time = showing(QStringLiteral("01.111"));
    QLabel* after = showing(kWordsAfter);
    ASSERT_TRUE(before != nullptr && time != nullptr && after != nullptr);
    EXPECT_EQ(before->geometry().right(), line.width() - 1);
    EXPECT_EQ(time->geometry().right() + 1, before->x());
    EXPECT_EQ(after->geometry().right() + 1, time->x());
}

} // namespace

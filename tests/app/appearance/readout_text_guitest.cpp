/*
 * Checks on a shown window what setting a readout's text costs and how it changes the label's
 * size. The tests build a fresh ReadoutPage, wait until it is exposed and let pending paints
 * settle before they measure. Paint and layout counts show that a fitting text stays the label's
 * own affair; geometry shows that the label grows, stays centred and forgets its held width when
 * the font changes.
 */
#include "app/appearance/readout_text.h"

#include "support/paint_counter.h"

#include <QGridLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::EventTypeCounter;
using testsupport::PaintCounter;

// What a widget is asked to repaint, in its own coordinates.
class PaintedRegion : public QObject
{
public:
    explicit PaintedRegion(QWidget* widget) { widget->installEventFilter(this); }
    QRegion region;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        // Regions add up over all paints, so one stray repaint anywhere stays visible to the final
        // check.
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        // False lets the event go on, so the widget still paints normally.
        return false;
    }
};

// A page as the window's are: a tab widget whose page holds a readout grid (a name, then the
// value in a column that takes the free width) and a centred value under a picture.
struct ReadoutPage
{
    ReadoutPage()
    {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* grid = new QGridLayout;
        grid->addWidget(new QLabel(QStringLiteral("Speed"), page), 0, 0);
        value = new QLabel(QStringLiteral("0"), page);
        grid->addWidget(value, 0, 1);
        grid->setColumnStretch(1, 1);
        column->addLayout(grid);
        centred = new QLabel(QStringLiteral("n/a"), page);
        centred->setAlignment(Qt::AlignCenter);
        column->addWidget(centred);
        column->addStretch();
        // The tab widget takes ownership of the page, and with it the labels, so the raw pointers
        // are good for as long as this struct lives.
        tabs.addTab(page, QStringLiteral("Vehicle"));
        tabs.resize(500, 300);
        tabs.show();
        pageWidget = page;
    }

    QTabWidget tabs;
    QWidget* pageWidget = nullptr;
    QLabel* value = nullptr;
    QLabel* centred = nullptr;
};

TEST(ReadoutText, ATextThatFitsRepaintsTheLabelAloneAndAWiderOneGrowsIt)
{
    ReadoutPage page;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.tabs));
    const int cellLeft = page.value->x();
    // Sets the width that the texts in the loop have to fit into.
    setReadoutText(page.value, QStringLiteral("123.456"));
    testsupport::settlePendingPaints();
    const int held = page.value->width();

    PaintCounter label(page.value);
    testsupport::settlePendingPaints();
    // Installed after settling, so the paints of the first text are not collected.
    PaintedRegion tabs(&page.tabs);
    EventTypeCounter layouts(page.pageWidget, QEvent::LayoutRequest);
    int paints = 0;
    // Each text differs from the one before it, the first from "123.456" above, so four changes
    // have to give exactly four paints.
    for (const char* text : {"98.765", "1.000", "-12.345", "123.456"}) {
        paints += label.paintsCausedBy([&] { setReadoutText(page.value, QString::fromLatin1(text)); });
        EXPECT_EQ(page.value->text(), QString::fromLatin1(text));
    }
    EXPECT_EQ(paints, 4);
    // The collected region is in the tab widget's coordinates, so the label's rectangle is mapped
    // there before it is subtracted.
    const QRect labelInTabs(page.value->mapTo(&page.tabs, QPoint(0, 0)), page.value->size());
    EXPECT_TRUE((tabs.region - labelInTabs).isEmpty()) << "the tab widget repaints only beneath the label";
    EXPECT_EQ(layouts.events, 0) << "the page is not laid out again";
    EXPECT_EQ(page.value->width(), held) << "a narrower text keeps the width";
    EXPECT_EQ(page.value->x(), cellLeft) << "the text stays at the cell's left";
    // The loop ended on this same text, and setting it again must paint nothing.
    EXPECT_EQ(label.paintsCausedBy([&] { setReadoutText(page.value, QStringLiteral("123.456")); }), 0);

    setReadoutText(page.value, QStringLiteral("-1234.567 degrees"));
    testsupport::settlePendingPaints();
    EXPECT_GT(page.value->width(), held);
    EXPECT_GE(page.value->width(), page.value->sizeHint().width());
    EXPECT_EQ(page.value->x(), cellLeft);
}

TEST(ReadoutText, ACentredLabelStaysCentred)
{
    ReadoutPage page;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.tabs));
    const int centre = page.centred->geometry().center().x();
    for (const char* text : {"-225.000", "3.125", "n/a"}) {
        setReadoutText(page.centred, QString::fromLatin1(text));
        testsupport::settlePendingPaints();
        // The centre is compared because the width may change. Whole pixels allow a shift of one:
        // from x 0, a width of 40 has its centre at 19 and a width of 41 at 20.
        EXPECT_NEAR(page.centred->geometry().center().x(), centre, 1) << text;
    }
}

TEST(ReadoutText, ANewFontMeasuresTheTextAfresh)
{
    ReadoutPage page;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.tabs));
    // A minimum set from outside, which must come back once the held width is dropped.
    page.value->setMinimumWidth(30);
    setReadoutText(page.value, QStringLiteral("-1234.567 degrees"));
    // The short text follows the long one so that the label is wider than its text needs when the
    // font changes.
    setReadoutText(page.value, QStringLiteral("1.0"));
    testsupport::settlePendingPaints();
    const int wide = page.value->width();

    QFont larger = page.value->font();
    larger.setPointSizeF(larger.pointSizeF() * 2.0);
    page.value->setFont(larger);
    // Checked before another text is set or events are processed, so setFont alone has to release
    // the width.
    EXPECT_EQ(page.value->minimumWidth(), 30) << "its own minimum is given back";
    EXPECT_EQ(page.value->maximumWidth(), QWIDGETSIZE_MAX);
    setReadoutText(page.value, QStringLiteral("2.0"));
    testsupport::settlePendingPaints();
    EXPECT_EQ(page.value->size(), page.value->sizeHint().expandedTo(QSize(30, 0)));
    // Even at twice the font size the three characters of "2.0" need less room than the seventeen
    // held before.
    EXPECT_LT(page.value->width(), wide) << "held only as wide as the texts since";
    EXPECT_EQ(page.value->text(), QStringLiteral("2.0"));
}

} // namespace

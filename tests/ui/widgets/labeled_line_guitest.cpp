/*
 * Finds the rules that LabeledLine draws beside its caption by rendering it next to a plain QLabel
 * of the same text, size and alignment and comparing pixels in the left and right halves. The
 * table of cases sets the widget's width relative to the measured caption, so the room left for a
 * rule is known to the pixel.
 */
#include "ui/widgets/labeled_line.h"

#include "qt_print.h"
#include "widget_images.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

namespace {

// A rule shows up as pixels that a plain QLabel with the same caption does not paint.
struct Rules
{
    bool left = false;
    bool right = false;
};

Rules rulesOf(const QString& caption, int width, Qt::Alignment alignment)
{
    LabeledLine line;
    line.setText(caption);
    line.setAlignment(alignment);
    line.resize(width, 20);
    QLabel plain;
    plain.setText(caption);
    plain.setAlignment(alignment);
    plain.resize(width, 20);

    const QImage withRules = widgettest::render(line);
    const QImage without = widgettest::render(plain);
    // The pixel comparison needs images of equal size. The check is an EXPECT because ASSERT
    // macros cannot be used in a function that returns a value.
    EXPECT_EQ(withRules.size(), without.size());
    return {widgettest::differsInColumns(withRules, without, 0, width / 2),
            widgettest::differsInColumns(withRules, without, width / 2, width)};
}

int captionWidth(const QString& caption)
{
    LabeledLine probe;
    // Measured with the font of a LabeledLine, in a rectangle wide enough that the caption is not
    // cut or wrapped.
    return probe.fontMetrics().boundingRect(QRect(0, 0, 10000, 20), Qt::AlignLeft | Qt::TextSingleLine, caption).width();
}

TEST(LabeledLine, DrawsARuleOnlyWhereMoreThanTheGapRemains)
{
    const QString crash = QStringLiteral("Crash");
    const int crashWidth = captionWidth(crash);
    const QString wide = QStringLiteral("Other Planned Parameters (Telemetry Dependent)");

    // The gap is 8: a caption pushed to one side in a widget 8 wider leaves exactly the gap and no
    // rule, while 14 leaves 6 to draw on. A caption wider than its widget leaves negative room.
    const struct
    {
        const char* name;
        QString caption;
        int width;
        Qt::Alignment alignment;
        bool left;
        bool right;
    } cases[] = {
        {"centred with room", crash, 300, Qt::AlignCenter, true, true},
        {"empty caption", QString(), 300, Qt::AlignCenter, false, false},
        {"caption wider than the widget", wide, captionWidth(wide) - 10, Qt::AlignCenter, false, false},
        {"exactly the gap on the left", crash, crashWidth + 8, Qt::AlignRight | Qt::AlignVCenter, false, false},
        {"more than the gap on the left", crash, crashWidth + 14, Qt::AlignRight | Qt::AlignVCenter, true, false},
        {"more than the gap on the right", crash, crashWidth + 14, Qt::AlignLeft | Qt::AlignVCenter, false, true},
    };
    for (const auto& c : cases) {
        const Rules rules = rulesOf(c.caption, c.width, c.alignment);
        EXPECT_EQ(rules.left, c.left) << c.name;
        EXPECT_EQ(rules.right, c.right) << c.name;
    }
}

TEST(LabeledLine, IsAFixedHeightExpandingLine)
{
    LabeledLine line;
    EXPECT_EQ(line.alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(line.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(line.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(line.minimumHeight(), 20);
}

} // namespace

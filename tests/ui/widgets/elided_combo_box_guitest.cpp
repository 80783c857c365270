/*
 * Checks an elided combo box by rendering it next to a plain one and requiring equal images. The
 * plain box is given text that the test has already elided with the font metrics, so the expected
 * cut comes from Qt and not from the widget under test. The width for that cut is read from the
 * style through the reference box, which therefore has to be resized and filled before it is
 * asked.
 */
#include "ui/widgets/elided_combo_box.h"

#include "widget_images.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

// A plain QComboBox painting whatever text it is given: the picture an elided box must match.
class ReferenceComboBox : public QComboBox
{
public:
    // Needs a subclass because initStyleOption() is protected. The rectangle follows the box's
    // current size and style, so call it after resize().
    QRect editField()
    {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    }
};

const QString kLongText = QStringLiteral("Hypercar understeer class with a very long descriptive name");
constexpr QSize kBoxSize(150, 28);

QIcon redIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

TEST(ElidedComboBox, EditableOrWithoutCurrentItemPaintsLikeAQComboBox)
{
    for (const bool editable : {true, false}) {
        ElidedComboBox box;
        QComboBox plain;
        for (QComboBox* combo : {static_cast<QComboBox*>(&box), &plain}) {
            combo->addItem(kLongText);
            combo->setEditable(editable);
            combo->resize(kBoxSize);
            // The first item added to an empty box becomes current, so the non-editable case must
            // clear the index to have no current item; the editable case keeps item 0.
            if (!editable)
                combo->setCurrentIndex(-1);
        }
        EXPECT_EQ(widgettest::render(box), widgettest::render(plain)) << "editable " << editable;
    }
}

TEST(ElidedComboBox, ElidesAgainstTheEditFieldLessTheIcon)
{
    for (const bool withIcon : {false, true}) {
        ElidedComboBox box;
        ReferenceComboBox reference;
        box.resize(kBoxSize);
        reference.resize(kBoxSize);
        const QIcon icon = withIcon ? redIcon() : QIcon();
        box.addItem(icon, kLongText);
        reference.addItem(icon, QStringLiteral("placeholder"));

        // The icon takes its room from the edit field: with a field of 120 and an icon size of 16,
        // the text gets 104 pixels.
        const int available = reference.editField().width() - (withIcon ? reference.iconSize().width() : 0);
        const QString expected = box.fontMetrics().elidedText(kLongText, Qt::ElideRight, available);
        // Guards against a vacuous pass: if the text fitted, both boxes would show it whole and no
        // eliding would be tested.
        ASSERT_NE(expected, kLongText);
        reference.setItemText(0, expected);
        EXPECT_EQ(widgettest::render(box), widgettest::render(reference)) << "icon " << withIcon;
    }
}

// A one-character item that does not fit is cut as a longer one would be, where the font's metrics
// hand it back whole however narrow the field.
TEST(ElidedComboBox, CutsAOneCharacterItemThatDoesNotFit)
{
    const QString letter = QStringLiteral("W");
    // Widens the box a pixel at a time until the style leaves a field that exists but is narrower
    // than the letter. For a letter 11 wide, fields of 0 or 12 are skipped and one of 5 is tested.
    for (int width = kBoxSize.height(); width < kBoxSize.width(); ++width) {
        ElidedComboBox box;
        ReferenceComboBox reference;
        box.resize(width, kBoxSize.height());
        reference.resize(width, kBoxSize.height());
        box.addItem(letter);
        reference.addItem(QStringLiteral("placeholder"));
        const int available = reference.editField().width();
        if (available <= 0 || QFontMetricsF(box.font()).horizontalAdvance(letter) <= available)
            continue;
        // The appended ellipsis makes the string two characters long, so the metrics do cut it.
        const QString expected = box.fontMetrics().elidedText(letter + QChar(0x2026), Qt::ElideRight, available);
        ASSERT_NE(expected, letter);
        reference.setItemText(0, expected);
        EXPECT_EQ(widgettest::render(box), widgettest::render(reference)) << "width " << width;
        // The first suitable width is enough; reaching the end of the loop means nothing was
        // compared, which must fail.
        return;
    }
    FAIL() << "no width whose field is narrower than the letter";
}

} // namespace

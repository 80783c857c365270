#include "ui/widgets/elided_label.h"

#include "qt_print.h"
#include "widget_images.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QtMath>

#include <functional>
#include <memory>
#include <span>
#include <string_view>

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
    // A hidden tip keeps its last text until it is deleted.
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    dropTooltip();
    return shown;
}

// The text on one line: each character that ends a line a blank.
QString asOneLine(QString text)
{
    for (const char16_t separator : {u'\n', u'\r', u'\v', u'\f', char16_t(0x85), char16_t(QChar::LineSeparator),
                                     char16_t(QChar::ParagraphSeparator)})
        text.replace(QChar(separator), QLatin1Char(' '));
    return text;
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

// Every character that ends a line, as texts from outside carry them: one line, measured and
// painted as a blank, and the whole text, breaks kept, in the tooltip of the cut label.
TEST(ElidedLabel, ALineBreakIsMeasuredAndPaintedAsABlankButKeptInTheTooltip)
{
    const QString head = QStringLiteral("Recording loaded");
    const QString tail = QStringLiteral("48213 frames at 400 Hz");
    ElidedLabel oneLine;
    oneLine.setText(head + QLatin1Char(' ') + tail);
    oneLine.resize(90, 20);
    const QImage oneLineImage = widgettest::render(oneLine);
    for (const char16_t separator : {u'\n', u'\r', u'\v', u'\f', char16_t(0x85), char16_t(QChar::LineSeparator),
                                     char16_t(QChar::ParagraphSeparator)}) {
        SCOPED_TRACE(static_cast<int>(separator));
        ElidedLabel twoLines;
        twoLines.setText(head + QChar(separator) + tail);
        EXPECT_EQ(twoLines.sizeHint(), oneLine.sizeHint());
        EXPECT_EQ(twoLines.minimumSizeHint(), QSize(0, oneLine.sizeHint().height()));
        EXPECT_GT(twoLines.sizeHint().width(), twoLines.fontMetrics().horizontalAdvance(head));
        twoLines.resize(90, 20);
        EXPECT_EQ(widgettest::render(twoLines), oneLineImage);

        twoLines.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&twoLines));
        EXPECT_EQ(hoverTooltip(twoLines), twoLines.text());
    }
}

// What a label shows of a line cut at the width: the line elided by the font's metrics, and a
// one-character line, which they hand back whole, as the ellipsis where that fits, else nothing.
QString cutLine(const QLabel& label, const QString& line, int width)
{
    const QString ellipsis(QChar(0x2026));
    if (line.size() > 1)
        return label.fontMetrics().elidedText(line, Qt::ElideRight, width);
    return QFontMetricsF(label.font(), &label).horizontalAdvance(ellipsis) <= width ? ellipsis : QString();
}

// Widths around each text's exact advance, where the rounded advance and the painted text may
// disagree, and around the ellipsis's: the hover offers the whole text exactly when the paint
// cuts it, one character too.
TEST(ElidedLabel, TheHoverOffersTheWholeTextExactlyWhereThePaintCutsIt)
{
    const QString texts[] = {
        QStringLiteral("Hypercar | 400 Hz"),
        kText,
        QStringLiteral("Receiving data | 399.8 Hz | Profile: GT3"),
        QStringLiteral("AVA Wo To. fi ffl Ty"),
        QStringLiteral("Lap 12 0:01.250\r  "),
        QStringLiteral("Team") + QChar(QChar::LineSeparator) + QStringLiteral("Hypercar 7"),
        QString::fromUtf8("Profile: \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d GT3"),
        // One character: of a letter's width, narrow, a sign, wider than the ellipsis, beyond 16 bits.
        QStringLiteral("W"),
        QStringLiteral("i"),
        QString(QChar(0x26a0)),
        QString(QChar(0x2030)),
        QString::fromUtf8("\xf0\x9d\x92\x9c"),
    };
    int betweenRoundedAndExact = 0;
    int oneCharacterAsEllipsis = 0;
    int oneCharacterAsNothing = 0;
    for (const QString& text : texts) {
        // A child, whose size follows at once, in a window that stays as it is.
        QWidget host;
        host.resize(420, 40);
        ElidedLabel& label = *new ElidedLabel(&host);
        label.setText(text);
        label.resize(400, 20);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QString line = asOneLine(text);
        const double exact = QFontMetricsF(label.font(), &label).horizontalAdvance(line);
        const int rounded = label.fontMetrics().horizontalAdvance(line);
        const int ellipsis = qCeil(QFontMetricsF(label.font(), &label).horizontalAdvance(QChar(0x2026)));
        for (const int width : {1, ellipsis - 1, ellipsis, qFloor(exact) - 1, qFloor(exact), qCeil(exact),
                                qCeil(exact) + 1, rounded}) {
            label.resize(width, 20);
            const bool cut = width < exact;
            betweenRoundedAndExact += cut && width >= rounded ? 1 : 0;
            EXPECT_EQ(hoverTooltip(label), cut ? text : QString())
                << '"' << text.toStdString() << "\" at " << width << ", exact advance " << exact;
            // What is painted agrees: the text cut at the width, or whole.
            QLabel reference;
            reference.setTextFormat(Qt::PlainText);
            reference.setText(cut ? cutLine(label, line, width) : line);
            reference.resize(label.size());
            EXPECT_EQ(reference.text() != line, cut) << text.toStdString() << " at " << width;
            EXPECT_EQ(widgettest::render(label), widgettest::render(reference)) << text.toStdString() << " at " << width;
            if (cut && text.size() == 1)
                ++(reference.text().isEmpty() ? oneCharacterAsNothing : oneCharacterAsEllipsis);
        }
    }
    EXPECT_GT(betweenRoundedAndExact, 0) << "no width fell between a rounded and an exact advance";
    EXPECT_GT(oneCharacterAsEllipsis, 0) << "no one-character text was cut to the ellipsis";
    EXPECT_GT(oneCharacterAsNothing, 0) << "no one-character text was cut to nothing";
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

// Puts the application's layout direction back when a test that turned it ends.
struct LeftToRightAfterwards
{
    ~LeftToRightAfterwards() { QApplication::setLayoutDirection(Qt::LeftToRight); }
};

// A label painted the plain way: the style draws the text on one line, elided first by the
// font's metrics.
class StyleDrawnLabel : public QLabel
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QString line = asOneLine(text());
        const QRect area = contentsRect();
        style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                              fontMetrics().elidedText(line, Qt::ElideRight, area.width()), foregroundRole());
    }
};

struct LabelLook
{
    const char* name;
    std::function<void(QLabel&)> apply;
};

// Every text, alignment, direction and width around the text's own, under each look, paints the
// very pixels the style paints.
TEST(ElidedLabel, PaintsThePixelsTheStylePaintsInEveryCase)
{
    const QString texts[] = {
        QStringLiteral("Receiving data | 400 Hz | Lap 12  1:23.456"),
        QStringLiteral("AVA Wo To. fi ffl Ty"), // kerning and ligatures
        QStringLiteral("Lap 12 0:01.250\r  "),
        QStringLiteral("   Lap 3"),
        QStringLiteral("Lap\t3\t1:02.000"),
        QStringLiteral("Save && Exit &File"), // no mnemonics: the ampersands are shown
        QStringLiteral("Recording loaded\n48213 frames"),
        QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d 12:34  "),
        QString::fromUtf8("\xd8\xa7\xd9\x84\xd8\xb3\xd8\xb1\xd8\xb9\xd8\xa9 123 \xd9\x83\xd9\x85/\xd8\xb3"),
        QString::fromUtf8("Profile: \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d GT3"),
        QStringLiteral("A long variant of the text") + QChar(0x9c) + QStringLiteral("Short"),
        QStringLiteral("First") + QChar(QChar::LineSeparator) + QStringLiteral("second"),
        QStringLiteral("Lap 3 | Circuit") + QChar(QChar::LineSeparator), // the style would draw two lines
        // Blanks before another script, and marks after a blank: status texts carry the game's names.
        QString::fromUtf8("Status line one two  \xe0\xa5\x80" "ab"),
        QString::fromUtf8("Lap 3 \xcc\x81\xcc\xa3x | Car \xcd\x84 7"),
        QString(),
    };
    const Qt::Alignment allAlignments[] = {
        Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
        Qt::AlignHCenter | Qt::AlignBottom, Qt::AlignRight | Qt::AlignTop | Qt::AlignAbsolute,
        Qt::AlignJustify | Qt::AlignVCenter, Qt::AlignBottom,
    };
    const Qt::Alignment someAlignments[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignBottom};

    const std::unique_ptr<QStyle> windowsStyle(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_NE(windowsStyle, nullptr);
    const LabelLook looks[] = {
        {"plain", [](QLabel&) {}},
        {"bold 13 pt",
         [](QLabel& label) {
             QFont font = label.font();
             font.setBold(true);
             font.setPointSizeF(13.5);
             label.setFont(font);
         }},
        {"underlined", [](QLabel& label) {
             QFont font = label.font();
             font.setUnderline(true);
             label.setFont(font);
         }},
        {"disabled", [](QLabel& label) { label.setEnabled(false); }},
        {"highlight role",
         [](QLabel& label) {
             QPalette palette = label.palette();
             palette.setColor(QPalette::Highlight, QColor(30, 160, 90));
             label.setPalette(palette);
             label.setForegroundRole(QPalette::Highlight);
         }},
        {"style sheet", [](QLabel& label) { label.setStyleSheet(QStringLiteral("QLabel { color: rgb(200, 40, 40); }")); }},
        {"windows style", [&windowsStyle](QLabel& label) { label.setStyle(windowsStyle.get()); }},
        {"disabled in the windows style",
         [&windowsStyle](QLabel& label) {
             label.setStyle(windowsStyle.get());
             label.setEnabled(false);
         }},
        {"margins", [](QLabel& label) { label.setContentsMargins(3, 2, 5, 1); }},
        {"lower than its font",
         [](QLabel& label) {
             label.setContentsMargins(0, 4, 0, 4);
             label.setFixedHeight(14);
         }},
    };

    const LeftToRightAfterwards restoreDirection;
    for (const LabelLook& look : looks) {
        const bool plain = std::string_view(look.name) == "plain";
        for (const QString& text : texts) {
            for (const Qt::Alignment alignment : plain ? std::span<const Qt::Alignment>(allAlignments)
                                                       : std::span<const Qt::Alignment>(someAlignments)) {
                for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
                    // A painter lays text out in the application's direction.
                    QApplication::setLayoutDirection(direction);
                    ElidedLabel label;
                    StyleDrawnLabel reference;
                    for (QLabel* each : {static_cast<QLabel*>(&label), static_cast<QLabel*>(&reference)}) {
                        each->setTextFormat(Qt::PlainText);
                        each->setText(text);
                        each->setAlignment(alignment);
                        each->resize(100, 20);
                        look.apply(*each);
                    }
                    const int natural = qCeil(QFontMetricsF(label.font()).horizontalAdvance(asOneLine(text)));
                    const int margins = label.contentsMargins().left() + label.contentsMargins().right();
                    for (const int width : {500, natural - 1, natural, natural + 1, 40}) {
                        label.resize(width + margins, label.height());
                        reference.resize(label.size());
                        ASSERT_EQ(widgettest::render(label), widgettest::render(reference))
                            << look.name << ": \"" << text.toStdString() << "\" at " << width << " aligned "
                            << alignment.toInt() << (direction == Qt::RightToLeft ? " right to left" : "");
                    }
                }
            }
        }
    }
}

// One label through changes that keep its text but change how it must be drawn: each paint must
// match the style's, not what the label drew for the text before.
TEST(ElidedLabel, ALabelRedrawnInAnotherStateMatchesTheStyle)
{
    const LeftToRightAfterwards restoreDirection;
    ElidedLabel label;
    StyleDrawnLabel reference;
    const std::function<void(QLabel&)> steps[] = {
        [](QLabel& each) {
            // Ordered differently in a right-to-left paragraph.
            each.setText(QString::fromUtf8("Lap 12 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 1:23.456!"));
            each.resize(300, 20);
        },
        [](QLabel& each) { each.setEnabled(false); },
        [](QLabel& each) { each.setEnabled(true); },
        [](QLabel&) { QApplication::setLayoutDirection(Qt::RightToLeft); },
        [](QLabel& each) { each.setAlignment(Qt::AlignJustify | Qt::AlignVCenter); },
        [](QLabel& each) { each.setAlignment(Qt::AlignLeft | Qt::AlignVCenter); },
        [](QLabel&) { QApplication::setLayoutDirection(Qt::LeftToRight); },
        [](QLabel& each) { each.setText(QStringLiteral("WWWWWWWWWWWWWWWW")); },
        [](QLabel& each) { each.resize(60, 20); },
        [](QLabel& each) { each.setText(QStringLiteral("iiiiiiiiiiii")); },
        // As long as the text before, but cut.
        [](QLabel& each) { each.setText(QStringLiteral("WWWWWWWWWWWW")); },
        [](QLabel& each) { each.setText(QStringLiteral("Wi")); },
    };
    int step = 0;
    for (const auto& change : steps) {
        change(label);
        change(reference);
        EXPECT_EQ(widgettest::render(label), widgettest::render(reference)) << "after step " << step;
        ++step;
    }
}

void setColor(QWidget& widget, QPalette::ColorRole role, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(role, color);
    widget.setPalette(palette);
}

// A status line whose lap time moves on every paint paints what the style paints at every step:
// texts that a font joins to the blank before them, a fallback font, right-to-left text, marks
// that hang out of the text's box, new first and last words, new backgrounds, a cut, other
// alignments and fonts, on screens of one and two device pixels to a pixel, painted once and then
// again unchanged.
TEST(ElidedLabel, ALineWhoseLapTimeMovesPaintsWhatTheStylePaintsAtEveryStep)
{
    const QString head = QStringLiteral("Receiving data | 400 Hz | Profile: GT3 | Lap ");
    const std::pair<QString, std::function<void(QLabel&)>> steps[] = {
        {head + QStringLiteral("3 1:23.456"), nullptr},
        {head + QStringLiteral("3 1:23.473"), nullptr},
        {head + QStringLiteral("3 1:24.007"), nullptr},
        {head + QStringLiteral("4 0:00.016"), nullptr},
        {head + QStringLiteral("4 0:00.033"), nullptr},
        {head + QStringLiteral("4 To AVA Wo"), nullptr}, // kerning pairs
        {head + QStringLiteral("4 Yo. ffi"), nullptr},
        {head + QString::fromUtf8("\xcd\x84x 4"), nullptr}, // a mark the font puts on the blank
        {head + QString::fromUtf8("4 \xe6\xbc\xa2\xe5\xad\x97 0:01.000"), nullptr},
        {head + QString::fromUtf8("4 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 12"), nullptr},
        {head + QString::fromUtf8("4 \xf0\x9d\x92\x9c 0:02.000"), nullptr}, // from a fallback font
        // Words after the time: the same, new, run into the time, gone, after a mark.
        {head + QStringLiteral("4 0:03.000 | Circuit de la Sarthe | Hypercar 7"), nullptr},
        {head + QStringLiteral("4 0:03.017 | Circuit de la Sarthe | Hypercar 7"), nullptr},
        {head + QStringLiteral("4 1:03.034 | Circuit de la Sarthe | Hypercar 7"), nullptr},
        {head + QStringLiteral("4 1:03.051 | Circuit de la Sarthe | Hypercar 8"), nullptr},
        {head + QStringLiteral("4 1:03.068 | Circuit de la Sarthe | Hypercar 8"), nullptr},
        {head + QStringLiteral("4 1:03.085| Circuit de la Sarthe | Hypercar 8"), nullptr},
        {head + QStringLiteral("4 1 | Circuit de la Sarthe | Hypercar 8"), nullptr},
        {head + QString::fromUtf8("4 0:04.000 \xcd\x84 Circuit de la Sarthe"), nullptr},
        {head + QString::fromUtf8("4 0:04.017 \xcd\x84 Circuit de la Sarthe"), nullptr},
        // Blanks before another script, and marks after a blank, while the words before stay.
        {QStringLiteral("Status line one two 3"), nullptr},
        {QStringLiteral("Status line one two  3"), nullptr},
        {QString::fromUtf8("Status line one two  \xe0\xa5\x80" "ab"), nullptr},
        {head + QStringLiteral("4 0:04.051"), nullptr},
        {head + QString::fromUtf8("\xcc\x81 0:04.051"), nullptr},
        {head + QString::fromUtf8("\xcc\x81\xcc\xa3x 0:04.051"), nullptr},
        {head + QString::fromUtf8(" \xcc\x81x 0:04.051"), nullptr},
        // Marks that hang out of the first words' box, beyond the margins.
        {QString::fromUtf8("\xcc\x81\xcd\x84\xcc\x81 | Waiting | Lap 4 0:04.068"), nullptr},
        {QString::fromUtf8("\xcc\x81\xcd\x84\xcc\x81 | Waiting | Lap 4 0:04.085"), nullptr},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.017"), nullptr},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.025"), nullptr},
        // Beneath the label: its host's background where it fills none, else its own.
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.034"),
         [](QLabel& label) {
             setColor(*label.parentWidget(), label.parentWidget()->backgroundRole(), QColor(90, 20, 20));
         }},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.036"),
         [](QLabel& label) { setColor(label, label.backgroundRole(), QColor(20, 40, 60)); }},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.038"),
         [](QLabel& label) { setColor(label, label.foregroundRole(), QColor(230, 230, 120)); }},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.051"),
         [](QLabel& label) { label.resize(120, label.height()); }},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.068"),
         [](QLabel& label) { label.resize(700, label.height()); }},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.085"),
         [](QLabel& label) { label.setAlignment(Qt::AlignRight | Qt::AlignBottom); }},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.102"),
         [](QLabel& label) {
             label.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
             QFont font = label.font();
             font.setBold(true);
             label.setFont(font);
         }},
        {QStringLiteral("Waiting for data | 400 Hz | Profile: GT3 | Lap 4 0:02.119"), nullptr},
    };
    const LabelLook looks[] = {
        {"plain background", [](QLabel& label) { label.setAutoFillBackground(true); }},
        {"margins",
         [](QLabel& label) {
             label.setAutoFillBackground(true);
             label.setContentsMargins(3, 2, 5, 1);
         }},
        {"lower than its font",
         [](QLabel& label) {
             label.setAutoFillBackground(true);
             label.setContentsMargins(0, 4, 0, 4);
             label.setFixedHeight(14);
         }},
        {"no background", [](QLabel&) {}},
        {"style sheet background",
         [](QLabel& label) {
             label.setAutoFillBackground(true);
             label.setStyleSheet(QStringLiteral(
                 "QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 red, stop:1 blue); }"));
         }},
    };
    const LeftToRightAfterwards restoreDirection;
    for (const auto& [direction, pixelRatio] :
         {std::pair(Qt::LeftToRight, 1), std::pair(Qt::RightToLeft, 1), std::pair(Qt::LeftToRight, 2)}) {
        QApplication::setLayoutDirection(direction);
        for (const LabelLook& look : looks) {
            QWidget labelHost;
            QWidget referenceHost;
            auto* label = new ElidedLabel(&labelHost);
            auto* reference = new StyleDrawnLabel;
            reference->setParent(&referenceHost);
            for (QLabel* each : {static_cast<QLabel*>(label), static_cast<QLabel*>(reference)}) {
                // A role of the host's own, which the label does not paint with.
                each->parentWidget()->setBackgroundRole(QPalette::Dark);
                each->parentWidget()->setAutoFillBackground(true);
                each->setBackgroundRole(QPalette::Window);
                each->parentWidget()->resize(720, 30);
                each->setTextFormat(Qt::PlainText);
                each->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                each->setGeometry(5, 5, 700, 20);
                look.apply(*each);
            }
            int step = 0;
            for (const auto& [text, change] : steps) {
                for (QLabel* each : {static_cast<QLabel*>(label), static_cast<QLabel*>(reference)}) {
                    if (change)
                        change(*each);
                    each->setText(text);
                }
                const QImage expected = widgettest::renderToImage(referenceHost, pixelRatio);
                for (const char* paint : {"first", "again"}) {
                    ASSERT_EQ(widgettest::renderToImage(labelHost, pixelRatio), expected)
                        << look.name << ", step " << step << " painted " << paint << " at pixel ratio " << pixelRatio
                        << (direction == Qt::RightToLeft ? ", right to left" : "");
                }
                ++step;
            }
        }
    }
}

} // namespace

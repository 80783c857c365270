#include "ui/widgets/elided_label.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHelpEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr int kLiteralTooltipMode = 1;

QString singleLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Alignments a whole line is placed with here exactly as QPainter::drawText places it.
constexpr int kWholeLineAlignments = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignAbsolute
                                   | Qt::AlignTop | Qt::AlignBottom | Qt::AlignVCenter;

// The width QPainter::drawText gives a line it must not wrap.
constexpr qreal kUnwrappedLineWidth = 0x01000000;

// Separates the length variants of a text, which QPainter::drawText and elidedText choose among.
constexpr QChar kLengthVariantSeparator(0x9c);

// The fewest characters worth keeping laid out apart from the rest of a line.
constexpr qsizetype kShortestPart = 8;

// Whether the words of the line are placed one after the other, each as it would be alone: no
// right-to-left text or direction control, which order runs across words, and no character
// outside the basic plane, whose direction a single code unit does not tell.
bool leftToRightOnly(const QString& line)
{
    for (const QChar c : line) {
        if (c.isSurrogate())
            return false;
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

// A glyph as a line draws it.
struct PlacedGlyph
{
    QRawFont font;
    quint32 index = 0;
    QPointF at;
};

// The glyphs of the layout's line in the order they are drawn, each with its font and place, the
// line moved right by shift.
void appendGlyphs(const QTextLayout& layout, qreal shift, std::vector<PlacedGlyph>& glyphs)
{
    for (const QGlyphRun& run : layout.lineAt(0).glyphRuns()) {
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
            glyphs.push_back({run.rawFont(), indexes[i], positions[i] + QPointF(shift, 0)});
    }
}

// The parts of a line laid out apart, one after the other; an absent part is null.
using LineParts = std::array<const QTextLayout*, 3>;

// Where the glyphs of a line laid out in parts lie, and how far they reach.
struct LineBox
{
    qreal ascent = 0;
    qreal descent = 0;
    qreal width = 0;
    qreal advance = 0;
};

LineBox boxOf(const LineParts& parts)
{
    LineBox box;
    for (const QTextLayout* part : parts) {
        if (part == nullptr)
            continue;
        const QTextLine line = part->lineAt(0);
        box.ascent = std::max(box.ascent, line.ascent());
        box.descent = std::max(box.descent, line.descent());
        box.width = box.advance + line.naturalTextWidth();
        box.advance += line.horizontalAdvance();
    }
    return box;
}

// Whether the parts, each laid after the one before, give every glyph of the whole line its font
// and its very place, and the line its height and widths.
bool laysOutAlike(const QTextLayout& whole, const LineParts& parts)
{
    const QTextLine line = whole.lineAt(0);
    const LineBox box = boxOf(parts);
    if (line.ascent() != box.ascent || line.descent() != box.descent || line.naturalTextWidth() != box.width
        || line.horizontalAdvance() != box.advance)
        return false;
    qreal shift = 0;
    std::vector<PlacedGlyph> partGlyphs;
    for (const QTextLayout* part : parts) {
        if (part == nullptr)
            continue;
        const QTextLine partLine = part->lineAt(0);
        const std::size_t from = partGlyphs.size();
        appendGlyphs(*part, shift, partGlyphs);
        // Each part's glyphs sit on its own baseline; the line's is the lowest of them.
        for (std::size_t i = from; i < partGlyphs.size(); ++i)
            partGlyphs[i].at.ry() += line.ascent() - partLine.ascent();
        shift += partLine.horizontalAdvance();
    }
    std::vector<PlacedGlyph> wholeGlyphs;
    appendGlyphs(whole, 0, wholeGlyphs);
    return std::equal(wholeGlyphs.begin(), wholeGlyphs.end(), partGlyphs.begin(), partGlyphs.end(),
                      [](const PlacedGlyph& a, const PlacedGlyph& b) {
                          return a.index == b.index && a.at.x() == b.at.x() && a.at.y() == b.at.y()
                              && a.font == b.font;
                      });
}

// What the pixels of a head's picture depend on besides the head's text, font and resolution.
struct HeadPictureKey
{
    qreal x = 0;
    qreal y = 0;
    bool clipped = false;
    QRect area;
    QRect widget;
    QImage::Format format = QImage::Format_Invalid;
    qreal scale = 0;
    QRgb background = 0;
    QRgb foreground = 0;
    int hints = 0;
    bool operator==(const HeadPictureKey&) const = default;
};

} // namespace

// A part of a line kept laid out while the text beside it changes.
struct ElidedLabel::KeptPart
{
    QString text; // up to and with a blank, or from after one
    std::unique_ptr<QTextLayout> layout;
    // The head as painted over the label's background (the end is drawn as text): copied from the
    // paint device after it was drawn, so it is exactly what drawing it paints there.
    QImage picture;
    QPoint pictureAt;
    HeadPictureKey pictureKey;
};

ElidedLabel::~ElidedLabel() = default;

ElidedLabel::ElidedLabel(QWidget* parent, int tooltipMode)
    : QLabel(parent)
    , tooltipMode_(tooltipMode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font(), this);
    const QSizeF textSize = metrics.size(Qt::TextSingleLine, singleLine(text()));
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + qCeil(textSize.width()),
            margins.top() + margins.bottom() + qCeil(textSize.height())};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Shrinks to nothing and elides rather than holding its layout open.
    return {0, sizeHint().height()};
}

bool ElidedLabel::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);

    const bool elided = fontMetrics().horizontalAdvance(singleLine(text())) > contentsRect().width();
    QString tip = toolTip();
    if (elided)
        tip = tip.isEmpty() || tip == text() ? text() : text() + QStringLiteral("\n\n") + tip;
    const bool literal = tooltipMode_ == kLiteralTooltipMode && Qt::mightBeRichText(tip);
    if (!elided && !literal)
        return QLabel::event(event);

    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), literal ? Qt::convertFromPlainText(tip, Qt::WhiteSpacePre) : tip, this,
                       QRect(), -1);
    return true;
}

std::unique_ptr<QTextLayout> ElidedLabel::layOutWhole(const QString& line, Qt::LayoutDirection direction) const
{
    // Length variants, tabs (measured to the tab stop but drawn as a blank), and the lines of an
    // underlined or struck-out font that drawText adds after the text, are left to the style.
    const QFont& shownFont = font();
    if (line.isEmpty() || line.contains(kLengthVariantSeparator) || line.contains(QLatin1Char('\t'))
        || shownFont.underline() || shownFont.strikeOut() || shownFont.overline())
        return nullptr;
    // drawText shows a carriage return on one line as a blank.
    QString plain = line;
    plain.replace(QLatin1Char('\r'), QLatin1Char(' '));

    auto layout = std::make_unique<QTextLayout>(plain, shownFont, this);
    QTextOption option;
    option.setTextDirection(direction);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    // Keeps the shaped glyphs for drawing, which would otherwise shape the text again.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine only = layout->createLine();
    only.setLineWidth(kUnwrappedLineWidth);
    only.setPosition(QPointF(0, 0));
    layout->endLayout();
    // A separator that breaks the line is left to the style.
    if (only.textLength() != plain.size())
        return nullptr;
    return layout;
}

bool ElidedLabel::layOutInParts(const QString& line, const QString& lineBefore, Qt::LayoutDirection direction)
{
    middle_.reset();
    // Without right-to-left text, a line of either direction or none is laid out left to right.
    if (direction == Qt::RightToLeft || !leftToRightOnly(line))
        return false;
    if (!head_ || !line.startsWith(head_->text) || line.size() == head_->text.size()) {
        head_.reset();
        end_.reset();
        // The words this line shares with the one before at its start, up to and with a blank.
        const qsizetype most = std::min(line.size(), lineBefore.size());
        qsizetype shared = 0;
        while (shared < most && line[shared] == lineBefore[shared])
            ++shared;
        if (shared < kShortestPart)
            return false;
        const qsizetype headLength = line.lastIndexOf(QLatin1Char(' '), shared - 1) + 1;
        if (headLength < kShortestPart || headLength >= line.size())
            return false;
        head_ = keptPart(line.left(headLength), direction);
        joining_.clear();
        notJoining_.clear();
        if (!head_)
            return false;
    }
    const qsizetype middleStart = head_->text.size();
    // The end follows a blank in every line it is kept for, so the middle meets it as it was proven to.
    const qsizetype endStart = end_ ? line.size() - end_->text.size() : 0;
    if (end_
        && (endStart <= middleStart || line.at(endStart - 1) != QLatin1Char(' ') || !line.endsWith(end_->text))) {
        end_.reset();
        joining_.clear();
        notJoining_.clear();
    }
    if (!end_) {
        // The words it shares with the one before at its end, from after a blank, leaving the middle
        // a character at least.
        const qsizetype most = std::min(line.size() - middleStart - 1, lineBefore.size());
        qsizetype shared = 0;
        while (shared < most && line[line.size() - 1 - shared] == lineBefore[lineBefore.size() - 1 - shared])
            ++shared;
        const qsizetype blank = shared >= kShortestPart ? line.indexOf(QLatin1Char(' '), line.size() - shared) : -1;
        if (blank >= 0 && line.size() - (blank + 1) >= kShortestPart)
            end_ = keptPart(line.mid(blank + 1), direction);
        if (end_) {
            joining_.clear();
            notJoining_.clear();
        }
    }
    // What follows a blank is shaped as alone unless the font joins it to the blank (a kerning pair,
    // a mark): asked once for each character a middle begins with, by laying out the whole line.
    const QChar first = line.at(middleStart);
    if (notJoining_.contains(first))
        return false;
    const qsizetype middleLength = line.size() - middleStart - (end_ ? end_->text.size() : 0);
    std::unique_ptr<QTextLayout> middle = layOutWhole(line.mid(middleStart, middleLength), direction);
    if (!middle)
        return false;
    if (!joining_.contains(first)) {
        whole_ = layOutWhole(line, direction);
        ++wholeLinesLaidOut_;
        const LineParts parts{head_->layout.get(), middle.get(), end_ ? end_->layout.get() : nullptr};
        if (!whole_ || !laysOutAlike(*whole_, parts)) {
            notJoining_ += first;
            return false;
        }
        joining_ += first;
        whole_.reset();
    }
    middle_ = std::move(middle);
    return true;
}

std::unique_ptr<ElidedLabel::KeptPart> ElidedLabel::keptPart(const QString& text, Qt::LayoutDirection direction) const
{
    std::unique_ptr<QTextLayout> layout = layOutWhole(text, direction);
    if (!layout)
        return nullptr;
    auto part = std::make_unique<KeptPart>();
    part->text = text;
    part->layout = std::move(layout);
    return part;
}

LineParts ElidedLabel::shownParts() const
{
    if (!middle_)
        return {whole_.get(), nullptr, nullptr};
    return {head_->layout.get(), middle_.get(), end_ ? end_->layout.get() : nullptr};
}

void ElidedLabel::drawWhole(QPainter& painter, const QRect& area)
{
    // Placed, clipped and coloured as the style's drawText places a label's text.
    const LineBox box = boxOf(shownParts());
    const Qt::Alignment flags = QStyle::visualAlignment(painter.layoutDirection(), alignment());
    const qreal height = box.ascent + box.descent;
    qreal top = 0;
    if (flags & Qt::AlignBottom)
        top = area.height() - height;
    else if (flags & Qt::AlignVCenter)
        top = (area.height() - height) / 2;
    qreal boundsLeft = 0;
    qreal left = 0;
    if (flags & Qt::AlignRight) {
        boundsLeft = area.width() - box.width;
        left = area.width() - box.advance;
    } else if (flags & Qt::AlignHCenter) {
        boundsLeft = (area.width() - box.width) / 2;
        left = (area.width() - box.advance) / 2;
    }
    const QRectF bounds(area.x() + boundsLeft, area.y() + top, box.width, height);
    const bool clipped = !QRectF(area).contains(bounds);
    if (clipped)
        painter.setClipRect(area, Qt::IntersectClip);
    painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
    const QPointF at(area.x() + left, area.y() + top);
    if (!middle_) {
        whole_->lineAt(0).draw(&painter, at);
        return;
    }
    // Each part after the one before, on the line's baseline, in the order the whole line draws them.
    const QTextLine head = head_->layout->lineAt(0);
    const QTextLine middle = middle_->lineAt(0);
    const qreal baseline = at.y() + box.ascent;
    drawHead(painter, QPointF(at.x(), baseline - head.ascent()), clipped, area);
    const qreal middleX = at.x() + head.horizontalAdvance();
    middle.draw(&painter, QPointF(middleX, baseline - middle.ascent()));
    if (end_) {
        const QTextLine end = end_->layout->lineAt(0);
        end.draw(&painter, QPointF(middleX + middle.horizontalAdvance(), baseline - end.ascent()));
    }
}

void ElidedLabel::drawHead(QPainter& painter, QPointF headAt, bool clipped, const QRect& area)
{
    // A picture shows the head only where what lies beneath it is the same on every paint (a
    // background of one opaque colour the label fills itself) and where it lies on whole pixels
    // of a raster image.
    const QBrush background = palette().brush(backgroundRole());
    const QBrush foreground = palette().brush(foregroundRole());
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    const QTransform toDevice = painter.deviceTransform();
    const qreal scale = toDevice.m11();
    const bool pictured = autoFillBackground() && !testAttribute(Qt::WA_StyledBackground)
                       && background.style() == Qt::SolidPattern && background.isOpaque()
                       && foreground.style() == Qt::SolidPattern && painter.opacity() == 1.0
                       && painter.compositionMode() == QPainter::CompositionMode_SourceOver && device != nullptr
                       && device->devType() == QInternal::Image && toDevice.type() <= QTransform::TxScale
                       && toDevice.m22() == scale && scale >= 1 && scale == std::round(scale)
                       && toDevice.dx() == std::round(toDevice.dx()) && toDevice.dy() == std::round(toDevice.dy());
    const QTextLine line = head_->layout->lineAt(0);
    if (!pictured) {
        line.draw(&painter, headAt);
        return;
    }
    const auto* target = static_cast<const QImage*>(device);
    const HeadPictureKey key{headAt.x(),
                             headAt.y(),
                             clipped,
                             area,
                             rect(),
                             target->format(),
                             scale,
                             background.color().rgba(),
                             foreground.color().rgba(),
                             static_cast<int>(painter.renderHints())};
    KeptPart& head = *head_;
    if (!head.picture.isNull() && head.pictureKey == key) {
        painter.drawImage(head.pictureAt, head.picture);
        return;
    }
    line.draw(&painter, headAt);
    // Keeps what that painted, the glyphs' reach and a margin for their antialiasing, where this
    // paint covered all of it.
    QRectF ink;
    for (const QGlyphRun& run : line.glyphRuns())
        ink |= run.boundingRect();
    const QRect place = ink.translated(headAt).toAlignedRect().adjusted(-2, -2, 2, 2) & rect();
    const QRect onDevice = toDevice.mapRect(place);
    const QRegion painted = engine->systemClip();
    if (place.isEmpty() || !target->rect().contains(onDevice)
        || (!painted.isEmpty() && !(QRegion(onDevice) - painted).isEmpty()))
        return;
    head.picture = target->copy(onDevice);
    head.picture.setDevicePixelRatio(scale);
    head.pictureAt = place.topLeft();
    head.pictureKey = key;
    ++headPicturesTaken_;
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString current = text();
    // The metrics also follow the screen's resolution, which a move to another screen changes.
    const int dpi = logicalDpiY();
    // drawText lays text out in the painter's direction, which is the application's, not the label's.
    const Qt::LayoutDirection direction = painter.layoutDirection();
    const bool sameFrame = area.width() == shownWidth_ && dpi == shownDpi_ && font() == shownFont_
                        && direction == shownDirection_;
    if (!sameFrame) {
        // The width per character holds at any width.
        if (dpi != shownDpi_ || font() != shownFont_ || direction != shownDirection_)
            advancePerChar_ = 0;
        shownFont_ = font();
        shownWidth_ = area.width();
        shownDpi_ = dpi;
        shownDirection_ = direction;
        head_.reset();
        end_.reset();
    }
    const QString before = shownFrom_;
    if (!sameFrame || current != shownFrom_) {
        shownFrom_ = current;
        wholeTried_ = false;
        whole_.reset();
        middle_.reset();
        elidedMade_ = false;
    }
    // Disabled text may be etched or dithered by the style, so the style draws it.
    const bool wholeDrawable = isEnabled() && (static_cast<int>(alignment()) & ~kWholeLineAlignments) == 0;
    bool guessedCut = false;
    if (wholeDrawable && !wholeTried_) {
        wholeTried_ = true;
        // A text that looks too wide by the last line's width per character is elided at once
        // rather than laid out first to find that out. A wrong guess costs time, never pixels.
        const qreal perChar = advancePerChar_ != 0 ? advancePerChar_ : fontMetrics().averageCharWidth();
        guessedCut = perChar * static_cast<qreal>(current.size()) > area.width();
        if (!guessedCut) {
            const QString line = singleLine(current);
            if (!layOutInParts(line, singleLine(before), direction) && !whole_) {
                whole_ = layOutWhole(line, direction);
                ++wholeLinesLaidOut_;
            }
            if (whole_ || middle_) {
                const LineBox box = boxOf(shownParts());
                const qreal natural = std::max(box.width, box.advance);
                advancePerChar_ = natural / static_cast<qreal>(current.size());
                if (natural > area.width()) {
                    whole_.reset();
                    middle_.reset();
                }
            }
        }
    }
    if (wholeDrawable && (whole_ || middle_)) {
        drawWhole(painter, area);
        return;
    }
    if (!elidedMade_) {
        elidedMade_ = true;
        const QString line = singleLine(current);
        elided_ = fontMetrics().elidedText(line, Qt::ElideRight, area.width());
        // Guessed cut but whole: the next text is laid out, to learn its width per character.
        if (guessedCut && elided_ == line)
            advancePerChar_ = -1;
    }
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), elided_,
                          foregroundRole());
}

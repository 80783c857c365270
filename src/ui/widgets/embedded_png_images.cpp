/*
 * Serves the images of a document from a table keyed by character position. registerEmbeddedImages
 * fills the table; intrinsicSize then gives the layout a size and drawObject paints into the
 * resulting rectangle, both looking the image up through findImage. Since edits shift positions, a
 * key alone proves nothing: findImage also compares names, and pruneStaleImages drops entries that
 * no longer match the document.
 */
#include "ui/widgets/embedded_png_images.h"

#include "ui/widgets/png_data_url.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantorel::widgets {

namespace {

// The image's scale from a width or height the text asks for; none when it asks for none.
std::optional<double> requestedFactor(const QTextFormat& format, int property, double natural)
{
    // A requested width of 100 for an image 200 wide gives 0.5. Negative, non-finite or
    // non-numeric values count as no request, while 0 is a valid one and gives 0. natural must not
    // be 0.
    if (!format.hasProperty(property))
        return std::nullopt;
    bool ok = false;
    const double requested = format.property(property).toDouble(&ok);
    if (!ok || !std::isfinite(requested) || requested < 0.0)
        return std::nullopt;
    return requested / natural;
}

// Device pixels for a logical length: never more than the image has, never below one.
int targetPixels(double logical, double ratio, int natural)
{
    double pixels = logical * ratio;
    // The negated comparison also catches NaN, which would pass a plain greater-than test. With
    // 100 logical at ratio 1.5 and 120 natural pixels, 150 is cut to 120.
    if (!(pixels <= natural))
        pixels = natural;
    if (pixels < 1.0)
        pixels = 1.0;
    return static_cast<int>(std::lround(pixels));
}

} // namespace

EmbeddedPngImages::EmbeddedPngImages(QTextBrowser* browser, QObject* parent)
    : QObject(parent), browser_(browser), repaintTimer_(this)
{
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(kRepaintDelayMs);
}

// The pointer leads into the hash, so inserting or erasing entries can invalidate it; use it
// before the table changes.
EmbeddedImage* EmbeddedPngImages::findImage(int position, const QTextImageFormat& format)
{
    const auto found = images_.find(position);
    if (found == images_.end() || found->name != format.name())
        return nullptr;
    return &*found;
}

QSizeF EmbeddedPngImages::intrinsicSize(QTextDocument* document, int position, const QTextFormat& format)
{
    const EmbeddedImage* entry = findImage(position, format.toImageFormat());
    if (entry == nullptr)
        return QSizeF(0.0, 0.0);
    const double w = entry->image.width();
    const double h = entry->image.height();

    const std::optional<double> widthFactor = requestedFactor(format, QTextFormat::ImageWidth, w);
    const std::optional<double> heightFactor = requestedFactor(format, QTextFormat::ImageHeight, h);
    // One factor serves both sides, which keeps the proportions: a 400 by 200 image asked to be
    // 100 wide and 150 high gets min(1, 0.25, 0.75) = 0.25, so 100 by 50. The leading 1.0 stops a
    // larger request from enlarging it.
    double s = std::min({1.0, widthFactor.value_or(1.0), heightFactor.value_or(1.0)});
    // Left to itself an image shows one of its pixels per device pixel.
    if (!widthFactor && !heightFactor)
        s /= std::max(1.0, browser_->devicePixelRatioF());
    // A negative text width means the document has no set width, so there is nothing to fit into.
    if (document->textWidth() >= 0.0)
        s = std::min(s, availableImageWidth(document, position, tableBorders_) / w);
    return QSizeF(s * w, s * h);
}

void EmbeddedPngImages::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                                   const QTextFormat& format)
{
    Q_UNUSED(document);
    EmbeddedImage* entry = findImage(position, format.toImageFormat());
    if (entry == nullptr || rect.isEmpty())
        return;

    // The ratio comes from the device being painted on, which need not be the browser's own
    // screen.
    const double ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize target(targetPixels(rect.width(), ratio, entry->image.width()),
                       targetPixels(rect.height(), ratio, entry->image.height()));

    const QImage* chosen = nullptr;
    // The old copy must cover the target on both sides, so it is only ever shrunk: a 300 by 150
    // copy serves a 280 by 140 target, but 320 by 160 falls through to the branches below.
    if (repaintTimer_.isActive() && entry->scaledSize.isValid() && entry->scaledSize.width() >= target.width() &&
        entry->scaledSize.height() >= target.height()) {
        // Mid-resize: the painter shrinks the last copy; the exact one follows the repaint timer.
        chosen = &entry->scaled;
    } else if (target == entry->image.size()) {
        // At full size the original is drawn directly, so the scaled copy is released and its size
        // made invalid to keep the first branch from choosing it.
        entry->scaled = QImage();
        entry->scaledSize = QSize();
        chosen = &entry->image;
    } else if (target == entry->scaledSize) {
        chosen = &entry->scaled;
    } else {
        entry->scaledSize = target;
        // The target was rounded and clamped per side, so the copy must take exactly that size; it
        // is what the next paint compares with scaledSize to skip rescaling.
        entry->scaled = entry->image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ++smoothScaleCount_;
        chosen = &entry->scaled;
    }

    if (chosen->isNull())
        return;
    painter->save();
    // The hint is set between save and restore, so it does not carry over to whatever the painter
    // draws next.
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(rect, *chosen);
    painter->restore();
}

void registerEmbeddedImages(EmbeddedPngImages& images, QTextDocument* document)
{
    qint64 budget = kEmbeddedImagePixelBudget;
    for (QTextBlock block = document->begin(); block.isValid() && budget != 0; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd() && budget != 0; ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!fragment.isValid() || !format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            const int end = fragment.position() + fragment.length();
            // Neighbouring image characters with the same format can share one fragment: position
            // 10 and length 3 fill keys 10, 11 and 12. A failed decode ends the fragment, since
            // its remaining characters carry the same name.
            for (int position = fragment.position(); position < end && budget != 0; ++position) {
                QImage image = decodePngDataUrl(name, budget);
                if (image.isNull())
                    break;
                images.images().insert(position, EmbeddedImage{name, std::move(image), QSize(), QImage()});
            }
        }
    }
}

int pruneStaleImages(EmbeddedImageTable& images, int limit, QTextDocument* document)
{
    int removed = 0;
    for (auto it = images.begin(); it != images.end();) {
        const int position = it.key();
        bool keep = position >= 0 && position < limit &&
                    document->characterAt(position) == QChar::ObjectReplacementCharacter;
        if (keep) {
            QTextCursor cursor(document);
            // A cursor reports the format of the character before it, so it has to stand one past
            // the image character.
            cursor.setPosition(position + 1);
            const QTextCharFormat format = cursor.charFormat();
            keep = format.isImageFormat() && format.toImageFormat().name() == it->name;
        }
        if (keep) {
            ++it;
        } else {
            // erase returns the next entry, so the iterator must not be advanced again here.
            it = images.erase(it);
            ++removed;
        }
    }
    return removed;
}

} // namespace vantorel::widgets

#pragma once

// The image handler of the self-contained text browser's document: it sizes and draws every
// image character of the document from the PNG images decoded out of the text's own data URLs,
// and nothing else. Images are never enlarged, fit the width the layout offers at their place,
// and are rescaled smoothly for the screen; while the window is being resized a larger scaled
// copy is reused and the exact rescale waits for the repaint timer. Private to the widgets code;
// GUI thread only.

#include "ui/widgets/image_width_layout.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTextObjectInterface>
#include <QTimer>

class QTextBrowser;
class QTextDocument;
class QTextImageFormat;

namespace vantorel::widgets {

struct EmbeddedImage
{
    // The image name of the text format: the whole data URL.
    QString name;
    QImage image;
    // Invalid while there is no scaled copy.
    QSize scaledSize;
    QImage scaled;
};

using EmbeddedImageTable = QHash<int, EmbeddedImage>;

class EmbeddedPngImages : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int kRepaintDelayMs = 120;

    // browser owns the document this object serves; it is consulted, not owned.
    EmbeddedPngImages(QTextBrowser* browser, QObject* parent);

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;

    // The image at position when it was stored under the format's name; null otherwise.
    EmbeddedImage* findImage(int position, const QTextImageFormat& format);

    QTextBrowser* browser() const { return browser_; }
    // Decoded images by the document position of their image character.
    EmbeddedImageTable& images() { return images_; }
    TableBorderCache& tableBorders() { return tableBorders_; }
    QTimer& repaintTimer() { return repaintTimer_; }
    // Smooth rescales made so far, for tests and benchmarks.
    int smoothScaleCount() const { return smoothScaleCount_; }

private:
    QTextBrowser* browser_;
    EmbeddedImageTable images_;
    TableBorderCache tableBorders_;
    QTimer repaintTimer_;
    int smoothScaleCount_ = 0;
};

// Decodes the data-URL images of document into images' table, one decode per image character,
// all within one pixel budget.
void registerEmbeddedImages(EmbeddedPngImages& images, QTextDocument* document);

// Drops the entries whose key is not below limit or no longer holds an image character of the
// same name. Returns how many were removed.
int pruneStaleImages(EmbeddedImageTable& images, int limit, QTextDocument* document);

} // namespace vantorel::widgets

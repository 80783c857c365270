/*
 * Ties a text document to the object that sizes and draws its embedded images, and answers
 * resource requests with nothing. Edits prune the image records, the repaint timer refreshes the
 * viewport, and the image handler is registered again with each new layout.
 */
#include "ui/widgets/self_contained_text_document.h"

#include "ui/widgets/embedded_png_images.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBrowser>

namespace vantorel::widgets {

SelfContainedTextDocument::SelfContainedTextDocument(QTextBrowser* browser)
    : QTextDocument(browser), images_(new EmbeddedPngImages(browser, this))
{
    // Positions move on every edit: an image whose character moved or went is dropped, and the
    // table geometry is read afresh.
    connect(this, &QTextDocument::contentsChange, images_, [this] {
        // Cleared even when there are no images, since table geometry goes stale with any edit.
        images_->tableBorders().clear();
        if (images_->images().isEmpty())
            return;
        pruneStaleImages(images_->images(), characterCount() - 1, this);
        if (images_->images().isEmpty())
            images_->repaintTimer().stop();
    });
    connect(&images_->repaintTimer(), &QTimer::timeout, images_, [this] {
        QTextBrowser* view = images_->browser();
        // The browser may show another document by now, which needs no repaint on this one's
        // behalf.
        if (!images_->images().isEmpty() && view->document() == this)
            view->viewport()->update();
    });

    setResourceProvider([](const QUrl&) { return QVariant(); });

    connect(this, &QTextDocument::documentLayoutChanged, images_,
            [this] { documentLayout()->registerHandler(QTextFormat::ImageObject, images_); });
    // The signal above reports later layouts; the one that exists already needs its handler now.
    documentLayout()->registerHandler(QTextFormat::ImageObject, images_);
}

QVariant SelfContainedTextDocument::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    return {};
}

} // namespace vantorel::widgets

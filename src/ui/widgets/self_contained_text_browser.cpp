/*
 * Shows a document that carries its own images and refuses every resource request. A load clears
 * the previous images, fills the document, lets the caller adjust it, registers the images and
 * only then allows a layout. Each step asks selfContainedDocument again, because other code may
 * have replaced or deleted the document. Changes of pixel ratio or width are passed on as a new
 * layout or a delayed repaint.
 */
#include "ui/widgets/self_contained_text_browser.h"

#include "ui/widgets/device_pixel_ratio_change.h"
#include "ui/widgets/embedded_png_images.h"
#include "ui/widgets/self_contained_text_document.h"

#include <QResizeEvent>
#include <QTextCursor>

namespace vantorel::widgets {

SelfContainedTextBrowser::SelfContainedTextBrowser(QWidget* parent)
    : QTextBrowser(parent), document_(new SelfContainedTextDocument(this))
{
    setDocument(document_);
}

SelfContainedTextDocument* SelfContainedTextBrowser::selfContainedDocument() const
{
    if (document_ == nullptr || document() != document_)
        return nullptr;
    return document_;
}

void SelfContainedTextBrowser::setSelfContainedHtml(const QString& html, const PrepareDocument& prepare)
{
    SelfContainedTextDocument* doc = selfContainedDocument();
    if (doc == nullptr)
        return;
    // Decoding and registering the images happens once, before the first layout.
    doc->setLayoutEnabled(false);
    clearEmbeddedImages();
    doc->setHtml(html);
    // prepare is the caller's code and may replace or delete the document, so the pointer is
    // looked up again after it. Images are registered later because its edits can move their
    // positions.
    if (SelfContainedTextDocument* current = selfContainedDocument(); current != nullptr && prepare)
        prepare(*current);
    if (document_ == nullptr)
        return;
    if (SelfContainedTextDocument* current = selfContainedDocument())
        registerEmbeddedImages(*current->embeddedImages(), current);
    // Done through document_ itself, so the layout comes back on even if the browser shows another
    // document by now.
    document_->setLayoutEnabled(true);
    resetViewAfterLoad();
}

void SelfContainedTextBrowser::setSelfContainedPlainText(const QString& text)
{
    SelfContainedTextDocument* doc = selfContainedDocument();
    if (doc == nullptr)
        return;
    clearEmbeddedImages();
    doc->setPlainText(text);
    resetViewAfterLoad();
}

QVariant SelfContainedTextBrowser::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    return {};
}

bool SelfContainedTextBrowser::event(QEvent* event)
{
    const bool result = QTextBrowser::event(event);
    if (event->type() == kDevicePixelRatioChangeEvent) {
        // Intrinsic sizes depend on the ratio: lay every image out again.
        if (SelfContainedTextDocument* doc = selfContainedDocument())
            doc->markContentsDirty(0, doc->characterCount());
    }
    return result;
}

void SelfContainedTextBrowser::resizeEvent(QResizeEvent* event)
{
    // The first resize has no valid old size, and a change of height alone does not alter the
    // width offered to images. Starting a running timer restarts it, so a steady drag postpones
    // the repaint.
    if (event->oldSize().isValid() && event->oldSize().width() != event->size().width()) {
        SelfContainedTextDocument* doc = selfContainedDocument();
        if (doc != nullptr && !doc->embeddedImages()->images().isEmpty())
            doc->embeddedImages()->repaintTimer().start();
    }
    QTextBrowser::resizeEvent(event);
}

void SelfContainedTextBrowser::clearEmbeddedImages()
{
    if (document_ == nullptr)
        return;
    EmbeddedPngImages* images = document_->embeddedImages();
    images->repaintTimer().stop();
    images->images().clear();
    images->tableBorders().clear();
}

void SelfContainedTextBrowser::resetViewAfterLoad()
{
    if (document_ == nullptr)
        return;
    // Loading counts as an edit, so the modified flag is cleared. The new cursor stands at the
    // start of the document and drops any old selection.
    document_->setModified(false);
    if (SelfContainedTextDocument* doc = selfContainedDocument())
        setTextCursor(QTextCursor(doc));
}

} // namespace vantorel::widgets

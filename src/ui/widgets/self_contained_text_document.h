#pragma once

// The document of the self-contained text browser: it loads no resource of any kind, and its
// image characters are sized and drawn only by its EmbeddedPngImages. GUI thread only.

#include <QTextDocument>

class QTextBrowser;

namespace vantorel::widgets {

class EmbeddedPngImages;

class SelfContainedTextDocument : public QTextDocument
{
    Q_OBJECT

public:
    // browser becomes the parent.
    explicit SelfContainedTextDocument(QTextBrowser* browser);

    EmbeddedPngImages* embeddedImages() const { return images_; }

    QVariant loadResource(int type, const QUrl& name) override;

private:
    EmbeddedPngImages* images_;
};

} // namespace vantorel::widgets

#pragma once

// A rich-text view for text that comes from outside the program, such as release notes. It never
// loads anything: every resource request (images, style sheets, linked documents, local files,
// network addresses) yields nothing. The only images it shows are PNG images embedded in the text
// as "data:image/png;base64," URLs, checked strictly, decoded once per load within a pixel
// budget, and fitted to the width the layout offers. GUI thread only.

#include <QPointer>
#include <QTextBrowser>

#include <functional>

namespace vantorel::widgets {

class SelfContainedTextDocument;

class SelfContainedTextBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    // Adjusts a freshly loaded document before its images are registered.
    using PrepareDocument = std::function<void(QTextDocument&)>;

    explicit SelfContainedTextBrowser(QWidget* parent = nullptr);

    // Both leave a browser whose document was replaced by other code untouched.
    void setSelfContainedHtml(const QString& html, const PrepareDocument& prepare = {});
    void setSelfContainedPlainText(const QString& text);

    // The browser's own document while it is still the one shown; null otherwise.
    SelfContainedTextDocument* selfContainedDocument() const;

    QVariant loadResource(int type, const QUrl& name) override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void clearEmbeddedImages();
    void resetViewAfterLoad();

    QPointer<SelfContainedTextDocument> document_;
};

} // namespace vantorel::widgets

/*
 * Tests that a text browser shows PNG images embedded in its text as data URLs and fetches nothing
 * from files, resources or the network. BrowserFixture loads text into a shown browser, and
 * imageCharacters then finds the image characters in the resulting document. Their positions and
 * formats go to the image handler registered with the document's layout, whose answer is checked
 * against the laid-out line, the painted pixels and the handler's own table of images. Positions
 * are snapshots, so they have to be collected after the load and again after an edit that moves
 * the text. Decode and scale counters are mostly compared before and after a step.
 */
#include "ui/widgets/self_contained_text_browser.h"

#include "png_fixture.h"
#include "ui/widgets/device_pixel_ratio_change.h"
#include "ui/widgets/embedded_png_images.h"
#include "ui/widgets/png_data_url.h"
#include "ui/widgets/self_contained_text_document.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::widgets;
using pngfixture::Chunk;

// Position and format together are what a text object handler needs to answer for one image. Both
// are copies, so text inserted before the image leaves the position stale.
struct ImageCharacter
{
    // Counted from the start of the document, not of the block.
    int position;
    QTextImageFormat format;
};

// Visits the blocks in document order, those inside table cells included, so the result has the
// order of the images in the text.
QList<ImageCharacter> imageCharacters(QTextDocument* document)
{
    QList<ImageCharacter> out;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat()) {
                // Neighbouring images with equal formats share one fragment. A fragment of length
                // 2 at position 5 therefore yields two entries, at 5 and 6.
                for (int i = 0; i < fragment.length(); ++i)
                    out.append({fragment.position() + i, fragment.charFormat().toImageFormat()});
            }
        }
    }
    return out;
}

// A shown browser inside a window, so that resizing it sends its resize events at once.
struct BrowserFixture
{
    QWidget window;
    // Owned by the window, which is declared first so that it exists when the browser is created
    // as its child.
    SelfContainedTextBrowser* browser = new SelfContainedTextBrowser(&window);

    // The browser gets its geometry by hand instead of from a layout, so a test can resize it
    // without touching the window. The defaults give a 300 x 240 browser in a 340 x 280 window.
    explicit BrowserFixture(int width = 300, int height = 240)
    {
        window.resize(width + 40, height + 40);
        browser->setGeometry(0, 0, width, height);
        window.show();
    }

    // Usable only while the browser holds its own document: selfContainedDocument() returns null
    // once another document has been set.
    EmbeddedPngImages& images() { return *browser->selfContainedDocument()->embeddedImages(); }
    QTextDocument* document() { return browser->document(); }

    void load(const QString& html) { browser->setSelfContainedHtml(html); }

    // Intrinsic size of the image character as the document's layout asks for it.
    QSizeF sizeOf(const ImageCharacter& image)
    {
        // Asks whichever handler the layout has registered for images, so the test sees the size
        // the layout works with.
        QTextObjectInterface* handler = document()->documentLayout()->handlerForObject(QTextFormat::ImageObject);
        return handler->intrinsicSize(document(), image.position, image.format);
    }

    // Width that the laid-out line holding the image gives it (the block holds only the image).
    qreal laidOutWidth(const ImageCharacter& image)
    {
        // Asking for the size makes the layout finish first, because Qt lays out lazily and the
        // line read below could otherwise be absent or out of date.
        document()->documentLayout()->documentSize();
        const QTextBlock block = document()->findBlock(image.position);
        // A block without lines gives -1, which keeps "not laid out" apart from the width 0 of a
        // refused image.
        return block.layout()->lineCount() > 0 ? block.layout()->lineAt(0).naturalTextWidth() : -1.0;
    }

    // Draws the document alone, without the widget's background, so on the transparent canvas each
    // visible pixel comes from the content.
    QImage paint()
    {
        QImage canvas(browser->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        document()->drawContents(&painter);
        return canvas;
    }
};

// Compares alpha instead of colour, so an image of any opaque colour counts. It stops at the first
// hit.
bool paintsAnything(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

struct UrlCase
{
    const char* name;
    QString source;
    bool shown;
};

// Checks each source twice, first with the decoder alone and then through a loaded browser, and
// both must agree with the expected result. Sources expected to show must be 10 x 10 images, since
// the laid-out width is compared with 10 divided by the pixel ratio. A failed ASSERT leaves this
// function, so the cases after it are skipped.
void expectShown(const std::vector<UrlCase>& cases)
{
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the full budget, so its result does not depend on the cases before
        // it.
        qint64 budget = kEmbeddedImagePixelBudget;
        EXPECT_EQ(!decodePngDataUrl(c.source, budget).isNull(), c.shown);

        BrowserFixture f;
        f.load(QStringLiteral("<p>%1</p>").arg(pngfixture::imgTag(c.source)));
        const QList<ImageCharacter> images = imageCharacters(f.document());
        // A refused image still leaves its character in the document. That is why one is expected
        // in both outcomes and why the refused width below is 0 and not -1.
        ASSERT_EQ(images.size(), 1);
        EXPECT_EQ(f.images().images().size(), c.shown ? 1 : 0);
        EXPECT_EQ(f.laidOutWidth(images[0]), c.shown ? 10.0 / f.browser->devicePixelRatioF() : 0.0);
        EXPECT_EQ(paintsAnything(f.paint()), c.shown);
    }
}

// Each refused source differs from the valid URL in one respect. The valid case comes first and
// shows that the file itself is good.
TEST(SelfContainedTextBrowser, ShowsDataUrlsOnlyInTheirCanonicalForm)
{
    // A file whose Base64 text has padding and a character outside the URL alphabet.
    QByteArray file;
    // The compressed bytes vary with the colour, so shades are tried until one fits. A size that
    // is no multiple of 3 forces padding: 100 bytes leave a remainder of 1 and end in two '='
    // signs. Both encodings pad alike, so their texts differ only if a '+' or '/' occurs.
    for (int green = 0; green < 256 && file.isEmpty(); ++green) {
        const QByteArray candidate = pngfixture::png(10, 10, QColor(255, green, 0));
        if (candidate.size() % 3 != 0 && candidate.toBase64() != candidate.toBase64(QByteArray::Base64UrlEncoding))
            file = candidate;
    }
    // Without such a file, the unpadded or the URL-alphabet variant would equal the valid URL and
    // its case would test nothing.
    ASSERT_FALSE(file.isEmpty());
    const QString url = pngfixture::dataUrl(file);
    const QString base64 = QString::fromLatin1(file.toBase64());
    const QString urlAlphabet = QString::fromLatin1(file.toBase64(QByteArray::Base64UrlEncoding));
    const qsizetype middle = base64.size() / 2;

    QString lineBreak = url;
    // The prefix "data:image/png;base64," is 22 characters long, so the break lands in the middle
    // of the Base64 text.
    lineBreak.insert(22 + middle, QStringLiteral("\r\n"));
    QString spaces = url;
    spaces.insert(22 + middle, QStringLiteral("  "));
    QString unpadded = url;
    while (unpadded.endsWith('='))
        unpadded.chop(1);

    expectShown({
        {"valid 10 x 10", url, true},
        {"line break in the Base64 text", lineBreak, false},
        {"spaces in the Base64 text", spaces, false},
        {"missing padding", unpadded, false},
        {"URL alphabet", QStringLiteral("data:image/png;base64,") + urlAlphabet, false},
        {"image/jpeg", pngfixture::dataUrl(file, QStringLiteral("data:image/jpeg;base64,")), false},
        {"upper-case scheme", pngfixture::dataUrl(file, QStringLiteral("DATA:image/png;base64,")), false},
        {"empty payload", QStringLiteral("data:image/png;base64,"), false},
    });
}

TEST(SelfContainedTextBrowser, ShowsOnlyPngFilesWithASoundChunkStructure)
{
    const QByteArray file = pngfixture::png(10, 10);
    const QList<Chunk> chunks = pngfixture::chunks(file);
    ASSERT_EQ(chunks.first().type, "IHDR");
    ASSERT_EQ(chunks.last().type, "IEND");
    // Taking the file apart and putting it together must give the same bytes. Otherwise a refusal
    // below could come from the helper and not from the altered chunk.
    ASSERT_EQ(pngfixture::assemble(chunks), file);

    QList<Chunk> withMetadata = chunks;
    // The lengths are passed explicitly because the data contains zero bytes, at which a plain C
    // string would end: 7 letters and 2 zeros make 9. The chunk goes directly after IHDR, and the
    // text chunk below goes just before IEND.
    withMetadata.insert(1, {"iCCP", QByteArray("profile\0\0", 9) + QByteArray(40, 'x')});
    withMetadata.insert(withMetadata.size() - 1, {"tEXt", QByteArray("Comment\0hello", 13)});
    const QByteArray metadataFile = pngfixture::assemble(withMetadata);
    // Both chunks go before the decoder sees the file; nothing else changes.
    EXPECT_EQ(sanitizePng(metadataFile), file);

    QList<Chunk> secondHeader = chunks;
    secondHeader.insert(1, chunks.first());
    QList<Chunk> noEnd = chunks;
    noEnd.removeLast();
    QList<Chunk> endWithData = chunks;
    endWithData.last().data = "x";

    // The truncated case drops 14 bytes: the 12 of the empty IEND chunk (length, type and
    // checksum, 4 each) and the last 2 of the chunk before it, which then ends inside its
    // checksum.
    expectShown({
        {"tEXt and iCCP", pngfixture::dataUrl(metadataFile), true},
        {"bytes after IEND", pngfixture::dataUrl(file + "trailing"), false},
        {"second IHDR", pngfixture::dataUrl(pngfixture::assemble(secondHeader)), false},
        {"truncated chunk", pngfixture::dataUrl(file.left(file.size() - 14)), false},
        {"no IEND", pngfixture::dataUrl(pngfixture::assemble(noEnd)), false},
        {"IEND with data", pngfixture::dataUrl(pngfixture::assemble(endWithData)), false},
    });
}

TEST(SelfContainedTextBrowser, ImageSizesNeverGrowAndKeepTheirAspect)
{
    const QString url = pngfixture::dataUrl(pngfixture::png(10, 10));
    struct SizeCase
    {
        const char* attributes;
        QSizeF size;
    };
    // When both attributes are given, the smaller factor applies to both sides. For 8 x 4 the
    // factors are 0.8 and 0.4, so the 10 x 10 image becomes 4 x 4, in whichever order the
    // attributes stand.
    const SizeCase cases[] = {
        {"width=\"20\"", {10, 10}},
        {"width=\"5\"", {5, 5}},
        {"width=\"8\" height=\"4\"", {4, 4}},
        {"height=\"4\" width=\"8\"", {4, 4}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.attributes);
        BrowserFixture f;
        f.load(pngfixture::imgTag(url, QString::fromLatin1(c.attributes)));
        const QList<ImageCharacter> images = imageCharacters(f.document());
        ASSERT_EQ(images.size(), 1);
        EXPECT_EQ(f.sizeOf(images[0]), c.size);
    }

    // An image wider than the page is limited by the page even though its width attribute asks for
    // the full 1000.
    BrowserFixture f(300);
    f.load(QStringLiteral("<p>%1</p>").arg(pngfixture::imgTag(pngfixture::dataUrl(pngfixture::png(1000, 400)),
                                                                QStringLiteral("width=\"1000\""))));
    const QList<ImageCharacter> images = imageCharacters(f.document());
    ASSERT_EQ(images.size(), 1);
    // The margin is taken off on both sides. With a text width of 298 and a margin of 4, for
    // example, 290 remain and the 1000 x 400 image becomes 290 x 116.
    const double available = f.document()->textWidth() - 2 * f.document()->documentMargin();
    // These bounds catch a text width that was never set, which Qt reports as -1 and which would
    // make the comparison below meaningless.
    ASSERT_GT(available, 100.0);
    ASSERT_LT(available, 300.0);
    const QSizeF size = f.sizeOf(images[0]);
    EXPECT_DOUBLE_EQ(size.width(), available);
    EXPECT_DOUBLE_EQ(size.height(), available * 0.4);
}

// Also run with QT_SCALE_FACTOR=2, where one image pixel must cover one device pixel.
TEST(SelfContainedTextBrowserScale, NaturalSizeCoversOneDevicePixelPerImagePixel)
{
    BrowserFixture f;
    // QT_SCALE_FACTOR multiplies the screen's own ratio, so the assertion below also requires a
    // screen whose own ratio is 1.
    const double expectedRatio = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                     ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                     : 1.0;
    ASSERT_EQ(f.browser->devicePixelRatioF(), expectedRatio);
    f.load(pngfixture::imgTag(pngfixture::dataUrl(pngfixture::png(10, 10))));
    const QList<ImageCharacter> images = imageCharacters(f.document());
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(f.sizeOf(images[0]), QSizeF(10 / expectedRatio, 10 / expectedRatio));

    // Drawn into a device of that ratio, the natural image is used as it is, without a rescale.
    QImage canvas(QSize(40, 40) * expectedRatio, QImage::Format_ARGB32_Premultiplied);
    // At ratio 2 the canvas has 80 x 80 pixels for 40 x 40 units. The image's natural size is then
    // 5 x 5 units, which cover exactly its own 10 x 10 pixels.
    canvas.setDevicePixelRatio(expectedRatio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    f.images().drawObject(&painter, QRectF(QPointF(0, 0), f.sizeOf(images[0])), f.document(), images[0].position,
                          images[0].format);
    EXPECT_EQ(f.images().smoothScaleCount(), 0);
    // Shows that the image was really drawn; a scale count of 0 would also result from drawing
    // nothing.
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::red));
}

TEST(SelfContainedTextBrowser, ReachesNoResourceOutsideTheText)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("picture.png");
    {
        // The inner scope closes the file, and so flushes it, before it is read back.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngfixture::png(10, 10));
    }
    // The picture must be readable by ordinary means, here and for the resource below. Otherwise
    // an empty result from the browser would prove nothing.
    ASSERT_FALSE(QImage(path).isNull());
    QDirIterator resources(":", {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(resources.hasNext()) << "no PNG among Qt's resources to point at";
    const QString resource = resources.next();
    ASSERT_FALSE(QImage(resource).isNull());

    const QString sources[] = {
        path,
        QUrl::fromLocalFile(path).toString(),
        resource,
        QStringLiteral("qrc") + resource,
        QStringLiteral("http://127.0.0.1:9/picture.png"),
    };
    BrowserFixture f;
    QString html;
    for (const QString& source : sources)
        html += QStringLiteral("<p>%1</p>").arg(pngfixture::imgTag(source));
    f.load(html);
    // Makes sure the sizes queried below come from the embedded image handler and not from Qt's
    // default one, which would look the names up.
    ASSERT_EQ(f.document()->documentLayout()->handlerForObject(QTextFormat::ImageObject), &f.images());
    const QList<ImageCharacter> images = imageCharacters(f.document());
    ASSERT_EQ(images.size(), int(std::size(sources)));
    for (const ImageCharacter& image : images) {
        SCOPED_TRACE(image.format.name().toStdString());
        EXPECT_EQ(f.sizeOf(image), QSizeF(0, 0));
        EXPECT_EQ(f.laidOutWidth(image), 0.0);
    }
    EXPECT_TRUE(f.images().images().isEmpty());
    EXPECT_FALSE(paintsAnything(f.paint()));

    // Each type and address is tried by four routes: the browser's loader, the document's loader,
    // its resource provider and its general lookup. An answer from a single one would be enough to
    // let outside content in.
    const int types[] = {QTextDocument::HtmlResource, QTextDocument::ImageResource,
                         QTextDocument::StyleSheetResource, QTextDocument::MarkdownResource,
                         QTextDocument::UserResource};
    auto* document = f.browser->selfContainedDocument();
    for (const QString& source : sources) {
        const QUrl url(source);
        for (int type : types) {
            SCOPED_TRACE(type);
            EXPECT_FALSE(f.browser->loadResource(type, url).isValid());
            EXPECT_FALSE(document->loadResource(type, url).isValid());
            EXPECT_FALSE(document->resourceProvider()(url).isValid());
            EXPECT_FALSE(document->resource(type, url).isValid());
        }
    }
}

TEST(SelfContainedTextBrowser, OneLoadDecodesWithinOnePixelBudget)
{
    // This image has 2048 x 2048 = 4,194,304 pixels. The counts below hold only if the budget
    // covers it but not the 100 pixels of a small image as well.
    const QString large = pngfixture::dataUrl(pngfixture::png(2048, 2048, Qt::blue));
    const QString small = pngfixture::dataUrl(pngfixture::png(10, 10));
    BrowserFixture f;

    // The counter runs on across loads, so only the difference belongs to the load in between.
    quint64 before = pngDecodeCount();
    f.load(pngfixture::imgTag(large) + pngfixture::imgTag(small) + pngfixture::imgTag(small));
    EXPECT_EQ(pngDecodeCount() - before, 1u);
    ASSERT_EQ(f.images().images().size(), 1);
    EXPECT_EQ(f.images().images().begin()->image.size(), QSize(2048, 2048));

    // A header that passes but a file that fails to decode keeps its charge.
    QList<Chunk> chunks = pngfixture::chunks(pngfixture::png(2048, 2048, Qt::blue));
    for (Chunk& chunk : chunks)
        if (chunk.type == "IDAT")
            chunk.data.fill('z');
    const QString broken = pngfixture::dataUrl(pngfixture::assemble(chunks));
    before = pngDecodeCount();
    f.load(pngfixture::imgTag(broken) + pngfixture::imgTag(small));
    // The failed attempt counts as a decode, and the small image after it is refused without one
    // because the charge stands.
    EXPECT_EQ(pngDecodeCount() - before, 1u);
    EXPECT_TRUE(f.images().images().isEmpty());

    // Every load starts afresh.
    f.browser->setSelfContainedPlainText(QStringLiteral("plain"));
    EXPECT_TRUE(f.images().images().isEmpty());
    before = pngDecodeCount();
    // In reverse order the small image is decoded first. Its 100 pixels leave too little for the
    // large one, so again there is one decode and one image.
    f.load(pngfixture::imgTag(small) + pngfixture::imgTag(large));
    EXPECT_EQ(pngDecodeCount() - before, 1u);
    EXPECT_EQ(f.images().images().size(), 1);
    before = pngDecodeCount();
    // The large image fits again on its own, so the 100 pixels charged in the load before have not
    // been carried over.
    f.load(pngfixture::imgTag(large));
    EXPECT_EQ(pngDecodeCount() - before, 1u);
    EXPECT_EQ(f.images().images().size(), 1);
}

TEST(SelfContainedTextBrowser, LoadsLeaveTheDocumentUnmodifiedWithTheCursorAtItsStart)
{
    BrowserFixture f;
    const QString small = pngfixture::dataUrl(pngfixture::png(10, 10));
    const std::function<void()> loads[] = {
        [&] { f.load(QStringLiteral("<p>first</p><p>second %1</p>").arg(pngfixture::imgTag(small))); },
        [&] { f.browser->setSelfContainedPlainText(QStringLiteral("first\nsecond")); },
    };
    for (const auto& load : loads) {
        // Text typed at the end makes the document modified and puts the cursor away from the
        // start, so the checks after the load cannot pass by merely finding the state untouched.
        QTextCursor end(f.document());
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("typed"));
        f.browser->setTextCursor(end);
        ASSERT_TRUE(f.document()->isModified());
        load();
        EXPECT_FALSE(f.document()->isModified());
        EXPECT_EQ(f.browser->textCursor().position(), 0);
        EXPECT_TRUE(f.document()->isLayoutEnabled());
    }

    // The preparation step sees the loaded document before its images are registered.
    f.browser->setSelfContainedHtml(pngfixture::imgTag(small), [](QTextDocument& document) {
        QTextCursor(&document).insertText(QStringLiteral("Heading "));
    });
    const QList<ImageCharacter> images = imageCharacters(f.document());
    ASSERT_EQ(images.size(), 1);
    // "Heading " has 8 characters and pushes the image from position 0 to 8. The size below
    // matches only if the image was registered at its new position, after the preparation step.
    EXPECT_EQ(images[0].position, 8);
    EXPECT_EQ(f.sizeOf(images[0]).width(), 10.0 / f.browser->devicePixelRatioF());

    // A document put in by other code is left alone.
    auto* other = new QTextDocument(QStringLiteral("other"), f.browser);
    // From here on the fixture's images() must not be called, because the browser no longer has a
    // document of its own.
    f.browser->setDocument(other);
    EXPECT_EQ(f.browser->selfContainedDocument(), nullptr);
    f.browser->setSelfContainedHtml(QStringLiteral("<p>new</p>"));
    f.browser->setSelfContainedPlainText(QStringLiteral("new"));
    EXPECT_EQ(other->toPlainText(), QStringLiteral("other"));
}

TEST(SelfContainedTextBrowser, ContentChangesDropStaleImagesAndTableEdges)
{
    BrowserFixture f;
    const QString small = pngfixture::dataUrl(pngfixture::png(10, 10));
    f.load(QStringLiteral("<table border=\"1\" style=\"border-collapse: collapse\"><tr><td>%1</td><td>b</td></tr>"
                          "</table><p>after</p>")
               .arg(pngfixture::imgTag(small)));
    ASSERT_EQ(f.images().images().size(), 1);
    f.document()->documentLayout()->documentSize();
    // Asking for the size of an image in a table cell is what fills the table borders, so a query
    // comes before each check that they are filled.
    f.sizeOf(imageCharacters(f.document()).first());
    ASSERT_FALSE(f.images().tableBorders().isEmpty());

    // An edit after the image keeps it; the table geometry is read afresh.
    QTextCursor end(f.document());
    end.movePosition(QTextCursor::End);
    // The insertion comes after the image, so the position under which the image is registered
    // still holds.
    end.insertText(QStringLiteral("more"));
    EXPECT_TRUE(f.images().tableBorders().isEmpty());
    EXPECT_EQ(f.images().images().size(), 1);

    // An edit before it moves its character: the entry no longer matches and goes, with the timer.
    f.sizeOf(imageCharacters(f.document()).first());
    ASSERT_FALSE(f.images().tableBorders().isEmpty());
    // Started by hand, so that the edit below has a running timer to stop.
    f.images().repaintTimer().start();
    QTextCursor start(f.document());
    start.insertText(QStringLiteral("x"));
    EXPECT_TRUE(f.images().images().isEmpty());
    EXPECT_FALSE(f.images().repaintTimer().isActive());

    // A load empties the cache too.
    f.load(QStringLiteral("<table border=\"1\" style=\"border-collapse: collapse\"><tr><td>%1</td></tr></table>")
               .arg(pngfixture::imgTag(small)));
    f.sizeOf(imageCharacters(f.document()).first());
    ASSERT_FALSE(f.images().tableBorders().isEmpty());
    f.browser->setSelfContainedPlainText(QStringLiteral("plain"));
    EXPECT_TRUE(f.images().tableBorders().isEmpty());
}

TEST(SelfContainedTextBrowser, ResizingReusesTheLargerCopyUntilTheWidthSettles)
{
    BrowserFixture f(300);
    // The image is far wider than the browser, so painting it needs a scaled copy.
    f.load(QStringLiteral("<p>%1</p>").arg(pngfixture::imgTag(pngfixture::dataUrl(pngfixture::png(1000, 500)))));
    EmbeddedPngImages& images = f.images();
    // Grabbing paints the viewport, and the first paint creates that copy.
    f.browser->viewport()->grab();
    ASSERT_EQ(images.images().size(), 1);
    const QSize first = images.images().begin()->scaledSize;
    ASSERT_TRUE(first.isValid());
    ASSERT_LT(first.width(), 1000);
    const int scales = images.smoothScaleCount();
    EXPECT_FALSE(images.repaintTimer().isActive());

    f.browser->resize(250, f.browser->height());
    EXPECT_TRUE(images.repaintTimer().isActive());
    EXPECT_EQ(images.repaintTimer().interval(), 120);
    // No events are processed between the resize and this paint, so the timer is still running and
    // the larger copy is drawn again without a new scale.
    f.browser->viewport()->grab();
    EXPECT_EQ(images.smoothScaleCount(), scales);
    EXPECT_EQ(images.images().begin()->scaledSize, first);

    // A height change alone leaves the timer alone.
    images.repaintTimer().stop();
    // The timer was stopped just before, so a start caused by the height would show.
    f.browser->resize(250, f.browser->height() - 20);
    EXPECT_FALSE(images.repaintTimer().isActive());

    f.browser->resize(240, f.browser->height());
    ASSERT_TRUE(images.repaintTimer().isActive());
    // Runs the event loop until the timer has fired. The 10 seconds are an upper limit for slow
    // machines, not a fixed wait.
    QTRY_VERIFY_WITH_TIMEOUT(!images.repaintTimer().isActive(), 10000);
    f.browser->viewport()->grab();
    // Two width changes, from 300 to 250 and on to 240, cost one new scale in total: no copy was
    // ever made for 250.
    EXPECT_EQ(images.smoothScaleCount(), scales + 1);
    EXPECT_LT(images.images().begin()->scaledSize.width(), first.width());
}

TEST(SelfContainedTextBrowser, DevicePixelRatioChangeLaysTheImagesOutAgain)
{
    BrowserFixture f;
    f.load(QStringLiteral("<p>%1</p>").arg(pngfixture::imgTag(pngfixture::dataUrl(pngfixture::png(10, 10)))));
    const ImageCharacter image = imageCharacters(f.document()).first();
    const qreal before = f.laidOutWidth(image);
    ASSERT_GT(before, 0.0);

    // Stand in for a new ratio by changing the size the handler reports.
    f.images().images().begin()->image = QImage(4, 4, QImage::Format_RGB32);
    // Delivers whatever is pending, to show that the swapped image alone does not cause a new
    // layout and the old width stays.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(f.laidOutWidth(image), before);

    // The event queue takes ownership of the event, so it must be created with new and not deleted
    // here.
    QCoreApplication::postEvent(f.browser, new QEvent(kDevicePixelRatioChangeEvent));
    QCoreApplication::sendPostedEvents();
    // The width falls from 10 pixels to 4, a factor of 0.4 that holds at any pixel ratio: at ratio
    // 2 it goes from 5 to 2.
    EXPECT_EQ(f.laidOutWidth(image), before * 0.4);
}

} // namespace

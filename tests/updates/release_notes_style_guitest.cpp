// Release notes reshaped and restyled as the update dialog shows them.

#include "updates/release_notes_style.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::updates;

// Walks the frame tree with an explicit stack. A QTextTable is itself a QTextFrame, so tables
// nested inside other tables are reached as child frames and counted too. The root frame is no
// table, so a document of plain paragraphs gives 0.
int tableCount(const QTextDocument& document)
{
    int count = 0;
    std::vector<QTextFrame*> frames{document.rootFrame()};
    while (!frames.empty()) {
        QTextFrame* frame = frames.back();
        frames.pop_back();
        count += qobject_cast<QTextTable*>(frame) != nullptr ? 1 : 0;
        for (QTextFrame* child : frame->childFrames())
            frames.push_back(child);
    }
    return count;
}

// The caller owns the document and keeps it in its prepared state, so a test can check its
// structure after comparing the returned text. Blocks are joined by a newline in that text.
QString prepared(const QString& html, QTextDocument& document)
{
    document.setHtml(html);
    prepareReleaseNotesDocument(document);
    return document.toPlainText();
}

// The match ignores spaces around the title but not letter case, and it needs an h1: the same
// words in an h2 stay.
TEST(ReleaseNotesDocument, LeadingTitleGoesOnlyWhenItIsExactlyReleaseNotes)
{
    struct Case
    {
        const char* html;
        const char* plain;
    };
    const Case cases[] = {
        {"<h1>Release notes</h1><p>Body</p>", "Body"},
        {"<h1> Release notes </h1><p>Body</p>", "Body"},
        {"<h1>Release Notes</h1><p>Body</p>", "Release Notes\nBody"},
        {"<h1>What is new</h1><p>Body</p>", "What is new\nBody"},
        {"<h2>Release notes</h2><p>Body</p>", "Release notes\nBody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        QTextDocument document;
        EXPECT_EQ(prepared(QString::fromUtf8(c.html), document), QString::fromUtf8(c.plain));
    }
}

// Anchor names sit in the character format of the text, so dropping the title alone would also
// drop "top" and leave links to it without a target. After preparation the first block is "Body",
// which must carry the name.
TEST(ReleaseNotesDocument, TitleAnchorMovesToTheFirstVisibleText)
{
    QTextDocument document;
    prepared(QStringLiteral("<h1><a name=\"top\"></a>Release notes</h1><p>Body</p>"), document);
    EXPECT_TRUE(document.firstBlock().begin().fragment().charFormat().anchorNames().contains(QStringLiteral("top")));
}

// The h2 cell and the date cell merge into one block joined by two spaces, with 31/12/2024
// rewritten as 31 Dec 2024 and the level 2 kept. A second cell that does not parse as a date, such
// as "soon", is joined unchanged.
TEST(ReleaseNotesDocument, VersionAndDateTableBecomesOneHeadingLine)
{
    QTextDocument document;
    const QString plain = prepared(QStringLiteral("<p>Intro</p><table><tr><td><h2>1.2.0</h2></td><td>31/12/2024</td>"
                                                  "</tr></table><p>Fixed things</p>"),
                                   document);
    EXPECT_EQ(tableCount(document), 0);
    EXPECT_TRUE(plain.contains(QStringLiteral("1.2.0  31 Dec 2024"))) << plain.toStdString();
    // Stays invalid if no block matches, which the assertion below catches before the block format
    // is read.
    QTextBlock heading;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.text().startsWith(QStringLiteral("1.2.0")))
            heading = block;
    }
    ASSERT_TRUE(heading.isValid());
    EXPECT_EQ(heading.blockFormat().headingLevel(), 2);
    EXPECT_TRUE(plain.contains(QStringLiteral("Fixed things")));

    QTextDocument undated;
    EXPECT_TRUE(prepared(QStringLiteral("<table><tr><td><h3>2.0.0</h3></td><td>soon</td></tr></table>"), undated)
                    .contains(QStringLiteral("2.0.0  soon")));
}

// Each row breaks one condition for merging: a link in the date cell, an image there, a second
// paragraph, a heading there, no heading in the first cell, and a third column. Merging any of
// these could lose content or structure.
TEST(ReleaseNotesDocument, TablesThatAreNotAHeadingAndADateStay)
{
    const char* const tables[] = {
        "<table><tr><td><h2>1.2.0</h2></td><td><a href=\"https://x.example\">31/12/2024</a></td></tr></table>",
        "<table><tr><td><h2>1.2.0</h2></td><td><img src=\"x.png\"></td></tr></table>",
        "<table><tr><td><h2>1.2.0</h2></td><td><p>31/12/2024</p><p>second</p></td></tr></table>",
        "<table><tr><td><h2>1.2.0</h2></td><td><h3>31/12/2024</h3></td></tr></table>",
        "<table><tr><td>1.2.0</td><td>31/12/2024</td></tr></table>",
        "<table><tr><td><h2>1.2.0</h2></td><td>31/12/2024</td><td>x</td></tr></table>",
    };
    for (const char* html : tables) {
        SCOPED_TRACE(html);
        QTextDocument document;
        prepared(QString::fromUtf8(html), document);
        EXPECT_EQ(tableCount(document), 1);
    }
}

class ReleaseNotesStyle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected heading sizes are worked out from 10 points, so the size is fixed here
        // instead of depending on the system font.
        QFont font = dialog_.font();
        font.setPointSizeF(10);
        dialog_.setFont(font);
    }

    void load(const QString& html)
    {
        browser_.document()->setHtml(html);
        prepareReleaseNotesDocument(*browser_.document());
        applyReleaseNotesStyle(dialog_, browser_);
    }

    // Looks only at the first fragment of the first matching block. With no match it returns an
    // empty format, on which the hasProperty checks would pass, so the recorded failure is what
    // makes the test fail.
    QTextCharFormat formatOfBlockStarting(const QString& text) const
    {
        for (QTextBlock block = browser_.document()->begin(); block.isValid(); block = block.next()) {
            if (block.text().startsWith(text))
                return block.begin().fragment().charFormat();
        }
        ADD_FAILURE() << "no block starts with " << text.toStdString();
        return {};
    }

    QWidget dialog_;
    // Declared after its parent so that it is destroyed first and detaches itself; in the other
    // order the dialog would try to delete a member.
    QTextBrowser browser_{&dialog_};
};

// With a 10 point dialog, h1 becomes 12.5 and h3 becomes 11.5. Body text loses its explicit 30
// points altogether, so it follows the default font.
TEST_F(ReleaseNotesStyle, HeadingsScaleFromTheDialogFont)
{
    load(QStringLiteral("<h1>Big</h1><h3>Small</h3><p style=\"font-size:30pt\">Body</p>"));
    EXPECT_DOUBLE_EQ(formatOfBlockStarting(QStringLiteral("Big")).fontPointSize(), 12.5);
    EXPECT_DOUBLE_EQ(formatOfBlockStarting(QStringLiteral("Small")).fontPointSize(), 11.5);
    EXPECT_FALSE(formatOfBlockStarting(QStringLiteral("Body")).hasProperty(QTextFormat::FontPointSize));
}

TEST_F(ReleaseNotesStyle, CodeKeepsAMonospaceFontAndOtherFamiliesGo)
{
    // The family differs between systems, so it is read at run time and put into the HTML.
    const QString fixedFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    load(QStringLiteral("<p style=\"font-family:monospace\">mono</p><p style=\"font-family:'%1'\">fixed</p>"
                        "<pre>pre</pre><p style=\"font-family:Some Display Face; color:#ff0000\">other</p>")
             .arg(fixedFamily));
    for (const char* text : {"mono", "fixed", "pre"}) {
        SCOPED_TRACE(text);
        const QTextCharFormat format = formatOfBlockStarting(QString::fromUtf8(text));
        EXPECT_TRUE(format.fontFixedPitch());
        EXPECT_EQ(format.fontStyleHint(), QFont::Monospace);
    }
    const QTextCharFormat other = formatOfBlockStarting(QStringLiteral("other"));
    EXPECT_FALSE(other.hasProperty(QTextFormat::FontFamilies));
    EXPECT_FALSE(other.hasProperty(QTextFormat::ForegroundBrush));
}

TEST_F(ReleaseNotesStyle, ASecondRestyleChangesNothing)
{
    load(QStringLiteral("<h2 style=\"margin-top:40px\">Head</h2><p style=\"margin-bottom:2px\">Body "
                        "<a href=\"https://x.example\">link</a></p><pre>code</pre>"));
    const QString once = browser_.document()->toHtml();
    // The cap on margins, rounded up: a line spacing of 16 gives 6.4, so 7. The 40 pixel margin is
    // cut to it, while the 2 pixel margin is kept.
    const double capped = std::ceil(0.4 * QFontMetricsF(dialog_.font()).lineSpacing());
    const QTextBlock head = browser_.document()->firstBlock();
    EXPECT_DOUBLE_EQ(head.blockFormat().topMargin(), capped);
    EXPECT_DOUBLE_EQ(head.next().blockFormat().bottomMargin(), 2);
    applyReleaseNotesStyle(dialog_, browser_);
    EXPECT_EQ(browser_.document()->toHtml(), once);
}

TEST(ReleaseNotesLinkColor, ReadableOnDarkBackgrounds)
{
    struct Case
    {
        const char* name;
        QColor base;
        QColor text;
        QColor link;
        QColor expected;
    };
    // On 0x777777 the link has a contrast of about 1.3 to 1 and the substitute 0x8ab4f8 about 2.1
    // to 1, while white reaches about 4.5 to 1, so the last case ends at the text colour.
    const Case cases[] = {
        {"light background keeps the link", Qt::white, Qt::black, QColor(0x0000ff), QColor(0x0000ff)},
        {"dark with a readable link", QColor(0x202020), Qt::white, QColor(0x99ccff), QColor(0x99ccff)},
        {"dark with a dim link", QColor(0x202020), Qt::white, QColor(0x0000aa), QColor(0x8ab4f8)},
        {"nothing but the text reads", QColor(0x777777), Qt::white, QColor(0x666666), Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        palette.setColor(QPalette::Base, c.base);
        palette.setColor(QPalette::Text, c.text);
        palette.setColor(QPalette::Link, c.link);
        EXPECT_EQ(accessibleLinkColor(palette, QPalette::Base, QPalette::Text).rgba(), c.expected.rgba());
    }
    EXPECT_NEAR(relativeLuminanceOver(Qt::white, Qt::black), 1.0, 1e-9);
    // Fully transparent white lets the black behind it show through, so alpha has to be blended
    // before luminance is measured.
    EXPECT_NEAR(relativeLuminanceOver(QColor(255, 255, 255, 0), Qt::black), 0.0, 1e-9);
}

} // namespace

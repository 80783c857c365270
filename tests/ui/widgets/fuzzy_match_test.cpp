#include "ui/widgets/combo_filter_proxy_model.h"
#include "ui/widgets/fuzzy_match.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QStringList>

namespace {

struct ScoreCase
{
    const char* item;
    int score;
};

TEST(FuzzyMatchScore, RanksItemsForTheFilterAbc)
{
    const ScoreCase cases[] = {
        {"abc", 100000}, // equal
        {"abcd", 81999}, // prefix: 80000 - 1 longer + 2000
        {"xabc", 79979}, // contained at 1: 80000 - 20 - 1
        {"ab", 56000},   // the item fits wholly inside the filter: window likeness 1.0
        {"abd", 46666},  // edit distance only, truncated toward zero
        {"xyz", 0},      // nothing in common: rejected
    };
    for (const ScoreCase& c : cases)
        EXPECT_EQ(fuzzyMatchScore(QString::fromLatin1(c.item), u"abc"), c.score) << c.item;
}

TEST(FuzzyMatchScore, EdgesOfTheContainedBranchAndEmptyTexts)
{
    EXPECT_EQ(fuzzyMatchScore(u"anything", u""), 0);
    EXPECT_EQ(fuzzyMatchScore(u"", u""), 0);
    // Far into a long item the contained score runs out and clamps at 0 rather than going negative.
    const QString deep = QString(4000, QLatin1Char('x')) + QStringLiteral("abc");
    EXPECT_EQ(fuzzyMatchScore(deep, u"abc"), 0);
    // Code units compare exactly: the caller folds case, the function does not.
    EXPECT_LT(fuzzyMatchScore(u"ABC", u"abc"), 70000);
}

TEST(LevenshteinDistance, CountsSingleCodeUnitEdits)
{
    const struct
    {
        QString a;
        QString b;
        int distance;
    } cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"kitten", "sitting", 3},
        {"flaw", "lawn", 2},
        {"abc", "abc", 0},
        // A character outside the basic plane is two code units; each differs on its own.
        {QString::fromUtf8("a\xF0\x9F\x98\x80"), QString::fromUtf8("a\xF0\x9F\x98\x81"), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(levenshteinDistance(c.a, c.b), c.distance) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(levenshteinDistance(c.b, c.a), c.distance);
    }
}

TEST(WindowedSimilarity, ComparesTheShorterTextWithItsBestWindow)
{
    EXPECT_DOUBLE_EQ(windowedSimilarity(u"", u""), 1.0);
    EXPECT_DOUBLE_EQ(windowedSimilarity(u"abc", u""), 0.0);
    EXPECT_DOUBLE_EQ(windowedSimilarity(u"", u"abc"), 0.0);
    EXPECT_DOUBLE_EQ(windowedSimilarity(u"ab", u"abc"), 1.0);  // argument order does not matter
    EXPECT_DOUBLE_EQ(windowedSimilarity(u"xxabyy", u"ab"), 1.0);
    EXPECT_DOUBLE_EQ(windowedSimilarity(u"xxaZyy", u"ab"), 0.5);
}

TEST(WindowedSimilarity, ALongItemCostsAtMost73WindowsAndStillFindsAnExactEnd)
{
    QString item;
    for (int i = 0; item.size() < 4000; ++i)
        item += QString::number(i % 97, 36);
    const QString tail = item.right(10);
    int windows = 0;
    EXPECT_DOUBLE_EQ(windowedSimilarity(item, tail, &windows), 1.0);
    EXPECT_LE(windows, 73);

    // A filter found nowhere exactly walks the whole coarse pass and the refinement around its best.
    windows = 0;
    const double likeness = windowedSimilarity(item, u"@@@@@@@@@@", &windows);
    EXPECT_DOUBLE_EQ(likeness, 0.0);
    EXPECT_LE(windows, 73);
    EXPECT_GE(windows, 64);

    // Short enough for every offset to be a coarse one: all of them, then nothing more.
    windows = 0;
    windowedSimilarity(QString(40, QLatin1Char('q')), u"abc", &windows);
    EXPECT_EQ(windows, 38);
}

QStringList proxyOrder(const ComboFilterProxyModel& proxy)
{
    QStringList rows;
    for (int row = 0; row < proxy.rowCount(); ++row)
        rows << proxy.index(row, 0).data().toString();
    return rows;
}

TEST(ComboFilterProxyModel, FiltersRanksAndFoldsCase)
{
    QStandardItemModel items;
    for (const char* text : {"xabc", "ABD", "Abc", "xyz", "abcd", "ab"})
        items.appendRow(new QStandardItem(QString::fromLatin1(text)));
    ComboFilterProxyModel proxy;
    proxy.setSourceModel(&items);
    EXPECT_EQ(proxy.rowCount(), 6);

    proxy.setFilterText(QStringLiteral("ABC"));
    EXPECT_EQ(proxyOrder(proxy), (QStringList{"Abc", "abcd", "xabc", "ab", "ABD"}));
    EXPECT_EQ(proxy.matchScore(items.index(2, 0)), 100000);

    // An empty filter shows every item again, in source order.
    proxy.setFilterText(QString());
    EXPECT_EQ(proxyOrder(proxy), (QStringList{"xabc", "ABD", "Abc", "xyz", "abcd", "ab"}));
    EXPECT_EQ(proxy.matchScore(items.index(2, 0)), 0);
}

TEST(ComboFilterProxyModel, EqualScoresSortByTextAndTheCacheFollowsTheText)
{
    QStandardItemModel items;
    for (const char* text : {"zab", "yab", "xab"})
        items.appendRow(new QStandardItem(QString::fromLatin1(text)));
    ComboFilterProxyModel proxy;
    proxy.setSourceModel(&items);
    proxy.setFilterText(QStringLiteral("ab"));
    EXPECT_EQ(proxyOrder(proxy), (QStringList{"xab", "yab", "zab"}));
    const int computed = proxy.scoresComputed();
    EXPECT_EQ(computed, 3);

    // Sorting again with the same filter is served from the cache.
    proxy.sort(0, Qt::DescendingOrder);
    proxy.sort(0, Qt::AscendingOrder);
    proxy.setFilterText(QStringLiteral("ab"));
    EXPECT_EQ(proxy.scoresComputed(), computed);

    // A changed item text is scored again, not served a stale score.
    items.item(0)->setText(QStringLiteral("ab"));
    EXPECT_EQ(proxy.matchScore(items.index(0, 0)), 100000);
    EXPECT_EQ(proxyOrder(proxy).front(), QStringLiteral("ab"));
}

TEST(ComboFilterProxyModel, WithoutSourceModelNothingScores)
{
    ComboFilterProxyModel proxy;
    proxy.setFilterText(QStringLiteral("a"));
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_EQ(proxy.matchScore(QModelIndex()), 0);
}

} // namespace

#include "ui/widgets/combo_filter_proxy_model.h"
#include "ui/widgets/fuzzy_match.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QStringList>

#include <algorithm>
#include <random>
#include <vector>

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

// The whole table, the textbook way.
int referenceDistance(const QString& a, const QString& b)
{
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (qsizetype i = 0; i <= a.size(); ++i)
        d[i][0] = static_cast<int>(i);
    for (qsizetype j = 0; j <= b.size(); ++j)
        d[0][j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
    }
    return d[a.size()][b.size()];
}

TEST(LevenshteinDistance, AgreesWithTheFullTableOnRandomTexts)
{
    // Few distinct units, so matches are common; two beyond Latin-1; lengths on both sides of 64.
    const char16_t alphabet[] = {u'a', u'b', u'c', u' ', u'\u00e9', u'\u4e2d', u'\xd83d', u'\xde00'};
    std::mt19937 random(26);
    auto randomText = [&](int maxLength) {
        QString text;
        const int length = std::uniform_int_distribution<int>(0, maxLength)(random);
        for (int i = 0; i < length; ++i)
            text += QChar(alphabet[std::uniform_int_distribution<int>(0, std::size(alphabet) - 1)(random)]);
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        const QString a = randomText(round % 3 == 0 ? 90 : 20);
        const QString b = randomText(round % 5 == 0 ? 90 : 70);
        ASSERT_EQ(levenshteinDistance(a, b), referenceDistance(a, b)) << a.toStdString() << " / " << b.toStdString();
    }
}

// The windowed likeness the plain way: every window measured on the full table, one at a time.
double referenceWindowed(const QString& a, const QString& b, int* windows)
{
    *windows = 0;
    if (b.isEmpty())
        return a.isEmpty() ? 1.0 : 0.0;
    if (a.size() < b.size())
        return referenceWindowed(b, a, windows);
    const qsizetype m = b.size();
    const qsizetype diff = a.size() - m;
    std::vector<qsizetype> offsets;
    for (qsizetype i = 0; i < (diff + 1 <= 64 ? diff + 1 : 64); ++i)
        offsets.push_back(diff + 1 <= 64 ? i : static_cast<qsizetype>(int64_t(i) * diff / 63));
    if (offsets.back() != diff)
        offsets.push_back(diff);
    std::vector<qsizetype> seen;
    double best = 0.0;
    qsizetype bestOffset = -1;
    auto measure = [&](qsizetype o) {
        if (o < 0 || o > diff || std::find(seen.begin(), seen.end(), o) != seen.end())
            return false;
        seen.push_back(o);
        const double likeness = 1.0 - double(referenceDistance(a.mid(o, m), b)) / double(m);
        if (likeness > best) {
            best = likeness;
            bestOffset = o;
        }
        return best >= 1.0;
    };
    bool done = false;
    for (qsizetype o : offsets) {
        if ((done = measure(o)))
            break;
    }
    if (!done && bestOffset >= 0) {
        const qsizetype centre = bestOffset;
        for (qsizetype o = std::max<qsizetype>(0, centre - 4); o <= std::min(centre + 4, diff); ++o) {
            if (measure(o))
                break;
        }
    }
    *windows = static_cast<int>(seen.size());
    return best;
}

TEST(WindowedSimilarity, AgreesWithThePlainWindowWalkOnRandomTexts)
{
    std::mt19937 random(2026);
    auto randomText = [&](int length, int letters) {
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar(u'a' + std::uniform_int_distribution<int>(0, letters - 1)(random));
        return text;
    };
    for (int round = 0; round < 400; ++round) {
        const int letters = 2 + round % 4;
        QString longer = randomText(std::uniform_int_distribution<int>(1, round % 2 ? 60 : 400)(random), letters);
        const QString shorter = randomText(std::uniform_int_distribution<int>(1, 12)(random), letters);
        if (round % 5 == 0) // plant the short text somewhere, so perfect windows end passes early
            longer.insert(std::uniform_int_distribution<int>(0, static_cast<int>(longer.size()))(random), shorter);
        int windows = 0;
        int expectedWindows = 0;
        const double expected = referenceWindowed(longer, shorter, &expectedWindows);
        ASSERT_EQ(windowedSimilarity(longer, shorter, &windows), expected) << longer.toStdString() << " / "
                                                                           << shorter.toStdString();
        ASSERT_EQ(windows, expectedWindows);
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

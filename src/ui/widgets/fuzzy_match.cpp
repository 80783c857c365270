#include "ui/widgets/fuzzy_match.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

constexpr int kExactScore = 100000;
constexpr int kContainsBase = 80000;
constexpr int kContainsPerOffset = 20;
constexpr int kPrefixBonus = 2000;
constexpr double kFuzzyScale = 70000.0;
constexpr int kCoarseWindows = 64;
constexpr int kRefineReach = 4;

// Similarity of two texts from their edit distance: 1 for equal, 0 for nothing in common.
double distanceSimilarity(QStringView a, QStringView b)
{
    const int distance = levenshteinDistance(a, b);
    return 1.0 - static_cast<double>(distance) / static_cast<double>(std::max(a.size(), b.size()));
}

} // namespace

int fuzzyMatchScore(QStringView item, QStringView filter)
{
    if (filter.isEmpty())
        return 0;
    if (item == filter)
        return kExactScore;

    const qsizetype at = item.indexOf(filter, 0, Qt::CaseSensitive);
    if (at >= 0) {
        qsizetype score = kContainsBase - kContainsPerOffset * at - std::max<qsizetype>(0, item.size() - filter.size());
        if (at == 0)
            score += kPrefixBonus;
        return score > 0 ? static_cast<int>(score) : 0;
    }

    const double editLikeness = distanceSimilarity(item, filter);
    const double windowLikeness = windowedSimilarity(item, filter);
    // The order of the double arithmetic is part of the ranking: ties must break the same way everywhere.
    const double weightedWindow = 0.4 * windowLikeness;
    const double weightedEdit = 0.6 * editLikeness;
    return static_cast<int>((weightedWindow + weightedEdit) * kFuzzyScale);
}

int levenshteinDistance(QStringView a, QStringView b)
{
    if (a.isEmpty())
        return static_cast<int>(b.size());
    if (b.isEmpty())
        return static_cast<int>(a.size());

    const qsizetype columns = b.size() + 1;
    QVarLengthArray<int, 128> previous(columns);
    QVarLengthArray<int, 128> current(columns);
    for (qsizetype j = 0; j < columns; ++j)
        previous[j] = static_cast<int>(j);

    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        const QChar fromA = a[i - 1];
        for (qsizetype j = 1; j < columns; ++j) {
            const int substitution = previous[j - 1] + (fromA != b[j - 1] ? 1 : 0);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[columns - 1];
}

double windowedSimilarity(QStringView a, QStringView b, int* windowsEvaluated)
{
    if (windowsEvaluated)
        *windowsEvaluated = 0;
    if (b.isEmpty())
        return a.isEmpty() ? 1.0 : 0.0;
    if (a.size() < b.size())
        return windowedSimilarity(b, a, windowsEvaluated);

    const QStringView longer = a;
    const QStringView shorter = b;
    const qsizetype width = shorter.size();
    const qsizetype diff = longer.size() - width;

    QVarLengthArray<qsizetype, kCoarseWindows + 1> coarse;
    if (diff + 1 <= kCoarseWindows) {
        for (qsizetype offset = 0; offset <= diff; ++offset)
            coarse.append(offset);
    } else {
        for (int64_t i = 0; i < kCoarseWindows; ++i)
            coarse.append(static_cast<qsizetype>(i * static_cast<int64_t>(diff) / (kCoarseWindows - 1)));
    }
    if (coarse.back() != diff)
        coarse.append(diff);

    double best = 0.0;
    qsizetype bestOffset = -1;
    QVarLengthArray<qsizetype, kCoarseWindows + 1 + 2 * kRefineReach + 1> evaluated;
    evaluated.reserve(coarse.size() + 2 * kRefineReach + 1);

    // Measures one window once; true when it is a perfect match and the search can stop.
    auto evaluate = [&](qsizetype offset) {
        if (offset < 0 || offset > diff || evaluated.contains(offset))
            return false;
        evaluated.append(offset);
        const double likeness = distanceSimilarity(longer.sliced(offset, width), shorter);
        if (likeness > best) {
            best = likeness;
            bestOffset = offset;
        }
        return best >= 1.0;
    };

    bool perfect = false;
    for (qsizetype offset : coarse) {
        if (evaluate(offset)) {
            perfect = true;
            break;
        }
    }
    if (!perfect && bestOffset >= 0) {
        const qsizetype centre = bestOffset;
        const qsizetype last = std::min(centre + kRefineReach, diff);
        for (qsizetype offset = std::max<qsizetype>(0, centre - kRefineReach); offset <= last; ++offset) {
            if (evaluate(offset))
                break;
        }
    }
    if (windowsEvaluated)
        *windowsEvaluated = static_cast<int>(evaluated.size());
    return best;
}

#include "ui/widgets/fuzzy_match.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

namespace {

constexpr int kExactScore = 100000;
constexpr int kContainsBase = 80000;
constexpr int kContainsPerOffset = 20;
constexpr int kPrefixBonus = 2000;
constexpr double kFuzzyScale = 70000.0;
constexpr int kCoarseWindows = 64;
constexpr int kRefineReach = 4;

// Edit distances against one short pattern, a machine word of table rows at a time (the bit-vector
// form of the two-row table): the same distance, without a cell-by-cell dependency chain. The
// windows of one item all share their pattern, the filter, so it is prepared once.
class BitPattern
{
public:
    static constexpr qsizetype kMaxLength = 64;

    explicit BitPattern(QStringView pattern)
        : length_(pattern.size())
    {
        std::fill(std::begin(latin1_), std::end(latin1_), uint64_t{0});
        for (qsizetype i = 0; i < length_; ++i) {
            const char16_t c = pattern.utf16()[i];
            const uint64_t bit = uint64_t{1} << i;
            if (c < std::size(latin1_)) {
                latin1_[c] |= bit;
                continue;
            }
            auto other = std::find_if(others_.begin(), others_.end(), [c](const auto& entry) { return entry.first == c; });
            if (other == others_.end())
                others_.append({c, bit});
            else
                other->second |= bit;
        }
    }

    // The edit distance between the pattern and text; the pattern is not empty.
    int distanceTo(QStringView text) const
    {
        int distance = 0;
        distancesTo<1>({text}, &distance);
        return distance;
    }

    // The distances to N texts of one length, run side by side: their steps do not depend on each
    // other, so the processor overlaps them.
    template<int N>
    void distancesTo(const QStringView (&texts)[N], int* distances) const
    {
        const uint64_t lastRow = uint64_t{1} << (length_ - 1);
        uint64_t plusVertical[N];
        uint64_t minusVertical[N];
        for (int t = 0; t < N; ++t) {
            plusVertical[t] = ~uint64_t{0};
            minusVertical[t] = 0;
            distances[t] = static_cast<int>(length_);
        }
        const qsizetype length = texts[0].size();
        for (qsizetype k = 0; k < length; ++k) {
            for (int t = 0; t < N; ++t) {
                const uint64_t equal = mask(texts[t].utf16()[k]);
                const uint64_t x = equal | minusVertical[t];
                const uint64_t diagonal = (((equal & plusVertical[t]) + plusVertical[t]) ^ plusVertical[t]) | equal;
                uint64_t plusHorizontal = minusVertical[t] | ~(diagonal | plusVertical[t]);
                uint64_t minusHorizontal = plusVertical[t] & diagonal;
                if (plusHorizontal & lastRow)
                    ++distances[t];
                else if (minusHorizontal & lastRow)
                    --distances[t];
                plusHorizontal = (plusHorizontal << 1) | 1; // row 0 grows by one per column
                minusHorizontal <<= 1;
                plusVertical[t] = minusHorizontal | ~(x | plusHorizontal);
                minusVertical[t] = plusHorizontal & x;
            }
        }
    }

private:
    uint64_t mask(char16_t c) const
    {
        if (c < std::size(latin1_))
            return latin1_[c];
        for (const auto& [unit, bits] : others_) {
            if (unit == c)
                return bits;
        }
        return 0;
    }

    qsizetype length_;
    uint64_t latin1_[256];
    QVarLengthArray<std::pair<char16_t, uint64_t>, 8> others_;
};

// The two-row table, for patterns longer than a machine word.
int tableDistance(QStringView a, QStringView b)
{
    // Two rows in one buffer; the rows trade places by pointer, never by copying.
    const qsizetype columns = b.size() + 1;
    QVarLengthArray<int, 256> rows(2 * columns);
    int* previous = rows.data();
    int* current = previous + columns;
    for (qsizetype j = 0; j < columns; ++j)
        previous[j] = static_cast<int>(j);

    const char16_t* const textB = b.utf16();
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        const char16_t fromA = a.utf16()[i - 1];
        for (qsizetype j = 1; j < columns; ++j) {
            const int substitution = previous[j - 1] + (fromA != textB[j - 1] ? 1 : 0);
            const int edit = std::min(previous[j], current[j - 1]) + 1;
            current[j] = std::min(edit, substitution);
        }
        std::swap(previous, current);
    }
    return previous[columns - 1];
}

// Likeness from an edit distance: 1 for equal texts, 0 for nothing in common.
double likeness(int distance, qsizetype longest)
{
    return 1.0 - static_cast<double>(distance) / static_cast<double>(longest);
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

    const double editLikeness = likeness(levenshteinDistance(item, filter), std::max(item.size(), filter.size()));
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
    // The distance is symmetric: the shorter text serves as the pattern.
    const QStringView pattern = a.size() <= b.size() ? a : b;
    const QStringView text = a.size() <= b.size() ? b : a;
    if (pattern.size() <= BitPattern::kMaxLength)
        return BitPattern(pattern).distanceTo(text);
    return tableDistance(a, b);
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

    std::optional<BitPattern> pattern;
    if (width <= BitPattern::kMaxLength)
        pattern.emplace(shorter);
    auto windowDistance = [&](QStringView window) {
        return pattern ? pattern->distanceTo(window) : levenshteinDistance(window, shorter);
    };

    // Measures one window once; true when it is a perfect match and the search can stop. The coarse
    // offsets rise strictly, so only the refinement can meet one already measured. known: the
    // window's distance when it was measured ahead, else -1.
    auto evaluate = [&](qsizetype offset, bool coarsePass, int known = -1) {
        if (offset < 0 || offset > diff || (!coarsePass && evaluated.contains(offset)))
            return false;
        evaluated.append(offset);
        const int distance = known >= 0 ? known : windowDistance(longer.sliced(offset, width));
        const double similarity = likeness(distance, width);
        if (similarity > best) {
            best = similarity;
            bestOffset = offset;
        }
        return best >= 1.0;
    };

    // Coarse windows are measured four at a time and taken in order, so a perfect one still ends the
    // pass before the ones after it count.
    constexpr int kAhead = 4;
    bool perfect = false;
    for (qsizetype k = 0; k < coarse.size() && !perfect; k += kAhead) {
        int distances[kAhead] = {-1, -1, -1, -1};
        if (pattern && k + kAhead <= coarse.size()) {
            const QStringView windows[kAhead] = {longer.sliced(coarse[k], width), longer.sliced(coarse[k + 1], width),
                                                 longer.sliced(coarse[k + 2], width), longer.sliced(coarse[k + 3], width)};
            pattern->distancesTo<kAhead>(windows, distances);
        }
        for (int t = 0; t < kAhead && !perfect && k + t < coarse.size(); ++t)
            perfect = evaluate(coarse[k + t], true, distances[t]);
    }
    if (!perfect && bestOffset >= 0) {
        const qsizetype centre = bestOffset;
        const qsizetype last = std::min(centre + kRefineReach, diff);
        for (qsizetype offset = std::max<qsizetype>(0, centre - kRefineReach); offset <= last; ++offset) {
            if (evaluate(offset, false))
                break;
        }
    }
    if (windowsEvaluated)
        *windowsEvaluated = static_cast<int>(evaluated.size());
    return best;
}

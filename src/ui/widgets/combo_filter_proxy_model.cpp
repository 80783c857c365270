/*
 * Filtering and sorting both rest on one score per source item. setFilterText folds the new
 * filter, empties the cache and starts a new pass; filterAcceptsRow and lessThan then both reach
 * scoreFor, so a score computed while filtering is reused while sorting. Cache entries do not
 * record their filter, so they must not outlive it.
 */
#include "ui/widgets/combo_filter_proxy_model.h"

#include "ui/widgets/fuzzy_match.h"

ComboFilterProxyModel::ComboFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(0);
    setFilterRole(Qt::DisplayRole);
    setDynamicSortFilter(true);
}

void ComboFilterProxyModel::setFilterText(const QString& text)
{
    if (text == filterText_)
        return;
    filterText_ = text;
    foldedFilter_ = text.toCaseFolded();
    scoreCache_.clear();
    scoresComputed_ = 0;
    invalidate();
    // Ascending still puts the best match first, because lessThan treats the higher score as the
    // smaller item.
    sort(filterKeyColumn(), Qt::AscendingOrder);
}

void ComboFilterProxyModel::setSourceModel(QAbstractItemModel* model)
{
    scoreCache_.clear();
    QSortFilterProxyModel::setSourceModel(model);
}

bool ComboFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!sourceModel())
        return false;
    // matchScore returns 0 without a filter, so without this test an empty filter would hide every
    // row.
    if (foldedFilter_.isEmpty())
        return true;
    return matchScore(sourceModel()->index(sourceRow, filterKeyColumn(), sourceParent)) > 0;
}

bool ComboFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (!sourceModel())
        return QSortFilterProxyModel::lessThan(left, right);
    // Both indexes belong to the source model, so comparing their rows restores the source order.
    if (foldedFilter_.isEmpty())
        return left.row() < right.row();

    // Each text is read once and serves both the cache check and the tie-break.
    const QString leftText = left.data(filterRole()).toString();
    const QString rightText = right.data(filterRole()).toString();
    const int leftScore = scoreFor(left, leftText);
    const int rightScore = scoreFor(right, rightText);
    if (leftScore != rightScore)
        return leftScore > rightScore;
    return QString::localeAwareCompare(leftText, rightText) < 0;
}

int ComboFilterProxyModel::matchScore(const QModelIndex& sourceIndex) const
{
    if (!sourceModel() || !sourceIndex.isValid() || foldedFilter_.isEmpty())
        return 0;
    return scoreFor(sourceIndex, sourceIndex.data(filterRole()).toString());
}

int ComboFilterProxyModel::scoreFor(const QModelIndex& sourceIndex, const QString& text) const
{
    if (!sourceModel() || !sourceIndex.isValid() || foldedFilter_.isEmpty())
        return 0;
    const QPersistentModelIndex key(sourceIndex);
    const auto cached = scoreCache_.constFind(key);
    // An edited item keeps its key but not its text; the mismatch forces a new score, and the
    // insert below overwrites the old one.
    if (cached != scoreCache_.constEnd() && cached->text == text)
        return cached->score;
    const int score = fuzzyMatchScore(text.toCaseFolded(), foldedFilter_);
    ++scoresComputed_;
    scoreCache_.insert(key, CachedScore{text, score});
    return score;
}

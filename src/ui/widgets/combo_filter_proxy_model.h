#pragma once

// The filter behind a type-to-filter combo box: keeps the items whose fuzzy score for the typed
// text is positive and sorts them best first; with no filter text, every item in source order.
// Scores are cached per source item and checked against the item's text, so sorting again with
// the same filter computes nothing; a new filter empties the cache.

#include <QHash>
#include <QPersistentModelIndex>
#include <QSortFilterProxyModel>
#include <QString>

class ComboFilterProxyModel : public QSortFilterProxyModel
{
public:
    explicit ComboFilterProxyModel(QObject* parent = nullptr);

    // The text as typed; an unchanged text does nothing, so a keystroke that leaves the filter as it
    // was costs no re-sort.
    void setFilterText(const QString& text);
    const QString& filterText() const { return filterText_; }

    // The item's score for the current filter; 0 without a filter, a source model or a valid index.
    int matchScore(const QModelIndex& sourceIndex) const;

    // How many scores were computed (not taken from the cache) since the filter last changed.
    int scoresComputed() const { return scoresComputed_; }

    void setSourceModel(QAbstractItemModel* model) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    struct CachedScore
    {
        QString text; // the item text the score was computed from
        int score = 0;
    };

    int scoreFor(const QModelIndex& sourceIndex, const QString& text) const;

    QString filterText_;
    QString foldedFilter_;
    mutable QHash<QPersistentModelIndex, CachedScore> scoreCache_;
    mutable int scoresComputed_ = 0;
};

#pragma once

// Hides log rows by level and by a case-insensitive pattern over the displayed message.
// GUI thread only.

#include <QRegularExpression>
#include <QSortFilterProxyModel>

#include <cstdint>

class LogFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    static constexpr int32_t kAllLevels = 31;

    explicit LogFilterProxy(QObject* parent = nullptr);
    ~LogFilterProxy() override;

    void setLevelEnabled(int level, bool enabled);
    // The text is always a pattern; a plain word filters by substring.
    void setTextFilter(const QString& text);

    int32_t levelMask() const { return levelMask_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int32_t levelMask_ = kAllLevels;
    QRegularExpression textFilter_;
};

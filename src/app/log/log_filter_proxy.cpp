#include "app/log/log_filter_proxy.h"

#include "app/log/log_model.h"

namespace {

// The bit of a level, from the name the model displays; unknown names have none.
int32_t levelBitOfName(const QString& name)
{
    for (const int level : {kLogDebug, kLogWarning, kLogCritical, kLogFatal, kLogInfo}) {
        if (name == LogModel::levelName(level))
            return int32_t{1} << level;
    }
    return 0;
}

} // namespace

LogFilterProxy::LogFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

LogFilterProxy::~LogFilterProxy() = default;

void LogFilterProxy::setLevelEnabled(int level, bool enabled)
{
    if (level < 0 || level > 30)
        return;
    const int32_t bit = int32_t{1} << level;
    levelMask_ = enabled ? (levelMask_ | bit) : (levelMask_ & ~bit);
    invalidateFilter();
}

void LogFilterProxy::setTextFilter(const QString& text)
{
    textFilter_ = QRegularExpression(text, QRegularExpression::CaseInsensitiveOption);
    invalidateFilter();
}

bool LogFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* source = sourceModel();
    if (source == nullptr)
        return false;
    const QString level = source->index(sourceRow, LogModel::LevelColumn, sourceParent).data(Qt::DisplayRole).toString();
    if ((levelMask_ & levelBitOfName(level)) == 0)
        return false;
    if (textFilter_.pattern().isEmpty())
        return true;
    // An invalid pattern matches nothing. Asked anyway, Qt would warn once per row, and the
    // warnings would land in this very log.
    if (!textFilter_.isValid())
        return false;
    const QString message =
        source->index(sourceRow, LogModel::MessageColumn, sourceParent).data(Qt::DisplayRole).toString();
    return textFilter_.match(message).hasMatch();
}

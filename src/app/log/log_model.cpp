/*
 * Holds log entries as table rows in a ring, where logical row r lives at slot (head_ + r) %
 * capacity_. A batch is first redacted, then folded into the newest stored row or into a list of
 * pending rows; only after that are the oldest rows removed and the pending ones stored. Changes
 * to the row count happen between Qt's begin and end calls, so attached views keep consistent row
 * numbers. Text and colours are worked out on request from the stored row and the current
 * settings, so changing a colour setting only has to announce new foregrounds.
 */
#include "app/log/log_model.h"

#include "app/core/secret_redaction.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QJsonValue>
#include <QPalette>

#include <algorithm>
#include <utility>

namespace {

struct LevelColors
{
    QColor normalLight;
    QColor normalDark;
    QColor contrastLight;
    QColor contrastDark;
};

// The level is the index into the table, so the order of its rows must match the level values.
// Five rows make 0 to 4 valid; -1 or 5 gives nullptr, which levelBrush turns into grey.
const LevelColors* levelColors(int level)
{
    static const LevelColors kColors[] = {
        {{110, 110, 110}, {176, 176, 176}, {0, 74, 153}, {128, 202, 255}},   // Debug
        {{178, 106, 0}, {255, 204, 102}, {178, 106, 0}, {255, 209, 102}},    // Warning
        {{176, 0, 32}, {255, 107, 107}, {176, 0, 32}, {255, 123, 123}},      // Critical
        {{127, 0, 0}, {255, 135, 135}, {127, 0, 0}, {255, 158, 158}},        // Fatal
        {{32, 32, 32}, {230, 230, 230}, {0, 0, 0}, {255, 255, 255}},         // Info
    };
    if (level < 0 || level >= static_cast<int>(std::size(kColors)))
        return nullptr;
    return &kColors[level];
}

bool isDark(ColorScheme scheme)
{
    switch (scheme) {
    case ColorScheme::Dark:
        return true;
    case ColorScheme::Unknown:
        // Without a known scheme, the background that item views draw on decides: a white base has
        // lightness 255 and counts as light.
        return QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
    case ColorScheme::Light:
        break;
    }
    return false;
}

// Built on the first call and shared from then on, so a later change of the application font does
// not reach it.
const QFont& boldFont()
{
    static const QFont font = [] {
        QFont f = QGuiApplication::font();
        f.setBold(true);
        return f;
    }();
    return font;
}

} // namespace

// The capacity is raised to at least 1 because every slot is computed modulo capacity_.
LogModel::LogModel(QObject* parent, int capacity)
    : QAbstractTableModel(parent)
    , capacity_(std::max(capacity, 1))
{
}

LogModel::~LogModel() = default;

// Example: the newest row is A and the batch is A, A, B, B, A. The first two raise the stored
// row's count (coalescedIntoLast is 2), and two rows are inserted: B with 2 repeats and a new A
// with 1. Only neighbours fold, so the order of events is kept.
LogModel::AppendResult LogModel::appendEntries(QList<LogEntry>& entries, int64_t droppedUpstream)
{
    AppendResult result;
    result.droppedUpstream = droppedUpstream;
    if (entries.isEmpty())
        return result;

    // Redaction is the costly step: once per distinct text of this batch.
    QHash<QString, QString> redacted;
    redacted.reserve(entries.size() + 1);
    auto redact = [&redacted](QString& text) {
        const auto known = redacted.constFind(text);
        if (known != redacted.constEnd()) {
            text = known.value();
            return;
        }
        QString clean = redactSecrets(text, QJsonValue());
        // The unredacted text is the key, so it must be inserted before text is overwritten.
        redacted.insert(text, clean);
        text = std::move(clean);
    };
    // This has to come before the folding below: stored rows hold redacted messages, so a raw one
    // might never equal its earlier copy.
    for (LogEntry& entry : entries) {
        redact(entry.message);
        redact(entry.category);
    }

    QList<Row> fresh;
    fresh.reserve(entries.size());
    // The pointer into rows_ stays good through the loop because nothing is stored until the loop
    // has ended.
    Row* newest = count_ > 0 ? &rowAt(count_ - 1) : nullptr;
    for (const LogEntry& entry : entries) {
        Row* previous = fresh.isEmpty() ? newest : &fresh.last();
        if (previous != nullptr && previous->level == entry.level && previous->message == entry.message) {
            ++previous->repeats;
            previous->lastTime = entry.time;
            previous->lastMonotonicNs = entry.monotonicNs;
            previous->lastSeq = entry.seq;
            // Only a row the views already know needs dataChanged; pending rows arrive with their
            // final counts.
            if (previous == newest)
                ++result.coalescedIntoLast;
            continue;
        }
        Row row;
        row.firstTime = entry.time;
        row.lastTime = entry.time;
        row.level = entry.level;
        row.message = entry.message;
        row.repeats = 1;
        row.lastMonotonicNs = entry.monotonicNs;
        row.category = entry.category;
        row.threadId = entry.threadId;
        row.lastSeq = entry.seq;
        fresh.append(std::move(row));
    }

    // Emitted before any eviction, while count_ - 1 is still the number of the row that changed.
    if (result.coalescedIntoLast > 0)
        emit dataChanged(index(count_ - 1, 0), index(count_ - 1, ColumnCount - 1));

    const int added = static_cast<int>(fresh.size());
    if (added == 0)
        return result;

    // New rows that would not fit even into an empty ring are never shown.
    const int skip = std::max(added - capacity_, 0);
    // With capacity 3, 2 rows held and 5 pending, skip is 2, toInsert is 3 and evict is 2, so
    // removed becomes 4. The evicted total counts entries, so a skipped row with 7 repeats adds 7.
    for (int k = 0; k < skip; ++k)
        result.evicted += fresh[k].repeats;
    const int toInsert = added - skip;

    const int evict = std::max(count_ + toInsert - capacity_, 0);
    if (evict > 0) {
        for (int r = 0; r < evict; ++r)
            result.evicted += rowAt(r).repeats;
        beginRemoveRows(QModelIndex(), 0, evict - 1);
        // Removal only moves the start of the ring: with capacity 5, head_ 4 and 2 evicted, head_
        // becomes 1. The old contents stay in their slots until store overwrites them.
        head_ = (head_ + evict) % capacity_;
        count_ -= evict;
        endRemoveRows();
    }
    result.removed = skip + evict;

    beginInsertRows(QModelIndex(), count_, count_ + toInsert - 1);
    for (int k = skip; k < added; ++k)
        store(std::move(fresh[k]));
    endInsertRows();
    result.inserted = toInsert;
    return result;
}

// Needs count_ below capacity_, which appendEntries ensures by evicting first; in a full ring the
// slot would be that of the oldest row.
void LogModel::store(Row row)
{
    // Before the ring has all its slots, head_ + count_ never passes the slots made, so the next
    // slot is either one already made or the next one to make.
    const int slot = (head_ + count_) % capacity_;
    if (slot < rows_.size())
        rows_[slot] = std::move(row);
    else
        rows_.append(std::move(row));
    ++count_;
}

// The slots already made are kept, and store fills them again from slot 0.
void LogModel::clear()
{
    if (count_ == 0)
        return;
    beginResetModel();
    head_ = 0;
    count_ = 0;
    endResetModel();
}

// Keeps the newest rows: with 5 rows and a new capacity of 3, rows 2, 3 and 4 survive. Rows
// dropped here are not counted as evicted.
void LogModel::setCapacity(int capacity)
{
    const int newCapacity = std::max(capacity, 1);
    if (newCapacity == capacity_)
        return;
    beginResetModel();
    const int keep = std::min(count_, newCapacity);
    QList<Row> resized;
    resized.reserve(keep);
    // rowAt still depends on the old rows_, head_ and capacity_, so these are replaced only after
    // the loop.
    for (int i = 0; i < keep; ++i)
        resized.append(std::move(rowAt(count_ - keep + i)));
    rows_ = std::move(resized);
    capacity_ = newCapacity;
    head_ = 0;
    count_ = keep;
    endResetModel();
}

void LogModel::setHighContrast(bool on)
{
    if (on == highContrast_)
        return;
    highContrast_ = on;
    emitForegroundChanged();
}

void LogModel::setColorScheme(ColorScheme scheme)
{
    if (scheme == colorScheme_)
        return;
    colorScheme_ = scheme;
    emitForegroundChanged();
}

// Naming the role lets listeners ignore the change when they only use texts, as the CSV export
// does.
void LogModel::emitForegroundChanged()
{
    if (count_ > 0)
        emit dataChanged(index(0, 0), index(count_ - 1, ColumnCount - 1), {Qt::ForegroundRole});
}

int LogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count_;
}

int LogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count_ || index.column() < 0
        || index.column() >= ColumnCount)
        return QVariant();
    const Row& row = rowAt(index.row());

    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case SeqColumn:
            return QString::number(row.lastSeq);
        case TimeColumn:
            return row.lastTime;
        case LevelColumn:
            return levelName(row.level);
        case MessageColumn:
            if (row.repeats <= 1)
                return row.message;
            // A message "Timeout" seen 3 times shows as "Timeout   ×3"; kMessageRole gives it
            // without the suffix.
            return row.message + QStringLiteral("   ") + QChar(0x00D7) + QString::number(row.repeats);
        }
        return QVariant();
    case Qt::ToolTipRole:
        // The template is rich text, so the free texts are escaped. One arg call with all values
        // fills the places in a single pass, so a "%2" inside a message is not replaced.
        return QStringLiteral("<b>Message</b>: %1<br><b>Level</b>: %2<br><b>First</b>: %3<br><b>Last</b>: %4"
                              "<br><b>Repeats</b>: %5<br><b>Category</b>: %6<br><b>Thread</b>: 0x%7<br><b>Seq</b>: %8")
            .arg(row.message.toHtmlEscaped(), levelName(row.level), row.firstTime.toHtmlEscaped(),
                 row.lastTime.toHtmlEscaped(), QString::number(row.repeats), row.category.toHtmlEscaped(),
                 QString::number(row.threadId, 16), QString::number(row.lastSeq));
    case Qt::FontRole:
        if (row.level >= kLogCritical)
            return boldFont();
        return QVariant();
    case Qt::ForegroundRole:
        return levelBrush(row.level, highContrast_, colorScheme_);
    case kMessageRole:
        return row.message;
    case kRepeatsRole:
        return row.repeats;
    }
    return QVariant();
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case SeqColumn:
        return QStringLiteral("Seq");
    case TimeColumn:
        return QStringLiteral("Time");
    case LevelColumn:
        return QStringLiteral("Level");
    case MessageColumn:
        return QStringLiteral("Message");
    }
    return QVariant();
}

QString LogModel::levelName(int level)
{
    switch (level) {
    case kLogDebug:
        return QStringLiteral("Debug");
    case kLogWarning:
        return QStringLiteral("Warning");
    case kLogCritical:
        return QStringLiteral("Critical");
    case kLogFatal:
        return QStringLiteral("Fatal");
    case kLogInfo:
        return QStringLiteral("Info");
    }
    return QStringLiteral("Unknown");
}

QBrush LogModel::levelBrush(int level, bool highContrast, ColorScheme scheme)
{
    const LevelColors* colors = levelColors(level);
    if (colors == nullptr)
        return QBrush(QColor(Qt::gray));
    const bool dark = isDark(scheme);
    if (highContrast)
        return QBrush(dark ? colors->contrastDark : colors->contrastLight);
    return QBrush(dark ? colors->normalDark : colors->normalLight);
}

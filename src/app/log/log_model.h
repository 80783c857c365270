#pragma once

// The table behind the log view: a fixed ring of rows fed with batches drained from the Logger.
// Messages and categories are redacted on the way in, and an entry that repeats the newest row
// (same level and message) is folded into it as a repeat count. When the ring is full the oldest
// rows are evicted and counted. The ring's slots are made as rows first need them, so a new model
// costs nothing for the capacity it has not yet used. GUI thread only.

#include "app/appearance/color_scheme.h"
#include "app/core/logger.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QList>
#include <QString>

#include <cstdint>

class LogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Row
    {
        QString firstTime;
        QString lastTime;
        int32_t level = 0;
        QString message;
        int32_t repeats = 1;
        int64_t lastMonotonicNs = 0;
        QString category;
        uint64_t threadId = 0;
        uint64_t lastSeq = 0;
    };

    struct AppendResult
    {
        int32_t inserted = 0;
        int32_t removed = 0;           // rows evicted plus new rows that never fitted
        int32_t coalescedIntoLast = 0; // entries merged into the row that was newest before the call
        int64_t droppedUpstream = 0;   // the Logger's drop count, passed through
        int64_t evicted = 0;           // entries lost by eviction, each row with its repeats
    };

    enum Column : int
    {
        SeqColumn = 0,
        TimeColumn = 1,
        LevelColumn = 2,
        MessageColumn = 3,
        ColumnCount = 4,
    };

    static constexpr int kMessageRole = Qt::UserRole + 1; // message without the repeat suffix
    static constexpr int kRepeatsRole = Qt::UserRole + 2;
    static constexpr int kDefaultCapacity = 50000;

    explicit LogModel(QObject* parent = nullptr, int capacity = kDefaultCapacity);
    ~LogModel() override;

    // Redacts the entries' messages and categories in place, then appends them.
    AppendResult appendEntries(QList<LogEntry>& entries, int64_t droppedUpstream);
    void clear();
    void setCapacity(int capacity);
    int capacity() const { return capacity_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString levelName(int level);
    static QBrush levelBrush(int level, bool highContrast, ColorScheme scheme);

public slots:
    void setHighContrast(bool on);
    void setColorScheme(ColorScheme scheme);

private:
    const Row& rowAt(int row) const { return rows_[(head_ + row) % capacity_]; }
    Row& rowAt(int row) { return rows_[(head_ + row) % capacity_]; }
    void emitForegroundChanged();
    void store(Row row);

    // Grows to capacity_ slots; until it is full, the rows in use never wrap past its end.
    QList<Row> rows_;
    int32_t capacity_ = kDefaultCapacity;
    int32_t head_ = 0;
    int32_t count_ = 0;
    bool highContrast_ = false;
    ColorScheme colorScheme_ = ColorScheme::Unknown;
};

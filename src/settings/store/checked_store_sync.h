#pragma once

// Settles a store's writes on the disk and makes sure they are there. QSettings::sync() can answer
// NoError for a file that is short on the disk: Qt 6.4's QSaveFile misses a failed final flush,
// so on a full disk a store file under its buffer size (16 KiB) is replaced by a truncated copy.
// sync() here reads the file back through a name Qt has not cached (a fresh reader, not the
// store's cache) and compares every key and value with what the store holds. On any difference,
// and on a failed sync, the file's bytes from before the first sync go back on the disk in one
// rename, so a failed save never leaves less than the store held before it.
//
// Made before anything of the transaction reaches the disk; GUI thread, like the store's writer.
// A store without a file (the registry on Windows) is synced as QSettings syncs it.

#include <QMap>
#include <QSettings>
#include <QString>

#include <memory>

namespace platform {
class FileAlias;
}

class CheckedStoreSync
{
public:
    explicit CheckedStoreSync(QSettings& store);
    ~CheckedStoreSync();
    CheckedStoreSync(const CheckedStoreSync&) = delete;
    CheckedStoreSync& operator=(const CheckedStoreSync&) = delete;

    // QSettings::sync() of the store, then the read-back. True only when the disk holds what the
    // store holds; false with the earlier bytes back on the disk (or the file gone again when
    // there was none).
    bool sync();

private:
    bool holdsWhatStoreHolds() const;
    void restoreEarlierFile();

    QSettings& store_;
    QString fileName_;
    bool hadFile_ = false;
    std::unique_ptr<platform::FileAlias> before_;
};

// Each value as text that compares equal for the typed value a store holds in memory and the text
// it reads back from its file (7 and "7", a list and its elements, an empty list and no value).
QMap<QString, QString> comparableStoreTexts(QSettings& store);

#pragma once

// Settles a store's writes on the disk and makes sure they are there. QSettings::sync() can answer
// NoError for a file that is short on the disk: Qt 6.4's QSaveFile misses a failed final flush,
// so on a full disk the store file is replaced by a truncated copy (every file under the 16 KiB
// buffer, and the last chunk of any larger one).
//
// A short write leaves a prefix of the file. sync() reads the file's bytes back from the disk
// (not the store's cache) and checks that it is whole: it ends with a line end, and it holds one
// "key=value" line for every key the store holds (QSettings writes each key on a line of its own,
// with line breaks in values escaped, and every section ends with a key line, so a prefix that
// ends on a line end still lacks the last key). On a short file, and on a failed sync, the file's
// bytes from before the first sync go back on the disk in one rename, so a failed save never
// leaves less than the store held before it.
//
// Made before anything of the transaction reaches the disk; GUI thread, like the store's writer.
// A store in Qt's INI form; one without a file (the registry on Windows) is synced as QSettings
// syncs it.

#include <QByteArray>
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

    // removeAbandonedLock, QSettings::sync() of the store, then the read-back. True only when the
    // disk holds what the store holds; false with the earlier bytes back on the disk (or the file
    // gone again when there was none).
    bool sync();

    // Removes the hidden links to earlier bytes of the store's file (".<file>.XXXXXX.tmp") that
    // syncs of a process killed mid-save left behind, and only those: each is a whole copy of the
    // file. Call it when the store opens, under the settings lock, before any save. Answers how
    // many went.
    static int removeLeftovers(const QSettings& store);

    // Removes the store's lock file ("<file>.lock") when a save killed between Qt's creating it
    // and naming itself in it left it behind (platform::removeUnnamedQtLockFile): Qt would wait
    // half a minute for it at the next save. Call it just before anything of the store syncs.
    // True when it went.
    static bool removeAbandonedLock(const QSettings& store);

private:
    bool holdsWhatStoreHolds() const;
    void restoreEarlierFile();

    QSettings& store_;
    QString fileName_;
    bool hadFile_ = false;
    std::unique_ptr<platform::FileAlias> before_;
};

// The number of "key=value" lines of a store file's text, and whether the text ends whole (with a
// line end, or empty).
struct StoreFileLines
{
    qsizetype keyLines = 0;
    bool endsWhole = true;
};
StoreFileLines countStoreFileLines(const QByteArray& text);

#include "settings/store/checked_store_sync.h"

#include "app/core/logger.h"
#include "platform/exclusive_file_lock.h"
#include "platform/file_alias.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>

namespace {

// The file a store keeps its values in; empty for the registry.
QString storeFileName(const QSettings& store)
{
#ifdef Q_OS_WIN
    if (store.format() == QSettings::NativeFormat)
        return QString();
#endif
    return store.fileName();
}

// Far longer than Qt takes between creating its lock file and locking it, far shorter than the
// half minute after which Qt calls a lock file that names nobody stale.
constexpr std::chrono::seconds kUnnamedLockAge{1};

} // namespace

StoreFileLines countStoreFileLines(const QByteArray& text)
{
    StoreFileLines lines;
    lines.endsWhole = text.isEmpty() || text.endsWith('\n');
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        // A section header starts with '['; a key (escaped to letters, digits, "_-.%\\") never does.
        const QByteArrayView line = QByteArrayView(text).sliced(start, end - start).trimmed();
        if (!line.isEmpty() && line.front() != '[')
            ++lines.keyLines;
        start = end + 1;
    }
    return lines;
}

CheckedStoreSync::CheckedStoreSync(QSettings& store)
    : store_(store)
    , fileName_(storeFileName(store))
{
    if (fileName_.isEmpty())
        return;
    hadFile_ = QFileInfo::exists(fileName_);
    if (hadFile_)
        before_ = platform::FileAlias::make(fileName_);
}

CheckedStoreSync::~CheckedStoreSync() = default;

bool CheckedStoreSync::sync()
{
    removeAbandonedLock(store_);
    store_.sync();
    if (fileName_.isEmpty())
        return store_.status() == QSettings::NoError;
    if (store_.status() == QSettings::NoError && holdsWhatStoreHolds())
        return true;
    restoreEarlierFile();
    return false;
}

int CheckedStoreSync::removeLeftovers(const QSettings& store)
{
    const QString fileName = storeFileName(store);
    return fileName.isEmpty() ? 0 : platform::FileAlias::removeLeftovers(fileName);
}

bool CheckedStoreSync::removeAbandonedLock(const QSettings& store)
{
    const QString fileName = storeFileName(store);
    if (fileName.isEmpty())
        return false;
    const QString lockName = fileName + QLatin1String(".lock");
    if (!platform::removeUnnamedQtLockFile(lockName, kUnnamedLockAge))
        return false;
    logInfo("Removed {}, which a save killed before it named its holder left behind", lockName);
    return true;
}

bool CheckedStoreSync::holdsWhatStoreHolds() const
{
    // A reader of the store's file name shares the store's cache: what the store meant to write.
    QSettings held(fileName_, store_.format());
    held.setFallbacksEnabled(false);
    const qsizetype keys = held.allKeys().size();
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly))
        return keys == 0 && !file.exists();
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    const StoreFileLines lines = countStoreFileLines(text);
    return lines.endsWhole && lines.keyLines == keys;
}

void CheckedStoreSync::restoreEarlierFile()
{
    const bool restored = before_ ? before_->restore() : !hadFile_ && QFile::remove(fileName_);
    // The store's cache still holds what failed to reach the disk; with nothing left to write,
    // a sync reads the file again.
    if (restored && store_.status() == QSettings::NoError)
        store_.sync();
}

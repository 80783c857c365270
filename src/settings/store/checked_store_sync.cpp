#include "settings/store/checked_store_sync.h"

#include "platform/file_alias.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVariantList>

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

QString comparableText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid");
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        // The file keeps an empty list as no value and a list of one text as that text.
        const QVariantList list = value.toList();
        if (list.isEmpty())
            return QStringLiteral("@Invalid");
        if (list.size() == 1)
            return comparableText(list.front());
        QStringList parts;
        parts.reserve(list.size());
        for (const QVariant& element : list)
            parts.append(comparableText(element));
        return QStringLiteral("@List(") + parts.join(QChar(0x1F)) + QLatin1Char(')');
    }
    default:
        return value.toString();
    }
}

} // namespace

QMap<QString, QString> comparableStoreTexts(QSettings& store)
{
    const bool fallbacks = store.fallbacksEnabled();
    store.setFallbacksEnabled(false);
    QMap<QString, QString> texts;
    for (const QString& key : store.allKeys())
        texts.insert(key, comparableText(store.value(key)));
    store.setFallbacksEnabled(fallbacks);
    return texts;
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
    store_.sync();
    if (fileName_.isEmpty())
        return store_.status() == QSettings::NoError;
    if (store_.status() == QSettings::NoError && holdsWhatStoreHolds())
        return true;
    restoreEarlierFile();
    return false;
}

bool CheckedStoreSync::holdsWhatStoreHolds() const
{
    // A reader of the store's own file name would get Qt's cache of it, which holds what the
    // store meant to write; a second name for the file is parsed from the disk.
    QSettings expected(fileName_, store_.format());
    const QMap<QString, QString> held = comparableStoreTexts(expected);
    const std::unique_ptr<platform::FileAlias> written = platform::FileAlias::make(fileName_);
    if (!written)
        return held.isEmpty() && !QFileInfo::exists(fileName_);
    QSettings onDisk(written->aliasPath(), store_.format());
    return onDisk.status() == QSettings::NoError && comparableStoreTexts(onDisk) == held;
}

void CheckedStoreSync::restoreEarlierFile()
{
    const bool restored = before_ ? before_->restore() : !hadFile_ && QFile::remove(fileName_);
    // The store's cache still holds what failed to reach the disk; with nothing left to write,
    // a sync reads the file again.
    if (restored && store_.status() == QSettings::NoError)
        store_.sync();
}

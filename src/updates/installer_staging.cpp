/*
 * Creates, seals and removes the folder that an installer is downloaded into, and clears away
 * folders that earlier runs left. createStagingFolder pins the path from the root, runs the
 * cleanup, then makes the folder, its lock and its payload in that order, giving up at the first
 * step that fails. The payload's identity is recorded once, and later steps compare the open file
 * and the directory entry with it before they rely on a name. sealPayload must succeed before the
 * installer is used, and the destructor deletes only what still matches.
 */
#include "updates/installer_staging.h"

#include "app/core/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <array>

namespace vantorel::updates {
namespace {

const QString kUpdatesFolder = QStringLiteral("Updates");
const QString kLockName = QStringLiteral("owner.lock");
const QString kPartName = QStringLiteral("download.part");
const QString kInstallerName = QStringLiteral("installer.exe");
constexpr qsizetype kMarkerSize = sizeof(kStagingMarker) - 1;
constexpr int kCleanupEntryLimit = 64;

QString createText()
{
    return QCoreApplication::translate("vantorel::updates::InstallerDownload",
                                       "Could not create a protected update folder. Check cache storage and retry.");
}

QString sealText()
{
    return QCoreApplication::translate(
        "vantorel::updates::InstallerDownload", "The downloaded file could not be protected for verification. Download it again.");
}

// Accepts just the form that createStagingFolder makes: the 10 characters of the prefix and 32
// lower-case hexadecimal digits, 42 in all. A name with upper-case digits is left alone.
bool isOperationFolderName(const QString& name)
{
    static const QString prefix = QStringLiteral("operation-");
    if (!name.startsWith(prefix) || name.size() != prefix.size() + 32)
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

bool containsOnlyStagingFiles(const platform::PinnedDirectory& folder)
{
    const auto entries = platform::listDirectory(folder);
    // Three names are allowed, so a folder with a fourth entry must hold something foreign.
    if (!entries || entries->size() > 3)
        return false;
    for (const platform::DirectoryEntry& entry : *entries) {
        if (!entry.regularFile || (entry.name != kLockName && entry.name != kPartName && entry.name != kInstallerName))
            return false;
    }
    return true;
}

// The lock of an abandoned folder: taken at once and holding exactly the marker. Its descriptor
// (locked), or -1.
int takeAbandonedLock(const platform::PinnedDirectory& folder)
{
    const int fd = platform::openStagingFile(folder, kLockName, platform::StagingFileMode::ReadWrite);
    if (fd < 0)
        return -1;
    QFile lock;
    bool whole = false;
    // DontCloseHandle leaves the descriptor open when the QFile closes; closing it would give the
    // lock up before the caller has removed anything.
    if (platform::lockDescriptorNow(fd) && lock.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        // Asks for one byte more than the marker, so a file that grew after the size check does
        // not match either.
        whole = lock.size() == kMarkerSize && lock.read(kMarkerSize + 1) == QByteArrayView(kStagingMarker);
        lock.close();
    }
    if (!whole) {
        platform::closeDescriptor(fd);
        return -1;
    }
    return fd;
}

} // namespace

void cleanupInstallerCache(const platform::PinnedDirectory& updates)
{
    const auto entries = platform::listDirectory(updates);
    if (!entries)
        return;
    // The limit counts every entry, also those with other names: of 70 entries, 64 are examined
    // and 6 are left for later.
    const int examined = std::min<int>(kCleanupEntryLimit, static_cast<int>(entries->size()));
    for (int i = 0; i < examined; ++i) {
        const QString& name = entries->at(i).name;
        if (!isOperationFolderName(name) || !updates.stillValid())
            continue;
        std::unique_ptr<platform::PinnedDirectory> folder = updates.pinChild(name);
        if (!folder || !containsOnlyStagingFiles(*folder) || !updates.stillValid() || !folder->stillValid())
            continue;
        const int lock = takeAbandonedLock(*folder);
        if (lock < 0)
            continue;
        // The folder may have been renamed between the check above and the taking of the lock, so
        // both pins are checked again before anything is deleted.
        if (!updates.stillValid() || !folder->stillValid()) {
            platform::closeDescriptor(lock);
            continue;
        }
        // The lock file goes last: if a payload cannot be removed, the marker stays and a later
        // cleanup can still recognise the folder.
        const bool filesGone =
            platform::removeStagingEntry(*folder, kPartName) && platform::removeStagingEntry(*folder, kInstallerName);
        platform::closeDescriptor(lock);
        if (!filesGone || !platform::removeStagingEntry(*folder, kLockName))
            continue;
        folder.reset();
        platform::removeEmptySubfolder(updates, name);
    }
    if (static_cast<int>(entries->size()) > kCleanupEntryLimit)
        logInfo("Installer cache cleanup reached its {}-directory limit; remaining entries are deferred.",
                kCleanupEntryLimit);
}

std::unique_ptr<StagingFolder> createStagingFolder(const QString& cacheFolder, QString* errorText)
{
    *errorText = createText();
    const QFileInfo cacheInfo(cacheFolder);
    if (cacheFolder.isEmpty() || !cacheInfo.isAbsolute() || cacheInfo.isSymLink() || !QDir().mkpath(cacheFolder))
        return nullptr;
    // Resolves links among the parent folders, so that the walk below meets real folders only.
    // Empty when the path does not exist.
    const QString canonical = QFileInfo(cacheFolder).canonicalFilePath();
    if (canonical.isEmpty())
        return nullptr;

    std::unique_ptr<StagingFolder> staging(new StagingFolder());
    QStringList names = canonical.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::unique_ptr<platform::PinnedDirectory> pin = platform::PinnedDirectory::pin(QStringLiteral("/"));
    // For /a/b the loop stores the pins of / and /a and leaves that of /a/b in pin, which is
    // stored after the loop. A child that could not be pinned is noticed in the next round, or
    // after the loop if it was the last.
    for (const QString& name : names) {
        if (!pin)
            return nullptr;
        std::unique_ptr<platform::PinnedDirectory> child = pin->pinChild(name);
        staging->chain_.push_back(std::move(pin));
        pin = std::move(child);
    }
    if (!pin)
        return nullptr;
    staging->chain_.push_back(std::move(pin));
    const platform::PinnedDirectory& cache = *staging->chain_.back();

    // Created 0700 here; one that exists keeps the mode its maker gave it.
    if (!platform::identityOfEntry(cache, kUpdatesFolder).valid)
        platform::makeSubfolder(cache, kUpdatesFolder);
    staging->updates_ = cache.pinChild(kUpdatesFolder);
    if (!staging->updates_ || !cache.stillValid())
        return nullptr;
    // Runs before this operation's folder exists, so it cannot meet it. It takes time, hence the
    // new check of both pins afterwards.
    cleanupInstallerCache(*staging->updates_);
    if (!cache.stillValid() || !staging->updates_->stillValid())
        return nullptr;

    // Id128 writes the UUID as 32 digits without braces or hyphens, the form that
    // isOperationFolderName expects.
    staging->name_ = QStringLiteral("operation-") + QUuid::createUuid().toString(QUuid::Id128);
    if (!platform::makeSubfolder(*staging->updates_, staging->name_))
        return nullptr;
    staging->operation_ = staging->updates_->pinChild(staging->name_);
    if (!staging->operation_ || !staging->payloadIntact())
        return nullptr;

    // The lock is taken before the marker is written. Another instance's cleanup that comes in
    // between finds a held lock or an incomplete marker, and leaves the folder alone in both
    // cases.
    staging->lockFd_ = platform::openStagingFile(*staging->operation_, kLockName, platform::StagingFileMode::CreateNew);
    if (staging->lockFd_ < 0 || !platform::lockDescriptorNow(staging->lockFd_)
        || platform::writeToDescriptor(staging->lockFd_, QByteArrayView(kStagingMarker, kMarkerSize)) != kMarkerSize)
        return nullptr;
    const int part = platform::openStagingFile(*staging->operation_, kPartName, platform::StagingFileMode::CreateNew);
    if (part < 0)
        return nullptr;
    // Unbuffered: every write reaches the descriptor, so a short one shows at once.
    if (!staging->payload_.open(part, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        platform::closeDescriptor(part);
        return nullptr;
    }
    staging->payloadIdentity_ = platform::fileIdentityOf(part);
    if (!staging->payloadIdentity_.valid)
        return nullptr;
    // The text was set at the start and is cleared only here, so each early return leaves the
    // caller with a message.
    errorText->clear();
    return staging;
}

// Deletes from the inside out: payload, lock file, folder. If the payload's entry is no longer the
// file that was created, or cannot be removed, the lock file and the folder stay too.
StagingFolder::~StagingFolder()
{
    payload_.close();
    if (!kept_ && operation_ && isIntact()) {
        bool payloadGone = true;
        if (payloadIdentity_.valid)
            payloadGone = payloadIntact() && platform::removeStagingEntry(*operation_, payloadName());
        if (payloadGone && lockFd_ >= 0 && platform::fileIdentityOf(lockFd_).valid
            && platform::fileIdentityOf(lockFd_) == platform::identityOfEntry(*operation_, kLockName)) {
            platform::closeDescriptor(lockFd_);
            // Keeps the close at the end from hitting a descriptor number that was already given
            // back.
            lockFd_ = -1;
            if (platform::removeStagingEntry(*operation_, kLockName)) {
                operation_.reset();
                platform::removeEmptySubfolder(*updates_, name_);
            }
        }
    }
    // A kept folder stays for setup; a later run's cleanup removes it once its lock is free.
    platform::closeDescriptor(lockFd_);
}

QString StagingFolder::operationFolderPath() const
{
    return updates_ ? updates_->path() + QLatin1Char('/') + name_ : QString();
}

// Follows sealed_, so that flag has to change together with the rename in sealPayload; otherwise
// payloadIntact would look under the wrong name.
QString StagingFolder::payloadName() const
{
    return sealed_ ? kInstallerName : kPartName;
}

bool StagingFolder::isIntact() const
{
    if (!updates_ || !operation_)
        return false;
    std::vector<const platform::PinnedDirectory*> pins;
    pins.reserve(chain_.size() + 2);
    for (const auto& pin : chain_)
        pins.push_back(pin.get());
    pins.push_back(updates_.get());
    pins.push_back(operation_.get());
    return platform::PinnedDirectory::chainStillValid(pins);
}

bool StagingFolder::payloadHeld() const
{
    return payloadIdentity_.valid && payload_.isOpen() && platform::fileIdentityOf(payload_.handle()) == payloadIdentity_;
}

// Checks the folders, then the open descriptor, then the directory entry. Before an identity is
// recorded only the folders count, which createStagingFolder uses while it is still building; a
// closed payload is judged by its entry alone.
bool StagingFolder::payloadIntact() const
{
    if (!isIntact())
        return false;
    if (!payloadIdentity_.valid)
        return true;
    if (payload_.isOpen() && platform::fileIdentityOf(payload_.handle()) != payloadIdentity_)
        return false;
    return platform::identityOfEntry(*operation_, payloadName()) == payloadIdentity_;
}

QString StagingFolder::installerPath() const
{
    if (!sealed_ || !payloadIntact())
        return QString();
    return operationFolderPath() + QLatin1Char('/') + kInstallerName;
}

int StagingFolder::openInstaller() const
{
    if (!sealed_ || !payloadIntact())
        return -1;
    const int fd = platform::openStagingFile(*operation_, kInstallerName, platform::StagingFileMode::ReadOnly);
    // The name could have been given to another file between the check and the opening, so the
    // descriptor itself is compared and the folders are walked once more.
    if (fd >= 0 && (platform::fileIdentityOf(fd) != payloadIdentity_ || !payloadIntact())) {
        platform::closeDescriptor(fd);
        return -1;
    }
    return fd;
}

bool StagingFolder::sealPayload(QString* errorText)
{
    *errorText = sealText();
    if (sealed_ || !payloadIntact() || !payload_.isOpen())
        return false;
    // Bytes and mode are settled through the open descriptor before the rename, so the final name
    // is not given to a file that is still incomplete or writable by mode.
    if (!payload_.flush() || !platform::syncDescriptor(payload_.handle())
        || !platform::setDescriptorMode(payload_.handle(), 0500))
        return false;
    // Linux refuses to execute a file that is open for writing, so the writable descriptor has to
    // go; a read-only one replaces it below.
    payload_.close();
    if (!platform::renameWithoutReplacing(*operation_, kPartName, kInstallerName))
        return false;
    // Stays set even if a later step fails: the file has its new name by then, and the destructor
    // must look for it there. A second call is refused.
    sealed_ = true;
    if (!payloadIntact())
        return false;
    const int fd = platform::openStagingFile(*operation_, kInstallerName, platform::StagingFileMode::ReadOnly);
    if (fd < 0)
        return false;
    if (!payload_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::closeDescriptor(fd);
        return false;
    }
    if (platform::fileIdentityOf(fd) != payloadIdentity_)
        return false;
    errorText->clear();
    return true;
}

} // namespace vantorel::updates

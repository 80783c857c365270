#pragma once

// The folder a download writes, verifies and launches its installer from:
// <cache>/Updates/operation-<32 hex digits>, holding only "owner.lock", "download.part" and
// later "installer.exe". Every folder from the root down is pinned by descriptor, and files are
// reached through those pins without following links. Another process can still rename a pinned
// folder here; that is found out (isIntact and payloadIntact fail) rather than prevented, and a
// folder that changed identity is never emptied. The owner holds an flock on "owner.lock" for
// the folder's whole life, so another instance's cleanup leaves a live folder alone.
// Folders are 0700, files 0600, the sealed installer 0500 so that the hand-off can start it.
// One thread at a time (the download's).

#include "platform/pinned_directory.h"

#include <QFile>
#include <QString>

#include <memory>
#include <vector>

namespace vantorel::updates {

class StagingFolder
{
public:
    // Removes its files and the folder unless kept or no longer provably this folder.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    QString operationFolderPath() const;
    // "download.part" open read-write; once sealed, "installer.exe" open read-only.
    QFile& payloadFile() { return payload_; }
    // Every pinned folder still stands where its path says.
    bool isIntact() const;
    // isIntact, and the payload under its current name is still the file that was created.
    bool payloadIntact() const;
    // The open payload is still the file that was created, with no other link: one fstat, for
    // the checks between the walks of payloadIntact.
    bool payloadHeld() const;
    // The sealed, intact installer's absolute path; empty otherwise.
    QString installerPath() const;
    // A new read-only descriptor of the sealed installer, opened beside the pinned operation
    // folder without following a link, and only while it is still the file that was downloaded
    // and the folders above it stand where they stood. -1 otherwise; the caller closes it.
    int openInstaller() const;
    // Flushes and syncs "download.part", makes it 0500 and renames it "installer.exe" (never over
    // another file), then holds it open read-only. False with errorText set on any failure.
    bool sealPayload(QString* errorText);
    // The files survive the folder's release, for setup.
    void keep() { kept_ = true; }
    bool isSealed() const { return sealed_; }

private:
    friend std::unique_ptr<StagingFolder> createStagingFolder(const QString& cacheFolder, QString* errorText);
    StagingFolder() = default;

    QString payloadName() const;

    std::vector<std::unique_ptr<platform::PinnedDirectory>> chain_; // root first, cache folder last
    std::unique_ptr<platform::PinnedDirectory> updates_;
    std::unique_ptr<platform::PinnedDirectory> operation_;
    QString name_;
    int lockFd_ = -1;
    QFile payload_;
    platform::FileIdentity payloadIdentity_;
    bool sealed_ = false;
    bool kept_ = false;
};

// A new staging folder under cacheFolder, after the cleanup of abandoned ones. Nothing, with
// errorText set to the user's text, when it cannot be made.
std::unique_ptr<StagingFolder> createStagingFolder(const QString& cacheFolder, QString* errorText);

// Removes the staging folders of earlier runs that are provably abandoned: a well-named folder
// holding only staging files, whose lock nobody holds and whose marker is whole. At most 64
// entries are looked at per call.
void cleanupInstallerCache(const platform::PinnedDirectory& updates);

// What "owner.lock" holds.
inline constexpr char kStagingMarker[] = "Vantorel installer staging\n";

} // namespace vantorel::updates

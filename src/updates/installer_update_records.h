#pragma once

// The records that the installer updater, its download, the policy reader, the update controller
// and the update dialog share.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QtGlobal>

namespace vantorel::updates {

// The phase a download reports and the updater's status.
enum class InstallerPhase : qint32 {
    Idle = 0,             // no usable installer
    Available = 1,        // a valid installer is offered and the keys are usable
    Downloading = 2,      // bytes are arriving
    Verifying = 3,        // all bytes are in; sealing and checking the signature
    ReadyToInstall = 4,   // downloaded and verified
    Preparing = 5,        // the program is asked to close, then the installer is checked again
    AwaitingDecision = 6, // the user is asked to confirm closing
    StartingSetup = 7,    // setup runs; its ready signal is awaited
    DownloadFailed = 8,   // the message says why
    HandedOver = 9,       // setup took over; the program is quitting
};

// The installer that the update policy publishes.
struct PublishedInstaller
{
    QUrl serviceBase; // normalised
    QString productSku;
    QString version; // a semantic version
    QUrl url;        // where the installer is downloaded
    qint64 sizeBytes = 0;
    QByteArray signature; // Ed25519, detached, over the whole file (64 bytes)

    bool operator==(const PublishedInstaller&) const = default;
};

} // namespace vantorel::updates

Q_DECLARE_METATYPE(vantorel::updates::InstallerPhase)

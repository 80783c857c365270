#pragma once

// Real folders for the preset library tests: a copy of the fixture installation (factory EQ
// presets, vehicle class presets and their catalogue under db/) and a separate user root, both
// in a temporary folder, with helpers to write documents and links.

#include "presets/preset_library.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ostream>

// Texts in failure messages as text, not as arrays of code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace presettest {

// A valid custom-mode EQ preset document with three bands.
QJsonObject validEqDocument();
// A valid vehicle preset document.
QJsonObject validVehicleDocument();

// The compact JSON of document with a "padding" member sized so the text is exactly size bytes.
QByteArray paddedTo(QJsonObject document, qsizetype size);

QByteArray compact(const QJsonObject& document);

// Creates the parent folders too.
void writeBytes(const QString& path, const QByteArray& bytes);
void writeJson(const QString& path, const QJsonObject& document);
void makeLink(const QString& target, const QString& link);

QStringList issueMessages(const QList<vantorel::presets::PresetIssue>& issues);

QByteArray readBytes(const QString& path); // "<missing>" when it cannot be read
QByteArray sha256(const QByteArray& bytes);

// The staging folders (".preset-XXXXXX.tmp") a write left in folder.
QStringList stagingFolders(const QString& folder);

// Every file under folder with the digest of its bytes, the lock file aside: equal snapshots
// show that nothing changed.
QStringList librarySnapshot(const QString& folder);

// Another application holding the library lock under userRoot, in a process of its own, until
// it is killed (SIGKILL) or destroyed.
class LockHolder
{
public:
    explicit LockHolder(const QString& userRoot);
    ~LockHolder();

    bool holds() const { return holds_; }
    void kill(); // SIGKILL, then reaped: a dead holder, not a zombie

private:
    QProcess process_;
    bool holds_ = false;
};

class PresetFolders
{
public:
    PresetFolders();

    QString root() const { return temp_.path(); }
    QString install() const { return temp_.path() + QStringLiteral("/install"); }
    QString user() const { return temp_.path() + QStringLiteral("/user"); }
    QString libraryFolder() const { return user() + QStringLiteral("/db"); }
    QString customEq() const { return libraryFolder() + QStringLiteral("/profiles/eq/custom"); }
    QString customVehicle() const { return libraryFolder() + QStringLiteral("/vehicle-class-profiles/custom"); }
    QString installedEq() const { return install() + QStringLiteral("/db/profiles/eq"); }
    QString installedVehicle() const { return install() + QStringLiteral("/db/vehicle-class-profiles"); }
    QString factoryEq() const { return libraryFolder() + QStringLiteral("/factory/profiles/eq"); }
    QString factoryVehicle() const { return libraryFolder() + QStringLiteral("/factory/vehicle-class-profiles"); }
    // Where the library keeps its lock, with the user root's links resolved.
    QString lockPath() const;

    // The classes of the installation's catalogue, read as the main window reads them.
    QList<vantorel::presets::VehicleClass> catalogueClasses() const;

    vantorel::presets::PresetLibrary makeLibrary(QList<vantorel::presets::VehicleClass> classes) const;
    vantorel::presets::PresetLibrary makeLibrary() const { return makeLibrary(catalogueClasses()); }

    // Copies the installed files of a kind into the library's factory mirror.
    void mirror(vantorel::presets::PresetKind kind) const;

private:
    QTemporaryDir temp_;
};

} // namespace presettest

#pragma once

// Real folders for the preset library tests: a copy of the fixture installation (factory EQ
// presets, vehicle class presets and their catalogue under db/) and a separate user root, both
// in a temporary folder, with helpers to write documents and links.

#include "presets/preset_library.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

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

#pragma once

// Reads the hand-written manifest of the main window form (main_window_form.manifest): one row
// per object with its class, parent, layout, place, properties and texts, and the focus chain.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ManifestEntry
{
    QString key;
    QString value;
};

struct ManifestRow
{
    int line = 0;
    QString name; // "-" for a spacer
    QString className;
    QString parent;
    QString layout;
    QString place;
    QList<ManifestEntry> properties;
    QList<ManifestEntry> texts;

    bool isSpacer() const { return className == QLatin1String("QSpacerItem"); }
    bool isLayout() const { return className.endsWith(QLatin1String("Layout")); }
    bool isWidget() const { return !isSpacer() && !isLayout(); }
    std::optional<QString> property(const QString& key) const;
};

struct FormManifest
{
    QList<ManifestRow> rows;
    QStringList focusChain;
    QString error; // empty when the file was read whole

    const ManifestRow* row(const QString& name) const;
};

FormManifest readFormManifest(const QString& path);

// A place in a layout: a grid cell with its span and alignment, a box position, or a page index.
struct ManifestPlace
{
    enum class Kind { None, Cell, Box, Tab } kind = Kind::None;
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    QString alignment; // Qt::Alignment key names joined by '+', empty for none
    int index = 0;     // Box and Tab
};

std::optional<ManifestPlace> parsePlace(const QString& text);

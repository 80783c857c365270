#pragma once

// Gives the controls of a freshly built window their tooltips: first the catalogue texts, then a
// generated one for every widget, tab and action that still has none. GUI thread only.
//
// Least form: applyCatalogToolTips resolves nothing yet (no placeholder expansion, no linked
// controls) and returns an empty table; applyGeneratedToolTips only puts the texts it is given
// on the widgets of those names and generates none. The settings tree and editor work completes
// both.

#include "ui/catalog/control_catalog.h"

#include <QHash>
#include <QList>
#include <QString>

class QWidget;

class AutoToolTipHelper
{
public:
    AutoToolTipHelper() = delete;

    // The catalogue tooltips for the widgets under root, by object name; sets no tooltip itself.
    static QHash<QString, QString> applyCatalogToolTips(QWidget* root,
                                                        const QList<ControlCatalog::ToolTipEntry>& entries);
    // Puts the resolved texts on their widgets under root (root included).
    static void applyGeneratedToolTips(QWidget* root, const QHash<QString, QString>& resolved);
};

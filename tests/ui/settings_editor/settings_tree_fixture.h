#pragma once

// A settings tree model on a real store of the test's own, opened fresh (typed values) or
// reopened (text values, as after a restart), and the tree as one line of text for comparing
// shapes: "Settings{A{x,y},Beta{k}}".

#include "ui/settings_editor/settings_tree_model.h"

#include "settings/store/settings_store_fixture.h"

#include <QAbstractItemModel>
#include <QSettings>
#include <QSpinBox>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace treetest {

using settingstest::SettingsStoreSandbox;
using settingstest::StoreOpening;
using CommitResult = SettingsTreeModel::CommitResult;
using ChangeKind = SettingsTreeModel::ChangeKind;

inline const QString kRoot = QStringLiteral("Vantorel/Profiles/Race");
inline const QString kFactory = QStringLiteral("Vantorel/Factory");

inline QString dumpRows(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex())
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        QString text = index.data().toString();
        if (model.rowCount(index) > 0)
            text += QLatin1Char('{') + dumpRows(model, index) + QLatin1Char('}');
        rows.append(text);
    }
    return rows.join(QLatin1Char(','));
}

// A panel whose spin box "gain" owns the keys under Panel/gain; binding it puts the model in
// bound mode.
struct BoundPanel
{
    BoundPanel()
    {
        root.setObjectName(QStringLiteral("Panel"));
        root.setProperty("settings.root", true);
        gain = new QSpinBox(&root);
        gain->setObjectName(QStringLiteral("gain"));
        gain->setRange(0, 100);
    }

    QWidget root;
    QSpinBox* gain = nullptr;
};

// Values are relative to kRoot; the model shows kRoot as the profile in use, commit on edit off.
class TreeFixture
{
public:
    void open(const QMap<QString, QVariant>& values, StoreOpening opening = StoreOpening::Fresh)
    {
        QMap<QString, QVariant> full;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            full.insert(it.key().startsWith(kFactory) ? it.key() : kRoot + QLatin1Char('/') + it.key(), it.value());
        SettingsStoreSandbox::seed(full);
        store = sandbox.open(opening);
        model.setSettingsSource(store.get());
        model.setActiveGroup(kRoot);
        model.setCommitOnEdit(false);
        model.setRootGroup(kRoot);
    }

    void bind() { model.setBindingOptions({panel.gain}, SettingsOptions()); }

    // Through a store object of its own.
    static QVariant stored(const QString& key)
    {
        return SettingsStoreSandbox::openStore()->value(kRoot + QLatin1Char('/') + key);
    }

    QModelIndex valueCell(const QString& key) const { return model.indexForKey(key).siblingAtColumn(1); }

    SettingsStoreSandbox sandbox;
    std::unique_ptr<QSettings> store;
    BoundPanel panel;
    SettingsTreeModel model;
};

} // namespace treetest

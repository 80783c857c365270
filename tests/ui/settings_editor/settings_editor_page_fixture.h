#pragma once

// The profile editor page over a real store of the test's own (the settings tests' sandbox), its
// export and import folder in a temporary folder, with every profile operation counted: at the
// end of each test every operation that started has finished. Dialogs are answered through the
// modal handler of tests/support.

#include "ui/settings_editor/settings_editor_widget.h"

#include "settings/store/settings_broker.h"
#include "settings/store/settings_store_fixture.h"
#include "support/modal_handler.h"
#include "ui/settings_editor/settings_tree_model.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace pagetest {

using settingstest::SettingsStoreSandbox;
using testsupport::chooseFile;
using testsupport::ModalHandler;
using CommitResult = SettingsTreeModel::CommitResult;

inline const QString kBase = QStringLiteral("Vantorel");

inline QString profileGroup(const QString& name)
{
    return kBase + QStringLiteral("/Profiles/") + name;
}

// "title|text" of a message box.
inline QString boxText(const QMessageBox& box)
{
    return box.windowTitle() + QLatin1Char('|') + box.text();
}

// Presses a button of a message box as a person would.
inline void press(QWidget* modal, QMessageBox::StandardButton button)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(button), nullptr);
    box->button(button)->click();
}

// Runs the event loop until the condition holds or a generous time has passed.
template <typename Condition>
bool waitFor(Condition condition)
{
    const QDeadlineTimer deadline(20000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

class PageTest : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(started.count(), finished.count()) << "a profile operation stayed open"; }

    // Stores the values (keys relative to the profile group; full keys under the base group as
    // they are) and shows the profile as the one in use, on the page as a driver sees it: the tree
    // is read only once the page is shown.
    void open(const QMap<QString, QVariant>& values, const QString& profile = QStringLiteral("Race"))
    {
        openHidden(values, profile);
        page.show();
    }

    // As at the window's start: the page is set up before anyone has looked at it.
    void openHidden(const QMap<QString, QVariant>& values, const QString& profile = QStringLiteral("Race"))
    {
        seed(values, profile);
        store = SettingsStoreSandbox::openStore();
        broker = std::make_unique<SettingsBroker>(store.get(), kBase, nullptr);
        page.setSettingsBroker(broker.get());
        page.setActiveProfile(profile);
    }

    static void seed(const QMap<QString, QVariant>& values, const QString& profile)
    {
        QMap<QString, QVariant> full;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const bool absolute = it.key().startsWith(kBase + QLatin1Char('/'));
            full.insert(absolute ? it.key() : profileGroup(profile) + QLatin1Char('/') + it.key(), it.value());
        }
        SettingsStoreSandbox::seed(full);
    }

    // The profile's values as a fresh reader of the store sees them.
    static QVariantMap storedProfile(const QString& profile = QStringLiteral("Race"))
    {
        const std::unique_ptr<QSettings> reader = SettingsStoreSandbox::openStore();
        reader->beginGroup(profileGroup(profile));
        QVariantMap values;
        for (const QString& key : reader->allKeys())
            values.insert(key, reader->value(key));
        return values;
    }

    template <typename T>
    T* child(const char* name) const
    {
        T* found = page.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QTreeView* tree() const { return page.findChild<QTreeView*>(); }
    QAbstractItemModel* view() const { return tree()->model(); }

    QLineEdit* filter() const
    {
        for (QLineEdit* edit : page.findChildren<QLineEdit*>()) {
            if (edit->placeholderText() == QStringLiteral("Filter by setting, value or ID"))
                return edit;
        }
        ADD_FAILURE() << "no tree filter";
        return nullptr;
    }

    // The value shown beside a caption of the side panel ("Setting", "Type", "Path").
    QString caption(const QString& name) const
    {
        const QString text = QStringLiteral("<b>%1</b>:").arg(name);
        for (QLabel* label : page.findChildren<QLabel*>()) {
            if (label->text() == text) {
                const QList<QLabel*> row = label->parentWidget()->findChildren<QLabel*>();
                return row.value(1) != nullptr ? row.value(1)->text() : QString();
            }
        }
        ADD_FAILURE() << "no caption " << name.toStdString();
        return {};
    }

    // Makes the row of a key (relative to the profile group; empty for the top row) current.
    void select(const QString& key) const
    {
        const auto* proxy = static_cast<const QAbstractProxyModel*>(view());
        const QModelIndex index = proxy->mapFromSource(page.model()->indexForKey(key));
        ASSERT_TRUE(index.isValid()) << key.toStdString();
        tree()->setCurrentIndex(index);
    }

    void setApplyNow(bool on) const { child<QCheckBox>("liveApplyCheckBox")->setChecked(on); }

    void stage(const QString& key, const QVariant& value) const
    {
        SettingsTreeModel& model = *page.model();
        ASSERT_EQ(model.stageEdit(model.currentTarget(), key, value), CommitResult::Staged);
    }

    QTemporaryDir folder;
    SettingsStoreSandbox sandbox;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<SettingsBroker> broker;
    SettingsEditorWidget page{nullptr, {folder.path(), QString()}};
    QSignalSpy started{&page, &SettingsEditorWidget::profileOperationStarted};
    QSignalSpy finished{&page, &SettingsEditorWidget::profileOperationFinished};
};

} // namespace pagetest

#pragma once

// A settings controller over a store of the test's own, bound to a panel of every widget kind the
// store persists, with every write result and announcement recorded, and access to the
// controller's private steps.

#include "settings/settings_controller.h"

#include "settings/store/every_widget_panel_fixture.h"
#include "settings/store/settings_store_fixture.h"
#include "settings/store/settings_write_fixture.h"
#include "settings/store/widget_settings_keys.h"
#include "support/log_lines.h"
#include "ui/widgets/qt_print.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

struct SettingsControllerTestAccess
{
    using SaveResult = SettingsController::SaveResult;

    static SaveResult saveProfileSnapshot(SettingsController& controller, const QSet<QWidget*>& requested,
                                          SettingsController::SnapshotScope scope,
                                          SettingsController::PendingCommitPolicy policy,
                                          const std::optional<SettingsBroker::SubtreeReplacement>& replacement,
                                          SettingsController::SnapshotEqTreatment treatment)
    {
        return controller.saveProfileSnapshot(requested, scope, policy, replacement, treatment);
    }

    static void setChangeRecorder(SettingsController& controller, std::vector<QObject*>* recorder)
    {
        controller.changeRecorder_ = recorder;
    }

    // What the main window notes when it edits the EQ while the editor shows the profile.
    static void noteEqEdit(SettingsController& controller, const QString& group, const QSet<QString>& editedKeys,
                           const QHash<QString, qint64>& serials)
    {
        controller.eqEditGroup_ = group;
        controller.eqEditedKeys_ = editedKeys;
        controller.eqEditSerials_ = serials;
    }

    static QSet<QString> eqEditedKeys(const SettingsController& controller) { return controller.eqEditedKeys_; }
    static QHash<QString, qint64> eqEditSerials(const SettingsController& controller)
    {
        return controller.eqEditSerials_;
    }

    static bool linkedControlRestorable(SettingsController& controller, QObject* control, const QString& group,
                                        const QString& profileName, QHash<QObject*, bool>& cache)
    {
        return controller.linkedControlRestorable(control, group, profileName, cache);
    }

    static void queueSimRecord(SettingsController& controller, const QString& name)
    {
        controller.queueSimRecord(name);
    }

    // Runs work inside one sim-record batch.
    static void inSimRecordBatch(SettingsController& controller, const std::function<void()>& work)
    {
        SettingsController::SimRecordBatch batch(controller);
        work();
    }

    static QHash<QObject*, int> controlRoles(const SettingsController& controller) { return controller.controlRoles_; }

    static SettingsTreeModel::CommitResult commitEditorValues(SettingsController& controller,
                                                              const SettingsTreeModel::EditTarget& target,
                                                              const QMap<QString, QVariant>& values)
    {
        return controller.commitEditorValues(target, values);
    }

    static bool commitEditorMutation(SettingsController& controller, const SettingsTreeModel::Mutation& mutation)
    {
        return controller.commitEditorMutation(mutation);
    }

    // The owner of a key as found through the index of many lookups.
    static std::pair<QWidget*, QString> widgetForKeyIndexed(const SettingsController& controller, const QString& key)
    {
        const SettingsController::KeyOwnerScope owners(controller);
        return controller.widgetForKey(key);
    }

    static void setPreferredProfile(SettingsController& controller, const QString& name)
    {
        controller.preferredProfile_ = name;
    }

    static void requestResetAll(SettingsController& controller, vantorel::calibration::CalibrationReset calibration)
    {
        controller.onDestroyAllSettingsRequested(calibration);
    }

    static void setInMemoryFactoryValues(SettingsController& controller, const QMap<QString, QVariant>& values)
    {
        controller.inMemoryFactoryValues_ = values;
    }
};

namespace settingstest {

using CommitResult = SettingsTreeModel::CommitResult;

inline const QString kBase = QStringLiteral("Vantorel");
inline const QString kProfile = QStringLiteral("Race");
inline const QString kProfileGroup = QStringLiteral("Vantorel/Profiles/Race");
inline const QString kFactoryGroup = QStringLiteral("Vantorel/Factory");
// A second profile beside kProfile.
inline const QString kOther = QStringLiteral("Wet");
inline const QString kOtherGroup = QStringLiteral("Vantorel/Profiles/Wet");

// The main window's options: the broker's defaults with the fallbacks switched off for reads.
inline SettingsOptions windowOptions()
{
    SettingsOptions options;
    options.fallbackMode = kFallbacksOff;
    return options;
}

// The keys added, removed or changed between two views of the store.
inline QStringList changedKeys(const StoreMap& before, const StoreMap& after)
{
    QStringList keys;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()) || before.value(it.key()) != it.value())
            keys.append(it.key());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            keys.append(it.key());
    }
    return keys;
}

// The keys of a view that lie under a group (full paths).
inline QStringList keysUnder(const StoreMap& view, const QString& group)
{
    QStringList keys;
    for (auto it = view.cbegin(); it != view.cend(); ++it) {
        if (it.key().startsWith(group + QLatin1Char('/')))
            keys.append(it.key());
    }
    return keys;
}

struct WriteResult
{
    QStringList keys;
    int result = -1;

    bool operator==(const WriteResult& other) const = default;
};

inline void PrintTo(const WriteResult& written, std::ostream* out)
{
    *out << "{" << written.keys.join(QStringLiteral(", ")).toStdString() << "} -> " << written.result;
}

class ControllerTest : public ::testing::Test
{
protected:
    // The panel holds values every widget can store (an empty masked edit could not be saved).
    void SetUp() override
    {
        testsupport::takeLogLines();
        panel.fillSampleValues();
    }

    void TearDown() override
    {
        controller.reset();
        testsupport::takeLogLines();
    }

    // The controller over the store (opened as asked), bound to the panel's widgets, with the
    // profile "Race" active and every widget's key in the binding table.
    void start(SettingsOptions options = windowOptions(), StoreOpening opening = StoreOpening::Fresh)
    {
        store = sandbox.open(opening);
        broker = std::make_unique<SettingsBroker>(store.get(), kBase, nullptr);
        controller = std::make_unique<SettingsController>(broker.get(), std::move(options), nullptr, QStringList());
        controller->setBoundWidgets(bound());
        QHash<QObject*, QStringList> index;
        for (QWidget* widget : bound())
            index.insert(widget, {QStringLiteral("FFB Settings/") + widget->objectName()});
        controller->setControlKeyIndex(index);
        controller->setActiveProfileForTesting(kProfile);
        clearRecords();
        record();
    }

    // Every widget the controller binds: the panel's and the test's extra ones.
    std::vector<QWidget*> bound() const
    {
        std::vector<QWidget*> widgets = panel.widgets();
        widgets.insert(widgets.end(), extraWidgets.cbegin(), extraWidgets.cend());
        return widgets;
    }

    // A widget of the test's own, bound beside the panel's.
    template <typename T>
    T* addWidget(const char* name)
    {
        auto* widget = new T(&panel);
        widget->setObjectName(QLatin1String(name));
        extraWidgets.push_back(widget);
        return widget;
    }

    void record()
    {
        QObject::connect(controller.get(), &SettingsController::settingsWriteResult, controller.get(),
                         [this](const QStringList& keys, CommitResult result) {
                             writes.push_back({keys, static_cast<int>(result)});
                         });
        QObject::connect(controller.get(), &SettingsController::widgetKeysShouldRefresh, controller.get(),
                         [this](const QStringList& keys) { refreshed.append(keys); });
        QObject::connect(controller.get(), &SettingsController::crashContextNeedsRefresh, controller.get(),
                         [this] { ++crashContextRefreshes; });
    }

    // The profile as the panel holds it now.
    void seedProfile()
    {
        ASSERT_TRUE(broker->saveProfile(kProfile, bound(), controller->options(), {}, {}, std::nullopt, std::nullopt));
        clearRecords();
    }

    void clearRecords()
    {
        writes.clear();
        refreshed.clear();
        crashContextRefreshes = 0;
    }

    static QString keyOf(const QWidget* widget) { return kProfileGroup + QLatin1Char('/') + widgetSettingsKey(widget); }

    // Every changed key lies under the widget's key.
    static void expectOnlyUnder(const QStringList& changed, const QStringList& widgetKeys)
    {
        EXPECT_FALSE(changed.isEmpty());
        for (const QString& key : changed) {
            const bool under = std::any_of(widgetKeys.cbegin(), widgetKeys.cend(), [&key](const QString& widgetKey) {
                return key.startsWith(widgetKey + QLatin1Char('/'));
            });
            EXPECT_TRUE(under) << key.toStdString() << " changed";
        }
    }

    SettingsStoreSandbox sandbox;
    EveryWidgetPanel panel;
    std::vector<QWidget*> extraWidgets;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<SettingsBroker> broker;
    std::unique_ptr<SettingsController> controller;

    std::vector<WriteResult> writes;
    QStringList refreshed;
    int crashContextRefreshes = 0;
};

// The controller with the profile editor page bound and showing the active profile; the editor
// keeps edits pending (no commit on edit), as with "Apply now" off.
class EditorBoundTest : public ControllerTest
{
protected:
    void bindEditor()
    {
        start();
        seedProfile();
        // The page's export and import folders lie in a folder of the test's own.
        editor = new SettingsEditorWidget(&panel, {dataRoot.path(), QString()});
        controller->setUiBindings(editor, {}, {}, {}, kProfile, {});
        editor->model()->setCommitOnEdit(false);
        controller->watchBoundControls();
        clearRecords();
    }

    void stage(const QString& key, const QVariant& value)
    {
        SettingsTreeModel& model = *editor->model();
        ASSERT_EQ(model.stageEdit(model.currentTarget(), key, value), CommitResult::Staged);
    }

    // A widget's key relative to the profile group, with one of its properties.
    static QString relative(const QWidget* widget, const char* property)
    {
        return widgetSettingsKey(widget) + QLatin1Char('/') + QLatin1String(property);
    }

    QTemporaryDir dataRoot;
    SettingsEditorWidget* editor = nullptr;
};

} // namespace settingstest

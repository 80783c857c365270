// The Profile Editor's commits on a real window over a store of the test's own: a damaged import
// leaves the profile as it was and its controls as they can be saved, and a linked pair edited in
// the editor moves together on every profile, as it does in the window's own boxes.

#include "main_window_fixture.h"
#include "main_window_test_access.h"

#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_json.h"
#include "settings/store/widget_settings_keys.h"
#include "support/modal_handler.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

using Access = VantorelMainWindowTestAccess;
using CommitResult = SettingsTreeModel::CommitResult;

class SettingsEditorWindowTest : public ::testing::Test
{
protected:
    // Two profiles a previous run left behind, the first in use, and the window over them.
    void SetUp() override
    {
        {
            QSettings seed(parts.userSettings.windowStorePath(), QSettings::IniFormat);
            seed.setValue("Runtime/LastProfile", kInUse);
            for (const QString& name : {kInUse, kOther}) {
                seed.setValue("Vantorel/Profiles/" + name + "/ProfileInfo/simId", 1);
                seed.setValue("Vantorel/Profiles/" + name + "/ProfileInfo/simName", "LMU");
            }
        }
        window = parts.makeWindow(parts.completeBundle());
        ASSERT_EQ(Access::settings(*window)->activeProfileName(), kInUse);
    }
    void TearDown() override { window.reset(); }

    SettingsEditorWidget* editor() const { return window->findChild<SettingsEditorWidget*>("settingsEditorWidget"); }
    SettingsTreeModel& model() const { return *editor()->model(); }
    QDoubleSpinBox* spin(const char* name) const { return window->findChild<QDoubleSpinBox*>(name); }

    // A control's value key relative to a profile group.
    static QString valueKey(const QWidget* control) { return widgetSettingsKey(control) + QStringLiteral("/value"); }

    // Every key of the stored profiles as a fresh reader of the file sees it.
    QMap<QString, QString> storedProfiles() const
    {
        QSettings reader(parts.userSettings.windowStorePath(), QSettings::IniFormat);
        reader.beginGroup(QStringLiteral("Vantorel/Profiles"));
        QMap<QString, QString> keys;
        for (const QString& key : reader.allKeys())
            keys.insert(key, reader.value(key).toString());
        return keys;
    }

    double stored(const QString& profile, const QString& key) const
    {
        QSettings reader(parts.userSettings.windowStorePath(), QSettings::IniFormat);
        return reader.value("Vantorel/Profiles/" + profile + "/" + key).toDouble();
    }

    CommitResult edit(const QString& key, const QVariant& value) const
    {
        return model().stageEdit(model().currentTarget(), key, value);
    }

    const QString kInUse = QStringLiteral("Race");
    const QString kOther = QStringLiteral("Wet");
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
};

// Overall Gain's value replaced by an object, an array or a text in an export: refused in either
// route (the model, the Import button with a file) on the profile in use and on another, the store
// unchanged key by key; the gain is still changed and stored afterwards.
TEST_F(SettingsEditorWindowTest, ADamagedImportChangesNothingAndTheGainStillSaves)
{
    QDoubleSpinBox* gain = spin("overallGainDoubleSpinBox");
    ASSERT_NE(gain, nullptr);
    gain->setValue(1.4);
    const QString gainKey = valueKey(gain);
    ASSERT_DOUBLE_EQ(stored(kInUse, gainKey), 1.4);
    model().setCommitOnEdit(true);

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("damaged.json"));
    const QJsonValue damaged[] = {QJsonObject{{QStringLiteral("x"), 1}}, QJsonArray{1, 2},
                                  QJsonValue(QStringLiteral("loud"))};
    for (const QJsonValue& value : damaged) {
        for (const QString& profile : {kInUse, kOther}) {
            for (const bool button : {false, true}) {
                const QString shown =
                    QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
                SCOPED_TRACE((shown + " into " + profile + (button ? " through the button" : " through the model"))
                                 .toStdString());
                editor()->showProfile(profile);
                // The profile's own export with the gain's value damaged by hand.
                std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(model().exportJson(QString()));
                ASSERT_TRUE(payload);
                const QStringList path = gainKey.split(QLatin1Char('/'));
                std::function<QJsonObject(QJsonObject, int)> damage = [&](QJsonObject node, int depth) {
                    const QString& part = path.at(depth);
                    const bool last = depth + 1 == path.size();
                    node.insert(part, last ? value : QJsonValue(damage(node.value(part).toObject(), depth + 1)));
                    return node;
                };
                const QByteArray bytes = writeSettingsJson(damage(*payload, 0), false);
                ASSERT_FALSE(bytes.isEmpty());

                const QMap<QString, QString> before = storedProfiles();
                if (button) {
                    const QStringList warnings =
                        testsupport::importThroughButton(*editor(), file, bytes, QMessageBox::Yes);
                    EXPECT_EQ(warnings.size(), 1);
                    EXPECT_TRUE(warnings.value(0).startsWith(QStringLiteral("Import failed:")))
                        << warnings.value(0).toStdString();
                } else {
                    const int replace = static_cast<int>(RestoreMode::Replace);
                    EXPECT_FALSE(model().importJson(model().currentTarget(), QString(), bytes, replace));
                }
                EXPECT_EQ(storedProfiles(), before);
            }
        }
    }

    editor()->showProfile(kInUse);
    gain->setValue(1.6);
    EXPECT_DOUBLE_EQ(stored(kInUse, gainKey), 1.6);
    editor()->showProfile(kOther);
    EXPECT_EQ(edit(gainKey, 0.8), CommitResult::Committed);
    EXPECT_DOUBLE_EQ(stored(kOther, gainKey), 0.8);
    EXPECT_DOUBLE_EQ(gain->value(), 1.6);
}

// With understeer and oversteer linked, an edit of either gain in the editor stores both, on a
// profile not in use as on the one in use; made current, the boxes show what the store holds.
TEST_F(SettingsEditorWindowTest, ALinkedPairMovesTogetherOnEveryProfile)
{
    QDoubleSpinBox* under = spin("understeerGainDoubleSpinBox");
    QDoubleSpinBox* over = spin("oversteerGainDoubleSpinBox");
    auto* link = window->findChild<QCheckBox*>("underOverLinkCheckBox");
    ASSERT_NE(under, nullptr);
    ASSERT_NE(over, nullptr);
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->isChecked());
    const QString underKey = valueKey(under);
    const QString overKey = valueKey(over);
    model().setCommitOnEdit(true);

    editor()->showProfile(kOther);
    EXPECT_EQ(edit(underKey, 1.02), CommitResult::Committed);
    EXPECT_DOUBLE_EQ(stored(kOther, underKey), 1.02);
    EXPECT_DOUBLE_EQ(stored(kOther, overKey), 1.02);
    EXPECT_EQ(edit(overKey, 2.02), CommitResult::Committed);
    EXPECT_DOUBLE_EQ(stored(kOther, underKey), 2.02);
    EXPECT_DOUBLE_EQ(stored(kOther, overKey), 2.02);
    EXPECT_DOUBLE_EQ(under->value(), 0.25) << "the profile in use is not touched";

    editor()->showProfile(kInUse);
    EXPECT_EQ(edit(underKey, 1.5), CommitResult::Committed);
    EXPECT_DOUBLE_EQ(under->value(), 1.5);
    EXPECT_DOUBLE_EQ(over->value(), 1.5);
    EXPECT_DOUBLE_EQ(stored(kInUse, underKey), 1.5);
    EXPECT_DOUBLE_EQ(stored(kInUse, overKey), 1.5);

    emit window->findChild<SearchableComboBox*>("currentProfileComboBox")->activatedData(kOther);
    ASSERT_EQ(Access::settings(*window)->activeProfileName(), kOther);
    EXPECT_DOUBLE_EQ(under->value(), stored(kOther, underKey));
    EXPECT_DOUBLE_EQ(over->value(), stored(kOther, overKey));
    EXPECT_DOUBLE_EQ(over->value(), 2.02);
}

} // namespace

// The Profile Editor's commits on a real window over a store of the test's own: a damaged import
// leaves the profile as it was and its controls as they can be saved, and a linked pair edited in
// the editor moves together on every profile, as it does in the window's own boxes. What the tree
// shows, an export writes and the store keeps is what the boxes and the engine use: a linked pair
// or a value with more decimals than its box imported or stored by an older version. A list the
// editor refuses stays offered across a tab round trip and is said to be lost at a profile switch.

#include "main_window_fixture.h"
#include "main_window_test_access.h"

#include "runtime/core/gen_param_types.h"
#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_json.h"
#include "settings/store/widget_settings_keys.h"
#include "support/log_lines.h"
#include "support/modal_handler.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <map>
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

    // What the tree shows for a key of the profile shown.
    QString shown(const QString& key) const { return model().indexForKey(key).siblingAtColumn(1).data().toString(); }

    // A key's value in an export of the profile shown.
    QJsonValue exported(const QString& key) const
    {
        const std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(model().exportJson(QString()));
        if (!payload)
            return {};
        QJsonValue node = *payload;
        for (const QString& part : key.split(QLatin1Char('/')))
            node = node.toObject().value(part);
        return node;
    }

    // The profile shown exported, with these keys set, as a file's bytes.
    QByteArray exportWith(const QMap<QString, QJsonValue>& values) const
    {
        std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(model().exportJson(QString()));
        if (!payload)
            return {};
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QStringList path = it.key().split(QLatin1Char('/'));
            std::function<QJsonObject(QJsonObject, int)> put = [&](QJsonObject node, int depth) {
                const bool last = depth + 1 == path.size();
                node.insert(path.at(depth), last ? it.value() : QJsonValue(put(node.value(path.at(depth)).toObject(),
                                                                                depth + 1)));
                return node;
            };
            payload = put(*payload, 0);
        }
        return writeSettingsJson(*payload, false);
    }

    // The last value the window sent the engine for a parameter, once it is the one expected or a
    // generous time has passed: the window pushes its parameters on a timer of its own.
    float engineGot(uint16_t key, float expected)
    {
        static_cast<void>(QTest::qWaitFor(
            [&] {
                parts.buffers->mathCommands.popBatch(1024, [&](fp::RuntimeCommand& command) {
                    if (const fp::MsgSetParams* message = command.asSetParams()) {
                        for (int i = 0; i < message->count; ++i)
                            engine[message->entries[i].key] = fp::paramValueAs<float>(message->entries[i].value);
                    }
                });
                return engine.count(key) != 0 && engine.at(key) == expected;
            },
            5000));
        return engine.count(key) != 0 ? engine.at(key) : -1.0f;
    }

    QSettings& store() const { return *editor()->settingsBroker()->store(); }

    // A tab clicked as a hand clicks it, with time between press and release.
    void clickTab(QWidget* page) const
    {
        auto* tabs = window->findChild<QTabWidget*>("tabWidget");
        ASSERT_NE(tabs, nullptr);
        const int index = tabs->indexOf(page);
        ASSERT_GE(index, 0);
        const QPoint at = tabs->tabBar()->mapTo(window.get(), tabs->tabBar()->tabRect(index).center());
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
        QTest::qWait(120);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at);
        ASSERT_EQ(tabs->currentIndex(), index);
    }

    // The EQ gains' cell in the tree of the editor tab.
    QModelIndex gainsCell() const
    {
        auto* tree = editor()->findChild<QTreeView*>();
        const auto* proxy = static_cast<const QAbstractProxyModel*>(tree->model());
        return proxy->mapFromSource(model().indexForKey(gainsKey())).siblingAtColumn(1);
    }
    QString gainsKey() const
    {
        return widgetSettingsKey(window->findChild<QWidget*>("eqGraphicsView")) + "/eqGainsDb";
    }

    // The shown window's EQ gains list given "1.5 x 0" on the Profile Editor tab and Return
    // pressed, input through the window: refused, its editor stays open with the text.
    void refuseGainsList()
    {
        // The overlays off: the offscreen platform gives a shown one the activation.
        for (const char* overlay :
             {"showFFBWidgetCheckBox", "showSlipAnglesWidgetCheckBox", "showThrottleBrakeCheckBox"})
            window->findChild<QCheckBox*>(overlay)->setChecked(false);
        window->resize(1280, 720);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // An EQ edit stores the EQ's lists, the gains among them.
        auto* bands = window->findChild<QSpinBox*>("eqBandSpinBox");
        ASSERT_NE(bands, nullptr);
        bands->setValue(bands->value() + 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return storedProfiles().contains(kInUse + "/" + gainsKey()); }));
        clickTab(window->findChild<QWidget*>("settingsEditorTab"));

        auto* tree = editor()->findChild<QTreeView*>();
        tree->expandAll();
        const QModelIndex cell = gainsCell();
        ASSERT_TRUE(cell.isValid());
        tree->scrollTo(cell);
        tree->setFocus();
        tree->setCurrentIndex(cell);
        QTest::keyClick(window->windowHandle(), Qt::Key_F2);
        auto* line = qobject_cast<QLineEdit*>(tree->indexWidget(cell));
        ASSERT_NE(line, nullptr);
        line->selectAll();
        for (const char c : QByteArrayLiteral("1.5 x 0"))
            QTest::keyClick(window->windowHandle(), c);
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    const QString kInUse = QStringLiteral("Race");
    const QString kOther = QStringLiteral("Wet");
    QTemporaryDir folder;
    std::map<uint16_t, float> engine;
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

// Understeer 1.25 and oversteer 3.75 in a file while the link is on, imported by either mode into
// either profile: both are stored as 1.25, which the engine gets for both; the tree and an export
// show it. "Add missing only" into a profile that keeps its own oversteer cannot store it so, and
// refuses the file with nothing changed.
TEST_F(SettingsEditorWindowTest, ALinkedPairImportedApartIsStoredAsTheEngineGetsIt)
{
    QDoubleSpinBox* under = spin("understeerGainDoubleSpinBox");
    QDoubleSpinBox* over = spin("oversteerGainDoubleSpinBox");
    ASSERT_TRUE(window->findChild<QCheckBox*>("underOverLinkCheckBox")->isChecked());
    const QString underKey = valueKey(under);
    const QString overKey = valueKey(over);
    const QString file = folder.filePath(QStringLiteral("pair.json"));

    for (const QString& profile : {kInUse, kOther}) {
        // The profiles hold neither gain yet: "Add missing only" takes the file's, then Replace.
        for (const QMessageBox::StandardButton mode : {QMessageBox::No, QMessageBox::Yes}) {
            SCOPED_TRACE((profile + (mode == QMessageBox::Yes ? " Replace" : " Add missing only")).toStdString());
            editor()->showProfile(profile);
            const QByteArray bytes = exportWith({{underKey, 1.25}, {overKey, 3.75}});
            EXPECT_TRUE(testsupport::importThroughButton(*editor(), file, bytes, mode).isEmpty());
            EXPECT_DOUBLE_EQ(stored(profile, underKey), 1.25);
            EXPECT_DOUBLE_EQ(stored(profile, overKey), 1.25);
            EXPECT_EQ(shown(underKey), QStringLiteral("1.25"));
            EXPECT_EQ(shown(overKey), QStringLiteral("1.25"));
            EXPECT_EQ(exported(overKey), QJsonValue(1.25));
            if (profile == kInUse) {
                EXPECT_DOUBLE_EQ(over->value(), 1.25);
                EXPECT_EQ(engineGot(fp::GEN_UNDERSTEER_GAIN, 1.25f), 1.25f);
                EXPECT_EQ(engineGot(fp::GEN_OVERSTEER_GAIN, 1.25f), 1.25f);
            }
            store().remove("Vantorel/Profiles/" + profile + "/" + underKey);
            store().remove("Vantorel/Profiles/" + profile + "/" + overKey);
        }
    }

    // The profile keeps oversteer 3.75 (as an older version stored it) and lacks understeer.
    store().setValue("Vantorel/Profiles/" + kOther + "/" + overKey, 3.75);
    editor()->showProfile(kOther);
    const QMap<QString, QString> before = storedProfiles();
    const QStringList warnings =
        testsupport::importThroughButton(*editor(), file, exportWith({{underKey, 1.25}}), QMessageBox::No);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("Import failed:")));
    EXPECT_EQ(storedProfiles(), before);
}

// A profile an older version stored with the pair apart and Overall Gain at 1.7637 (its box shows
// two decimals): the tree and an export show 1.25 for both gains and 1.76, the boxes and the engine
// use them once it is made current, and the stored file is left as it was.
TEST_F(SettingsEditorWindowTest, AnOlderStoreIsShownAndExportedAsWhatIsInForce)
{
    QDoubleSpinBox* under = spin("understeerGainDoubleSpinBox");
    QDoubleSpinBox* over = spin("oversteerGainDoubleSpinBox");
    QDoubleSpinBox* gain = spin("overallGainDoubleSpinBox");
    ASSERT_EQ(gain->decimals(), 2);
    const QString group = "Vantorel/Profiles/" + kOther + "/";
    store().setValue(group + valueKey(under), 1.25);
    store().setValue(group + valueKey(over), 3.75);
    store().setValue(group + valueKey(gain), 1.7637);

    editor()->showProfile(kOther);
    EXPECT_EQ(shown(valueKey(under)), QStringLiteral("1.25"));
    EXPECT_EQ(shown(valueKey(over)), QStringLiteral("1.25"));
    EXPECT_EQ(shown(valueKey(gain)), QStringLiteral("1.76"));
    EXPECT_EQ(exported(valueKey(over)), QJsonValue(1.25));
    EXPECT_EQ(exported(valueKey(gain)), QJsonValue(1.76));
    EXPECT_DOUBLE_EQ(stored(kOther, valueKey(over)), 3.75);
    EXPECT_DOUBLE_EQ(stored(kOther, valueKey(gain)), 1.7637);
    // Each row refreshed on its own, as after its control changes, still shows what is in force.
    for (QDoubleSpinBox* box : {under, over, gain})
        editor()->refreshKey(valueKey(box));
    EXPECT_EQ(shown(valueKey(over)), QStringLiteral("1.25"));
    EXPECT_EQ(shown(valueKey(gain)), QStringLiteral("1.76"));

    emit window->findChild<SearchableComboBox*>("currentProfileComboBox")->activatedData(kOther);
    ASSERT_EQ(Access::settings(*window)->activeProfileName(), kOther);
    EXPECT_DOUBLE_EQ(over->value(), 1.25);
    EXPECT_DOUBLE_EQ(gain->value(), 1.76);
    EXPECT_EQ(engineGot(fp::GEN_OVERSTEER_GAIN, 1.25f), 1.25f);
    EXPECT_EQ(engineGot(fp::GEN_OVERALL_GAIN, 1.76f), 1.76f);
    EXPECT_EQ(shown(valueKey(over)), QStringLiteral("1.25"));
    EXPECT_EQ(shown(valueKey(gain)), QStringLiteral("1.76"));
}

// Overall Gain at 1.7637 in a file, imported by either mode into either profile: stored, shown
// and exported as 1.76, which the box shows and the engine gets; before, the import was refused.
TEST_F(SettingsEditorWindowTest, AValueWithMoreDecimalsThanItsBoxIsImportedAsTheBoxTakesIt)
{
    QDoubleSpinBox* gain = spin("overallGainDoubleSpinBox");
    const QString gainKey = valueKey(gain);
    const QString file = folder.filePath(QStringLiteral("gain.json"));
    for (const QString& profile : {kInUse, kOther}) {
        for (const QMessageBox::StandardButton mode : {QMessageBox::No, QMessageBox::Yes}) {
            SCOPED_TRACE((profile + (mode == QMessageBox::Yes ? " Replace" : " Add missing only")).toStdString());
            store().remove("Vantorel/Profiles/" + profile + "/" + gainKey);
            editor()->showProfile(profile);
            EXPECT_TRUE(testsupport::importThroughButton(*editor(), file, exportWith({{gainKey, 1.7637}}), mode)
                            .isEmpty());
            EXPECT_DOUBLE_EQ(stored(profile, gainKey), 1.76);
            EXPECT_EQ(shown(gainKey), QStringLiteral("1.76"));
            EXPECT_EQ(exported(gainKey), QJsonValue(1.76));
            if (profile == kInUse) {
                EXPECT_DOUBLE_EQ(gain->value(), 1.76);
                EXPECT_EQ(engineGot(fp::GEN_OVERALL_GAIN, 1.76f), 1.76f);
            }
        }
    }
}

// The EQ gains list given "1.5 x 0" on the Profile Editor tab of the shown window, input through
// the window: after a round trip through another tab it is still offered with its message, as it is
// when the profile box makes another profile current; showing another profile in the editor drops
// it and the page says it was not stored.
TEST_F(SettingsEditorWindowTest, ARefusedListOutlivesATabRoundTripAndIsSaidLostAtAProfileSwitch)
{
    refuseGainsList();
    if (HasFatalFailure())
        return;
    const QString before = storedProfiles().value(kInUse + "/" + gainsKey());
    QWindow* handle = window->windowHandle();
    QWidget* editorTab = window->findChild<QWidget*>("settingsEditorTab");
    auto* tree = editor()->findChild<QTreeView*>();
    const QModelIndex cell = gainsCell();
    const QString key = gainsKey();
    auto* message = editor()->findChild<QLabel*>("refusedValueMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());

    clickTab(window->findChild<QWidget*>("vehicleTab"));
    clickTab(editorTab);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains(QStringLiteral("\"1.5 x 0\" is not stored")))
        << message->text().toStdString();
    ASSERT_EQ(editor()->refusedTexts().size(), 1);
    EXPECT_EQ(editor()->refusedTexts().first().key, key);
    tree->setFocus();
    tree->setCurrentIndex(cell);
    QTest::keyClick(handle, Qt::Key_F2);
    auto* line = qobject_cast<QLineEdit*>(tree->indexWidget(cell));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("1.5 x 0"));

    // Another profile made current by the profile box: the editor still shows this one, whose
    // row keeps the text.
    emit window->findChild<SearchableComboBox*>("currentProfileComboBox")->activatedData(kOther);
    ASSERT_EQ(Access::settings(*window)->activeProfileName(), kOther);
    clickTab(editorTab);
    ASSERT_EQ(editor()->shownProfile(), kInUse);
    EXPECT_EQ(editor()->refusedTexts().size(), 1);
    EXPECT_TRUE(message->isVisible());

    // The other profile picked in the editor's list: the text goes, and the page says so.
    auto* profiles = editor()->findChild<QListWidget*>("profileListWidget");
    const QList<QListWidgetItem*> items = profiles->findItems(kOther, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    const QPoint at = profiles->viewport()->mapTo(window.get(), profiles->visualItemRect(items.first()).center());
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::qWait(120);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
    ASSERT_EQ(editor()->shownProfile(), kOther);
    EXPECT_TRUE(editor()->refusedTexts().isEmpty());
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().endsWith(QStringLiteral(": \"1.5 x 0\" was not stored."))) << message->text().toStdString();
    EXPECT_EQ(storedProfiles().value(kInUse + "/" + key), before);
}

// The list refused and its editor still open in the cell when the window closes for real: the
// close asks about it by its row and text; declined, the text stays offered; agreed, the program
// ends without it, and the log says it was not stored.
TEST_F(SettingsEditorWindowTest, ARefusedListStillOpenInItsCellIsAskedAboutAtAClose)
{
    refuseGainsList();
    if (HasFatalFailure())
        return;
    ASSERT_NE(editor()->findChild<QTreeView*>()->indexWidget(gainsCell()), nullptr) << "the editor stays open";
    const QString row = editor()->refusedTexts().value(0).row;
    ASSERT_FALSE(row.isEmpty());

    QCloseEvent close; // the title-bar close without a tray ends the program
    QCoreApplication::sendEvent(window.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    QMessageBox* question = Access::exitPrompt(*window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Profile Editor has unapplied changes. Closing Vantorel will discard "
                                               "those changes. Saved profiles will be kept.\n%1: \"1.5 x 0\" is not "
                                               "stored.")
                                    .arg(row));
    question->button(QMessageBox::Cancel)->click();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(editor()->refusedTexts().size(), 1) << "still offered";

    QCloseEvent again;
    QCoreApplication::sendEvent(window.get(), &again);
    ASSERT_NE(Access::exitPrompt(*window), nullptr);
    testsupport::takeLogLines();
    Access::exitPrompt(*window)->button(QMessageBox::Discard)->click();
    EXPECT_FALSE(window->isVisible());
    window.reset();
    const std::string lost = "Closing the Profile Editor without storing \"1.5 x 0\" typed for " + row.toStdString()
                             + ": it was not a valid value";
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogWarning, lost), 1);
}

} // namespace

// What the main window and the automatic profile choice hand the settings controller: control
// roles, the editor bindings, and the save of edits held back while saving was paused.

#include "settings_controller_fixture.h"

#include <QSpinBox>

namespace settingstest {
namespace {

// QObject::receivers() is protected, so counting the connections of a control takes a subclass.
class CountingSpinBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;
    int destroyedReceivers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

TEST_F(ControllerTest, AControlRoleGoesWithItsControlAndIsConnectedOnce)
{
    start();
    controller->watchBoundControls();
    auto* roled = new CountingSpinBox(&panel);
    // Other code may already be connected to destroyed, so only the difference from this count is
    // checked.
    const int before = roled->destroyedReceivers();
    // A null control must be ignored and add no entry; the map below holds the roled box alone.
    controller->setControlRole(nullptr, 1);
    controller->setControlRole(roled, 1);
    controller->setControlRole(roled, 2);
    // Changing the role from 1 to 2 replaces the value and must not connect a second time.
    EXPECT_EQ(roled->destroyedReceivers(), before + 1);
    EXPECT_EQ(SettingsControllerTestAccess::controlRoles(*controller), (QHash<QObject*, int>{{roled, 2}}));
    // Deleting the control has to remove its entry, or the map would keep a dangling pointer as a
    // key.
    delete roled;
    EXPECT_TRUE(SettingsControllerTestAccess::controlRoles(*controller).isEmpty());

    // Role 1 made the box only announce; once the last role is 0 it is saved again.
    seedProfile();
    controller->setControlRole(panel.doubleSpin, 1);
    controller->setControlRole(panel.doubleSpin, 0);
    panel.doubleSpin->setValue(panel.doubleSpin->value() + 1);
    EXPECT_EQ(writes, (std::vector<WriteResult>{{{keyOf(panel.doubleSpin)}, 0}}));
}

TEST_F(ControllerTest, APageThatIsNoEditorLeavesTheEarlierBindingsInPlace)
{
    start();
    auto* editor = new SettingsEditorWidget(&panel);
    const QHash<QString, QWidget*> keyToWidget{{QStringLiteral("FFB Settings/spin"), panel.spin}};
    controller->setUiBindings(editor, keyToWidget, {QStringLiteral("panel")}, {}, kProfile, {});
    // A plain panel is no editor, so the whole call is ignored, including its empty maps and the
    // profile name Other.
    controller->setUiBindings(&panel, {}, {}, {}, QStringLiteral("Other"), {});
    EXPECT_EQ(controller->editor(), editor);
    EXPECT_EQ(editor->activeProfile(), kProfile);
    EXPECT_EQ(editor->model()->keyPatterns(), QStringList{QStringLiteral("panel")});
    NumericConstraints limits;
    EXPECT_TRUE(editor->introspector().numericConstraints(QStringLiteral("FFB Settings/spin"), limits));
}

TEST_F(ControllerTest, EditsHeldBackWhileSavingWasPausedAreSavedForTheirProfileOnly)
{
    start();
    seedProfile();
    controller->watchBoundControls();
    std::vector<SettingsController::SnapshotEqTreatment> asked;
    // Counts how often the EQ treatment is asked for. Of the first two savePendingEdits calls only
    // the one that really saves may ask.
    controller->setSnapshotEqTreatmentProvider([&asked] {
        asked.push_back(SettingsController::SnapshotEqTreatment::HoldEqState);
        return asked.back();
    });
    controller->setProfileSavingPaused(true);
    panel.spin->setValue(panel.spin->value() + 1);
    panel.check->toggle();
    EXPECT_TRUE(writes.empty());

    // The call during the pause must also keep the held edits, since the next call is expected to
    // save both.
    controller->savePendingEdits();
    EXPECT_TRUE(writes.empty()) << "nothing while saving is paused";
    controller->setProfileSavingPaused(false);
    controller->savePendingEdits();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].result, 0);
    QStringList saved = writes[0].keys;
    // Sorted on both sides because the order in which held edits are saved is not part of the
    // check.
    saved.sort();
    QStringList expected{keyOf(panel.check), keyOf(panel.spin)};
    expected.sort();
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(broker->value(keyOf(panel.spin) + QStringLiteral("/value")).toInt(), panel.spin->value());

    // Once saved they are gone; edits held for a profile no longer active are dropped.
    clearRecords();
    controller->savePendingEdits();
    EXPECT_TRUE(writes.empty());
    controller->setProfileSavingPaused(true);
    panel.spin->setValue(panel.spin->value() + 1);
    // The held edit belongs to the profile that was active when it was made, so it must not be
    // written into Street.
    controller->setActiveProfileForTesting(QStringLiteral("Street"));
    controller->setProfileSavingPaused(false);
    controller->savePendingEdits();
    EXPECT_TRUE(writes.empty());
}

} // namespace
} // namespace settingstest

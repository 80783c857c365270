// The EQ state as one unit: which stored values form a state the controls take, how an editor
// commit is made consistent, and the EQ-state save against the profile editor's pending edits.

#include "settings_controller_fixture.h"

#include "ui/eq_editor/eq_graph_view.h"

#include <QCheckBox>
#include <QSpinBox>

using namespace settingstest;

namespace {

using Mode = EqGraphView::TopologyMode;

// The panel's EQ graph with a band-count box, a spacing box and a cut-maximum box beside it.
class EqStateTest : public EditorBoundTest
{
protected:
    // Has to run before bindEditor(). addWidget() puts each box into extraWidgets, and start()
    // passes bound() to the controller once and seeds the profile from it, so a box added later
    // would be neither bound nor in the stored profile.
    void addEqControls()
    {
        bands = addWidget<QSpinBox>("bands");
        // Two limits the tests rely on: 17 is the first count above the range, and 4 matches the
        // four centres of the panel's graph.
        bands->setRange(2, 16);
        bands->setValue(4);
        spacing = addWidget<QCheckBox>("logSpacing");
        spacing->setChecked(true);
        cutMax = addWidget<QCheckBox>("cutMax");
    }

    void bindEq()
    {
        addEqControls();
        bindEditor();
        // The controller is created inside start(), which bindEditor() calls, so the EQ controls
        // can only be handed over after it.
        controller->setEqStateControls(bands, panel.eq, spacing, cutMax);
    }

    // These keys are relative to the profile group, the form that captured values and staged edits
    // use. They are built from the widgets themselves, so they stay usable after the controller's
    // EQ controls are unset.
    QString bandKey() const { return relative(bands, "value"); }
    QString spacingKey() const { return relative(spacing, "checked"); }
    QString graphKey(const char* property) const { return relative(panel.eq, property); }

    // The stored form of the panel's state: four custom bands, log spacing.
    QMap<QString, QVariant> state() const
    {
        // Reads the widgets as they are at the call, so a test takes this before it changes a
        // control.
        return SettingsBroker::captureWidgets(bound(), controller->options());
    }

    // An automatic layout of count bands in the stored form, with the given gains.
    QMap<QString, QVariant> autoState(int count, bool logSpacing) const
    {
        // Starts from the full captured state and overwrites only what the layout, mode, count and
        // spacing define, so the values of all other widgets stay present. The widgets themselves
        // are not touched.
        QMap<QString, QVariant> values = state();
        // The second argument has the opposite sense of logSpacing, hence the negation;
        // defaultCenters below does the same.
        const std::optional<QVariantMap> layout = panel.eq->defaultTopologyProperties(count, !logSpacing);
        EXPECT_TRUE(layout.has_value());
        for (auto it = layout->cbegin(); it != layout->cend(); ++it)
            values.insert(relative(panel.eq, it.key().toLatin1().constData()), it.value());
        values.insert(graphKey("eqTopologyMode"), 0);
        values.insert(bandKey(), count);
        values.insert(spacingKey(), logSpacing);
        return values;
    }

    // Null until addEqControls() runs, so the key helpers and state() need bindEq() first. The
    // panel is the parent and owns the boxes.
    QSpinBox* bands = nullptr;
    QCheckBox* spacing = nullptr;
    QCheckBox* cutMax = nullptr;
};

TEST_F(EqStateTest, WhichStoredValuesFormAnApplicableState)
{
    bindEq();
    const QMap<QString, QVariant> custom = state();
    // Four centres for the four bands of the captured state, so that row agrees on the count and
    // is accepted as a custom layout.
    const QVariantList nonDefault{40.0, 160.0, 640.0, 2560.0};
    struct Case
    {
        const char* name;
        QMap<QString, QVariant> overrides;
        bool expected;
    };
    // Each row lays its overrides over the custom state. Five bands over four centres fail because
    // 5 differs from 4, while the text "true" fails on its type although it reads as a valid
    // spacing.
    const Case cases[] = {
        {"the panel's custom state", {}, true},
        {"five bands, four centres", {{bandKey(), 5}}, false},
        {"a band count outside the box's range", {{bandKey(), 17}, {graphKey("eqCentersHz"), QVariantList()}}, false},
        {"automatic topology with centres that are no default layout",
         {{graphKey("eqTopologyMode"), 0}},
         false},
        {"the same centres as a custom layout", {{graphKey("eqCentersHz"), nonDefault}}, true},
        {"spacing stored as text", {{spacingKey(), QStringLiteral("true")}}, false},
        {"centres that are no list", {{graphKey("eqCentersHz"), 40.0}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(controller->eqStateValuesApplicable(custom, c.overrides, 0), c.expected) << c.name;
    // The base is empty, so the overrides must supply the whole state. Six bands without log
    // spacing pass while the boxes still show four with it: the values are judged, not what the
    // controls show.
    EXPECT_TRUE(controller->eqStateValuesApplicable({}, autoState(6, false), 0)) << "a default layout in Auto";

    // One missing control is enough to switch the check off: the five-against-four override
    // refused above is now accepted.
    controller->setEqStateControls(nullptr, panel.eq, spacing, cutMax);
    EXPECT_TRUE(controller->eqStateValuesApplicable(custom, {{bandKey(), 5}}, 0)) << "nothing to check";
}

TEST_F(EqStateTest, EditorCommitsAreMadeConsistentBeforeTheyAreWritten)
{
    bindEq();
    const QMap<QString, QVariant> custom = state();
    QMap<QString, QVariant> automatic = autoState(4, true);
    // Four distinct non-zero gains, so a row can tell gains that were kept from gains reset to
    // zero.
    automatic.insert(graphKey("eqGainsDb"), QVariantList{1.0, 2.0, 3.0, 4.0});
    // Together these five keys make up a whole graph edit. The band count is left out on purpose,
    // since it has to be derived from the number of centres.
    const QStringList graphKeys{graphKey("eqCentersHz"), graphKey("eqGainsDb"), graphKey("eqBandTypes"),
                                graphKey("eqBandQ"), graphKey("eqTopologyMode")};
    // Dereferences the layout unchecked, so call it only with counts that have a default layout,
    // such as the 4 and 6 used here.
    const auto defaultCenters = [this](int count, bool logSpacing) {
        return panel.eq->defaultTopologyProperties(count, !logSpacing)->value("eqCentersHz");
    };

    struct Case
    {
        const char* name;
        QMap<QString, QVariant> previous;
        QMap<QString, QVariant> changes;
        RestoreMode mode;
        int otherProfile;
        bool expected;
        QMap<QString, QVariant> derivedSubset; // each must be derived with this value
    };
    // After the four lists are replaced with three entries each, only the topology mode still
    // comes from the custom state.
    QMap<QString, QVariant> threeCustom;
    for (const QString& key : graphKeys)
        threeCustom.insert(key, custom.value(key));
    threeCustom.insert(graphKey("eqCentersHz"), QVariantList{100.0, 1000.0, 5000.0});
    threeCustom.insert(graphKey("eqGainsDb"), QVariantList{0.0, 1.0, 2.0});
    threeCustom.insert(graphKey("eqBandTypes"), QVariantList{1, 1, 1});
    threeCustom.insert(graphKey("eqBandQ"), QVariantList{1.0, 1.0, 1.0});
    QMap<QString, QVariant> tooMany = threeCustom;
    // Centres 30, 60 and so on up to 510, one more than the band-count box can take, so no valid
    // count can be derived.
    QVariantList seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(30.0 * (i + 1));
    tooMany.insert(graphKey("eqCentersHz"), seventeen);

    // The Merge rows repeat changes that are accepted with Replace, so the mode alone decides. Six
    // bands need new centres, gains and mode, and three centres need the stored count of 4 to
    // become 3; Merge refuses both instead of overwriting those values.
    const Case cases[] = {
        {"a new band count regenerates the default layout",
         custom, {{bandKey(), 6}}, RestoreMode::Replace, 0, true,
         {{graphKey("eqCentersHz"), defaultCenters(6, true)},
          {graphKey("eqGainsDb"), QVariantList(6, 0.0)},
          {graphKey("eqTopologyMode"), 0}}},
        {"a new band count with Merge", custom, {{bandKey(), 6}}, RestoreMode::Merge, 0, false, {}},
        {"a whole graph without band count sets the count", custom, threeCustom, RestoreMode::Replace, 0, true,
         {{bandKey(), 3}}},
        {"a whole graph of 17 centres", custom, tooMany, RestoreMode::Replace, 0, false, {}},
        {"a whole graph against a stored count with Merge", custom, threeCustom, RestoreMode::Merge, 0, false, {}},
        {"log spacing off in Auto: new centres, gains kept", automatic, {{spacingKey(), false}}, RestoreMode::Replace, 0,
         true,
         {{graphKey("eqCentersHz"), defaultCenters(4, false)},
          {graphKey("eqGainsDb"), QVariantList{1.0, 2.0, 3.0, 4.0}}}},
        {"log spacing off in Custom: nothing regenerated", custom, {{spacingKey(), false}}, RestoreMode::Replace, 0,
         true, {}},
        {"spacing as text", custom, {{spacingKey(), QStringLiteral("false")}}, RestoreMode::Replace, 0, false, {}},
        {"another profile, no EQ key touched", custom, {{relative(panel.spin, "value"), 1}}, RestoreMode::Replace, 1,
         true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The projection is the previous state with the edit already applied; the call then adds
        // whatever has to follow from it.
        QMap<QString, QVariant> projected = c.previous;
        QSet<QString> changed;
        for (auto it = c.changes.cbegin(); it != c.changes.cend(); ++it) {
            projected.insert(it.key(), it.value());
            changed.insert(it.key());
        }
        QMap<QString, QVariant> derived;
        EXPECT_EQ(controller->reconcileEqStateEdit(projected, c.previous, c.previous, changed, c.mode, c.otherProfile,
                                                   derived),
                  c.expected);
        // A derived value must appear in both outputs: in derived as an extra key to write, and in
        // projected so that the resulting state is consistent.
        for (auto it = c.derivedSubset.cbegin(); it != c.derivedSubset.cend(); ++it) {
            EXPECT_EQ(derived.value(it.key()), it.value()) << it.key().toStdString();
            EXPECT_EQ(projected.value(it.key()), it.value()) << it.key().toStdString();
        }
        // For an accepted row, an empty subset means that nothing may be derived. Refused rows
        // make no statement about derived.
        if (c.expected && c.derivedSubset.isEmpty()) {
            EXPECT_TRUE(derived.isEmpty());
        }
    }

    controller->setEqStateControls(nullptr, nullptr, nullptr, nullptr);
    QMap<QString, QVariant> projected = custom;
    QMap<QString, QVariant> derived;
    EXPECT_TRUE(controller->reconcileEqStateEdit(projected, custom, custom, {bandKey()}, RestoreMode::Merge, 0, derived))
        << "without the EQ-state controls nothing is refused";
}

TEST_F(EqStateTest, SavingTheEqStateIsRejectedWhenTheEditorChangedANotedKey)
{
    bindEq();
    ASSERT_TRUE(broker->saveProfile(kProfile, bound(), controller->options(), {}, {}, std::nullopt, std::nullopt));
    const QString gains = graphKey("eqGainsDb");
    // The order matters: the gains are staged, noted, then staged again with other values. The
    // pending edit is no longer the one noted, and the graph holds a third set, so a save would
    // have to drop one of two edits.
    stage(gains, QVariantList{0.0, 0.0, 0.0, 0.0});
    controller->noteEqStateEdited(panel.eq, {QStringLiteral("eqGainsDb")});
    stage(gains, QVariantList{1.0, 1.0, 1.0, 1.0});
    panel.eq->setEqGainsDb({2.0, 2.0, 2.0, 2.0});

    const StoreMap before = diskStoreMap(sandbox);
    // Drops the records of the setup, so writes and refreshed below show only what the save itself
    // emits.
    clearRecords();
    EXPECT_EQ(controller->saveEqState(), SettingsController::SaveResult::Rejected);
    EXPECT_EQ(diskStoreMap(sandbox), before);
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(refreshed.isEmpty()) << "the controls are announced whatever the result";
}

TEST_F(EqStateTest, AnUnchangedNotedEditIsWrittenFromTheControlsAndLeavesTheEditor)
{
    bindEq();
    const QString gains = graphKey("eqGainsDb");
    stage(gains, QVariantList{0.0, 0.0, 0.0, 0.0});
    controller->noteEqStateEdited(panel.eq, {QStringLiteral("eqGainsDb")});
    // The graph moves on after the note while the staged gains stay at 0.0. The save must store
    // 2.0, the control's value, and clear the pending edit rather than commit it.
    panel.eq->setEqGainsDb({2.0, 2.0, 2.0, 2.0});
    EXPECT_TRUE(controller->hasPendingEqEdits());

    EXPECT_EQ(controller->saveEqState(), SettingsController::SaveResult::Saved);
    EXPECT_FALSE(controller->hasPendingEqEdits());
    EXPECT_TRUE(controller->storedPropertyEquals(panel.eq, QStringLiteral("eqGainsDb"), QVariantList{2.0, 2.0, 2.0, 2.0}));

    // An inconsistent state is refused by the save's validator and writes nothing.
    bands->setValue(7);
    // Seven bands now stand against four centres. The snapshot is taken after the successful save,
    // so it already holds the 2.0 gains and any difference would come from the refused one.
    const StoreMap before = diskStoreMap(sandbox);
    EXPECT_EQ(controller->saveEqState(), SettingsController::SaveResult::Rejected);
    EXPECT_EQ(diskStoreMap(sandbox), before);
}

TEST_F(EqStateTest, NotingIsIgnoredForAnotherShownProfileAndSavingIsNoOpWhileRestoring)
{
    bindEq();
    // The active profile is still "Race", so an edit noted while the editor shows another profile
    // must not be recorded.
    editor->showProfile(QStringLiteral("Other"));
    controller->noteEqStateEdited(panel.eq, {QStringLiteral("eqGainsDb")});
    EXPECT_TRUE(SettingsControllerTestAccess::eqEditedKeys(*controller).isEmpty());

    clearRecords();
    // Starts with a value the test does not expect, so Saved can only come from the call inside
    // the scope.
    SettingsController::SaveResult result = SettingsController::SaveResult::NotSaved;
    controller->runInRestoreScope(SettingsController::RestoreKind::ActiveProfileChange,
                                  [&] { result = controller->saveEqState(); });
    // Inside a restore scope Saved does not mean that anything was written: no write result and no
    // refresh is emitted, unlike the rejected save above, which still announces the controls.
    EXPECT_EQ(result, SettingsController::SaveResult::Saved);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(refreshed.isEmpty());
}

} // namespace

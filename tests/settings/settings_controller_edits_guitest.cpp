/*
 * Checks what a changed control does to the store and which announcements follow. Once
 * watchBoundControls() has run, a change is saved to the active profile under that control's keys
 * and shows up in the fixture's records: writes, refreshed and crashContextRefreshes, which
 * clearRecords() empties between steps. The tests therefore start and seed first, watch next and
 * edit last. The later ones cover changes the handler holds back or leaves to other calls: restore
 * scopes, pending editor edits, linked controls, programmatic edits and the EQ state.
 */
#include "settings_controller_fixture.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <stdexcept>

namespace settingstest {
namespace {

using SaveResult = SettingsController::SaveResult;

// The key a refresh is announced under, made from the object name. It differs from keyOf(), which
// names the control's place in the store: a control named "spin" is refreshed as "FFB
// Settings/spin".
QString refreshKeyOf(const QWidget* widget)
{
    return QStringLiteral("FFB Settings/") + widget->objectName();
}

// A user edit of every kind the controller watches reaches the active profile at once, as that
// control's keys only, and is announced once.
TEST_F(ControllerTest, AUserEditOfEachWatchedKindSavesThatControlOnly)
{
    struct Case
    {
        const char* kind;
        QWidget* control;
        std::function<void()> edit;
    };
    // Every edit has to end on a value other than the one shown, because Qt's controls emit no
    // change signal when set to what they already hold.
    const std::vector<Case> cases{
        {"check box", panel.check, [this] { panel.check->toggle(); }},
        {"spin box", panel.spin, [this] { panel.spin->setValue(43); }},
        {"double spin box", panel.doubleSpin, [this] { panel.doubleSpin->setValue(12.5); }},
        {"combo box", panel.indexCombo, [this] { panel.indexCombo->setCurrentIndex(0); }},
        {"combo box with data", panel.dataCombo, [this] { panel.dataCombo->setCurrentIndex(2); }},
        {"editable combo box text", panel.textCombo, [this] { panel.textCombo->setEditText(QStringLiteral("Spa")); }},
        {"searchable combo box", panel.searchAny,
         [this] { panel.searchAny->setCurrentSourceIndex(panel.searchAny->sourceIndex(0)); }},
        {"line edit", panel.plainEdit,
         [this] {
             // setText() does not emit editingFinished, so the signal is sent by hand, as leaving
             // the field would do.
             panel.plainEdit->setText(QStringLiteral("Spa"));
             emit panel.plainEdit->editingFinished();
         }},
        {"tab widget", panel.tabs, [this] { panel.tabs->setCurrentIndex(1); }},
    };
    start();
    seedProfile();
    controller->watchBoundControls();
    controller->watchBoundControls(); // a second call connects nothing twice
    int sentinel = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A change the controller never hears of: saving more than the control would store it.
        panel.slider->setValue(++sentinel);
        const StoreMap before = cachedStoreMap();
        clearRecords();
        c.edit();
        expectOnlyUnder(changedKeys(before, cachedStoreMap()), {keyOf(c.control)});
        EXPECT_EQ(changedKeys(before, diskStoreMap(sandbox)), changedKeys(before, cachedStoreMap()))
            << "written through to the file";
        // One record with result 0, naming this control alone. A second signal handled for the
        // same edit would add a record here.
        const std::vector<WriteResult> expected{{{keyOf(c.control)}, 0}};
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(refreshed, QStringList{refreshKeyOf(c.control)});
        EXPECT_EQ(crashContextRefreshes, 1);
    }
}

TEST_F(ControllerTest, ALineEditWhoseTextCannotBeStoredIsNeitherSavedNorAnnounced)
{
    start();
    seedProfile();
    controller->watchBoundControls();
    const StoreMap before = cachedStoreMap();
    panel.maskedEdit->setText(QStringLiteral("12"));
    // The controller does hear of this edit, since the signal is the one that saves an ordinary
    // line edit. It turns the text down, and with nothing saved it does not refresh anything
    // either.
    emit panel.maskedEdit->editingFinished();
    EXPECT_EQ(cachedStoreMap(), before);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(crashContextRefreshes, 0);
}

TEST_F(ControllerTest, AChangeWhileRestoringIsRecordedButNeitherSavedNorAnnounced)
{
    start();
    seedProfile();
    controller->watchBoundControls();
    std::vector<QObject*> recorded;
    // The controller keeps a pointer to this local vector, so the recorder is taken away again at
    // the end of the test.
    SettingsControllerTestAccess::setChangeRecorder(*controller, &recorded);
    QSignalSpy begins(controller.get(), &SettingsController::restoreScopeBegin);
    QSignalSpy ends(controller.get(), &SettingsController::restoreScopeEnd);
    const StoreMap before = cachedStoreMap();

    controller->runInRestoreScope(SettingsController::RestoreKind::ActiveProfileChange, [this] {
        EXPECT_TRUE(controller->isRestoring());
        // Two changes of the same control give one entry in the record, and the controls are
        // listed in the order of their first change.
        panel.spin->setValue(11);
        panel.spin->setValue(12);
        panel.check->toggle();
    });
    EXPECT_EQ(recorded, (std::vector<QObject*>{panel.spin, panel.check}));
    EXPECT_EQ(cachedStoreMap(), before);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(refreshed.isEmpty());
    EXPECT_EQ(crashContextRefreshes, 0);
    EXPECT_FALSE(controller->isRestoring());

    // The scope ends, and the flag goes back, also when the work throws.
    EXPECT_THROW(controller->runInRestoreScope(SettingsController::RestoreKind::ActiveProfileChange,
                                               [] { throw std::runtime_error("restore failed"); }),
                 std::runtime_error);
    // The flag has to go back even when the work throws. Stuck at true, it would make the
    // controller treat every later user edit as part of a restore and save none of them.
    EXPECT_FALSE(controller->isRestoring());
    // The scope that completed and the one that threw each account for one begin and one end, so a
    // listener that pairs the two signals stays balanced.
    ASSERT_EQ(begins.size(), 2);
    ASSERT_EQ(ends.size(), 2);
    // The signals' argument is false for ActiveProfileChange, the kind used for both scopes here.
    EXPECT_FALSE(begins.at(0).at(0).toBool());
    EXPECT_FALSE(ends.at(1).at(0).toBool());
    SettingsControllerTestAccess::setChangeRecorder(*controller, nullptr);
}

TEST_F(ControllerTest, ARoleOneControlIsOnlyAnnounced)
{
    start();
    seedProfile();
    // Role 1 takes the control out of saving but not out of refreshing. Compare the first test,
    // where the same spin box without a role is stored.
    controller->setControlRole(panel.spin, 1);
    // A null control is accepted and has no effect on the others.
    controller->setControlRole(nullptr, 1);
    controller->watchBoundControls();
    const StoreMap before = cachedStoreMap();
    panel.spin->setValue(33);
    EXPECT_EQ(cachedStoreMap(), before);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(refreshed, QStringList{refreshKeyOf(panel.spin)});
    EXPECT_EQ(crashContextRefreshes, 1);
}

TEST_F(ControllerTest, WithSavingPausedNoActiveProfileOrNoBrokerAnEditIsOnlyAnnounced)
{
    for (const char* situation : {"paused", "no active profile", "no broker"}) {
        SCOPED_TRACE(situation);
        start();
        seedProfile();
        // Comparing the const char* itself would compare addresses; std::string compares the text.
        const std::string which = situation;
        if (which == "paused")
            controller->setProfileSavingPaused(true);
        if (which == "no active profile")
            controller->setActiveProfileForTesting(QString());
        if (which == "no broker") {
            // This controller replaces the one start() made, so everything it needs is given by
            // hand: the bound widgets, the key index behind the refresh key, an active profile
            // and, through record(), the connection to the fixture's records. The profile is set
            // so that the absent broker is the one reason not to save.
            controller = std::make_unique<SettingsController>(nullptr, windowOptions(), nullptr, QStringList());
            controller->setBoundWidgets(bound());
            controller->setControlKeyIndex({{panel.spin, {refreshKeyOf(panel.spin)}}});
            controller->setActiveProfileForTesting(kProfile);
            record();
        }
        controller->watchBoundControls();
        const StoreMap before = cachedStoreMap();
        // One more than the current value, so the spin box really changes and emits its signal in
        // each round.
        panel.spin->setValue(panel.spin->value() + 1);
        EXPECT_EQ(cachedStoreMap(), before);
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(refreshed, QStringList{refreshKeyOf(panel.spin)});
        EXPECT_EQ(crashContextRefreshes, 1);
        // The paused, profile-less or broker-less controller is destroyed before the next round
        // starts.
        controller.reset();
    }
}

// Choosing the current item again saves only a box that asks for it, and an index change and
// the activated signal of the same choice save once.
TEST_F(ControllerTest, AComboBoxIsSavedOncePerChoice)
{
    start();
    seedProfile();
    controller->watchBoundControls();
    QComboBox& box = *panel.indexCombo;
    const std::vector<WriteResult> once{{{keyOf(&box)}, 0}};

    // Sends what Qt emits when the user picks the item already shown: activated without an index
    // change.
    emit box.activated(box.currentIndex());
    EXPECT_TRUE(writes.empty()) << "the same item again, without saveOnReactivation";
    EXPECT_EQ(refreshed, QStringList{refreshKeyOf(&box)}) << "still announced";

    box.setProperty("saveOnReactivation", true);
    clearRecords();
    emit box.activated(box.currentIndex());
    EXPECT_EQ(writes, once);

    clearRecords();
    box.setCurrentIndex(1);
    // A choice by the user emits both signals, the index change first. The first one saves, and
    // this one must not save again although saveOnReactivation is set.
    emit box.activated(1);
    EXPECT_EQ(writes, once) << "index change and activated in one pass of the event loop";

    // Lets the event loop turn once, which ends the span in which both signals count as one
    // choice. Without it the next activated signal would be swallowed as well.
    QCoreApplication::processEvents();
    clearRecords();
    emit box.activated(1);
    EXPECT_EQ(writes, once) << "a later pass: chosen again";
}

TEST_F(ControllerTest, ASearchThatMovesTheIndexIsNoEdit)
{
    start();
    seedProfile();
    controller->watchBoundControls();
    // The flag has to be up before the index moves, because the change signal arrives inside
    // setCurrentIndex(). The controller then neither saves nor refreshes.
    panel.searchAny->searchActive = true;
    panel.searchAny->setCurrentIndex(1);
    panel.searchAny->searchActive = false;
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(crashContextRefreshes, 0);
}

using PendingEditTest = EditorBoundTest;

TEST_F(PendingEditTest, AControlsOwnChangeDropsThePendingEditItSupersedes)
{
    bindEditor();
    const QString spinKey = relative(panel.spin, "value");
    const QString checkKey = relative(panel.check, "checked");
    stage(spinKey, 70);
    stage(checkKey, true);
    clearRecords();

    panel.spin->setValue(20);
    // The save comes first with result 0, then the dropped edit with result 3. The first record
    // names the control's node, the second the single value key that had been staged.
    const std::vector<WriteResult> expected{{{keyOf(panel.spin)}, 0}, {{kProfileGroup + QLatin1Char('/') + spinKey}, 3}};
    EXPECT_EQ(writes, expected);
    // Only the edit the control replaced is gone. The staged check box value belongs to another
    // control and stays.
    EXPECT_EQ(editor->model()->pendingValues(), (QMap<QString, QVariant>{{checkKey, true}}));
    EXPECT_EQ(broker->value(kProfileGroup + QLatin1Char('/') + spinKey).toInt(), 20);
}

TEST_F(PendingEditTest, AnEditChangedInTheEditorDuringTheSaveStaysPending)
{
    bindEditor();
    const QString spinKey = relative(panel.spin, "value");
    stage(spinKey, 70);
    // The user edits the same key again while the save runs.
    broker->setSyncFailureInjectorForTesting([this, &spinKey](const QString&) {
        // The injector is called in the middle of the save, which makes it a way to act at that
        // moment. It returns false, so the save itself succeeds.
        stage(spinKey, 71);
        return false;
    });
    clearRecords();
    panel.spin->setValue(20);
    // The injector holds a reference to the local spinKey and must be gone before this function
    // returns.
    broker->setSyncFailureInjectorForTesting({});
    // No record with result 3 follows: the edit pending now is 71, no longer the 70 that was there
    // when the save began, so the control's change does not supersede it.
    const std::vector<WriteResult> expected{{{keyOf(panel.spin)}, 0}};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(editor->model()->pendingValues(), (QMap<QString, QVariant>{{spinKey, 71}}));
}

TEST_F(PendingEditTest, AFailedSaveKeepsThePendingEdit)
{
    bindEditor();
    const QString spinKey = relative(panel.spin, "value");
    stage(spinKey, 70);
    broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    clearRecords();
    panel.spin->setValue(20);
    broker->setSyncFailureInjectorForTesting({});
    // One record with result 2 and none with 3. The pending edit may be dropped only once the
    // control's value is stored, and here it was not.
    const std::vector<WriteResult> expected{{{keyOf(panel.spin)}, 2}};
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(editor->model()->hasPendingEdit(spinKey));
    EXPECT_EQ(panel.spin->value(), 20) << "the control keeps its new value";
}

// With editor edits pending for a combo box, its activated signal saves, not the index change.
TEST_F(PendingEditTest, AComboBoxWithPendingEditsIsSavedOnActivated)
{
    bindEditor();
    const QString comboKey = relative(panel.indexCombo, "currentIndex");
    stage(comboKey, 0);
    clearRecords();
    // Without pending edits this index change would be saved on the spot. Here it waits, so the
    // signal that follows does the saving.
    panel.indexCombo->setCurrentIndex(0);
    EXPECT_TRUE(writes.empty());
    emit panel.indexCombo->activated(0);
    // The save and the dropping of the edit are announced in that order, as for the spin box
    // above.
    const std::vector<WriteResult> expected{{{keyOf(panel.indexCombo)}, 0},
                                            {{kProfileGroup + QLatin1Char('/') + comboKey}, 3}};
    EXPECT_EQ(writes, expected);
    EXPECT_FALSE(editor->model()->hasPendingEdits());
}

TEST_F(PendingEditTest, PendingEditsOfAnotherProfileAreLeftAlone)
{
    bindEditor();
    // The edit is staged under the same relative key but for the profile shown in the editor. The
    // spin box saves to the active one, so the two do not meet.
    editor->showProfile(QStringLiteral("Street"));
    const QString spinKey = relative(panel.spin, "value");
    stage(spinKey, 70);
    clearRecords();
    panel.spin->setValue(20);
    const std::vector<WriteResult> expected{{{keyOf(panel.spin)}, 0}};
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(editor->model()->hasPendingEdit(spinKey));
}

// One link box governs two pairs, the gains and the slopes. Changes of these controls are not
// saved by the change handler; the caller reports them through applyLinkedChange() and
// applyLinkToggle().
class LinkedPairTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        linkBox = addWidget<QCheckBox>("understeerLink");
        linkBox->setProperty("settings.key", QStringLiteral("FFB Settings/understeerLink"));
        linkBox->setChecked(true);
        first = addWidget<QSpinBox>("understeerGain");
        second = addWidget<QSpinBox>("oversteerGain");
        third = addWidget<QDoubleSpinBox>("understeerSlope");
        fourth = addWidget<QDoubleSpinBox>("oversteerSlope");
        for (QDoubleSpinBox* box : {third, fourth}) {
            // With three decimals a stored 1.0004 is shown as 1.000. The toggle test relies on
            // this to have a stored number that differs from the shown one without counting as a
            // change.
            box->setDecimals(3);
            box->setRange(0.0, 10.0);
        }
        first->setRange(0, 100);
        second->setRange(0, 100);
    }

    // Sets the shown values again, since a looped test leaves the box unchecked, and registers the
    // pairs before watching begins. The values 30, 40, 1.0 and 2.5 are what the toggle test
    // compares with its seeded store.
    void startLinked(SettingsOptions options, StoreOpening opening)
    {
        linkBox->setChecked(true);
        first->setValue(30);
        second->setValue(40);
        third->setValue(1.0);
        fourth->setValue(2.5);
        start(std::move(options), opening);
        controller->addLinkedPair(linkBox, first, second);
        controller->addLinkedPair(linkBox, third, fourth);
        // A pair without a link box is ignored: first still answers to linkBox afterwards.
        controller->addLinkedPair(nullptr, first, second);
        controller->watchBoundControls();
    }

    // A widget's value key relative to a group.
    static QString valueKey(const QWidget* widget) { return widgetSettingsKey(widget) + QStringLiteral("/value"); }

    static SettingsOptions releasedOptions()
    {
        SettingsOptions options = windowOptions();
        // Maps the released group name to the key the control has now, so "Understeer
        // Link/props/checked" can be read as the link box's state.
        options.releasedGroups.append(
            {QStringLiteral("Understeer Link"), QStringLiteral("FFB Settings/understeerLink")});
        return options;
    }

    static inline const QString kReleasedKey = QStringLiteral("Understeer Link/props/checked");

    QCheckBox* linkBox = nullptr;
    QSpinBox* first = nullptr;
    QSpinBox* second = nullptr;
    QDoubleSpinBox* third = nullptr;
    QDoubleSpinBox* fourth = nullptr;
};

TEST_F(LinkedPairTest, AChangeOfALinkedControlIsLeftToTheMainWindow)
{
    startLinked(windowOptions(), StoreOpening::Fresh);
    seedProfile();
    EXPECT_EQ(controller->linkBoxOf(first), linkBox);
    EXPECT_EQ(controller->linkBoxOf(panel.spin), nullptr);
    const StoreMap before = cachedStoreMap();
    // Neither stored nor announced, because first belongs to a pair. An unlinked spin box would
    // have been saved here.
    first->setValue(35);
    linkBox->setChecked(false); // a link box's own toggle goes through applyLinkToggle
    linkBox->setChecked(true);
    EXPECT_EQ(cachedStoreMap(), before);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(crashContextRefreshes, 0);

    // The main window moves the partner along and saves the three together.
    EXPECT_EQ(controller->applyLinkedChange(first, second, [this] { second->setValue(45); }), SaveResult::Saved);
    // One write holds the link box and both controls, so the store does not pass through a state
    // in which only one partner has moved.
    const std::vector<WriteResult> expected{{{keyOf(linkBox), keyOf(first), keyOf(second)}, 0}};
    EXPECT_EQ(writes, expected);
    expectOnlyUnder(changedKeys(before, cachedStoreMap()), {keyOf(linkBox), keyOf(first), keyOf(second)});
    // The remaining calls are turned down: the second control is not the partner of the first, the
    // first is not linked at all, the box is null, or there is no function to run.
    EXPECT_EQ(controller->applyLinkedChange(first, panel.spin, [] {}), SaveResult::NotSaved);
    EXPECT_EQ(controller->applyLinkedChange(panel.spin, first, [] {}), SaveResult::NotSaved);
    EXPECT_EQ(controller->applyLinkToggle(nullptr, [] {}), SaveResult::NotSaved);
    EXPECT_EQ(controller->applyLinkToggle(linkBox, {}), SaveResult::NotSaved);
}

// A profile of the released layout holds the link box only under the released key, as
// unchecked. Unchecking the box saves it and only the linked controls whose values differ from
// the profile's, the factory's or the in-memory factory values; with the box under its own key,
// every linked control is saved.
TEST_F(LinkedPairTest, UncheckingABoxHeldOnlyUnderItsReleasedKeySavesTheControlsThatDiffer)
{
    for (const StoreOpening opening : {StoreOpening::Fresh, StoreOpening::Reopened}) {
        for (const bool releasedOnly : {true, false}) {
            SCOPED_TRACE(::testing::Message() << opening << (releasedOnly ? ", released key only" : ", own key"));
            const QString profile = kProfileGroup + QLatin1Char('/');
            QMap<QString, QVariant> seed{
                {profile + kReleasedKey, false},
                {profile + valueKey(first), 30},                              // as shown: unchanged
                {kFactoryGroup + QLatin1Char('/') + valueKey(second), 20},    // 40 is shown
                {profile + valueKey(third), 1.0004},                          // below the shown decimals
            };
            if (!releasedOnly)
                seed.insert(profile + widgetSettingsKey(linkBox) + QStringLiteral("/checked"), true);
            {
                // The block closes this store before the seed is written, so every round starts
                // from an empty one.
                const std::unique_ptr<QSettings> clean = SettingsStoreSandbox::openStore();
                clean->clear();
            }
            SettingsStoreSandbox::seed(seed);
            startLinked(releasedOptions(), opening);
            // The factory capture failed at start-up: its values live in memory only.
            SettingsControllerTestAccess::setInMemoryFactoryValues(*controller, {{valueKey(fourth), 3.5}});
            const StoreMap before = cachedStoreMap();

            linkBox->setChecked(false);
            EXPECT_EQ(controller->applyLinkToggle(linkBox, [] {}), SaveResult::Saved);
            // With the released key only, first is skipped (30 shown and stored) and so is third
            // (1.0 against 1.0004, equal at three decimals). Saved are second (40 against the
            // factory's 20), fourth (2.5 against 3.5 held in memory) and the box itself. With the
            // box under its own key the comparison is not made and all five are saved.
            const std::vector<QWidget*> saved = releasedOnly
                ? std::vector<QWidget*>{linkBox, second, fourth}
                : std::vector<QWidget*>{linkBox, first, second, third, fourth};
            QStringList savedKeys;
            for (QWidget* widget : saved)
                savedKeys.append(keyOf(widget));
            expectOnlyUnder(changedKeys(before, cachedStoreMap()), savedKeys);
            // Checks that each expected control really has keys in the store; the check above only
            // rules out keys of other controls.
            for (QWidget* widget : saved)
                EXPECT_FALSE(keysUnder(cachedStoreMap(), keyOf(widget)).isEmpty()) << keyOf(widget).toStdString();
            ASSERT_EQ(writes.size(), 1u) << ::testing::PrintToString(writes);
            EXPECT_EQ(writes[0].keys, savedKeys);
            // toString() gives "false" for a stored bool as well as for stored text, so the check
            // holds for a fresh and for a reopened store.
            EXPECT_EQ(broker->value(profile + kReleasedKey).toString(), QStringLiteral("false"))
                << "released keys stay until they are carried";
            controller.reset();
        }
    }
}

TEST_F(LinkedPairTest, ALinkedControlIsRestoredFromAGroupOnlyWhenItHoldsEveryValue)
{
    const QString profile = kProfileGroup + QLatin1Char('/');
    // Gives each control a different standing: first has a fitting number, second has text where a
    // number belongs, and third has nothing. The box itself is held under the released key.
    SettingsStoreSandbox::seed({{profile + kReleasedKey, QStringLiteral("false")},
                                {profile + valueKey(first), 30},
                                {profile + valueKey(second), QStringLiteral("high")}});
    startLinked(releasedOptions(), StoreOpening::Reopened);
    QHash<QObject*, bool> cache;
    const auto restorable = [&](QObject* control) {
        return SettingsControllerTestAccess::linkedControlRestorable(*controller, control, kProfileGroup, kProfile,
                                                                     cache);
    };
    EXPECT_TRUE(restorable(panel.spin)) << "not linked";
    EXPECT_TRUE(restorable(first));
    EXPECT_FALSE(restorable(second)) << "its stored value does not fit";
    EXPECT_FALSE(restorable(third)) << "nothing stored";
    // Three linked controls were asked about but one entry was made, since they share a link box.
    // The unlinked spin box adds none.
    EXPECT_EQ(cache.size(), 1);
    // A cached answer holds for one profile. Asking about another profile with the same cache
    // would return the first one's answer.
    QHash<QObject*, bool> otherCache;
    EXPECT_TRUE(SettingsControllerTestAccess::linkedControlRestorable(*controller, third, kProfileGroup,
                                                                      QStringLiteral("Street"), otherCache))
        << "a profile that holds the box under no released key";
}

TEST_F(ControllerTest, AProgrammaticEditIsSavedWhenItsOriginIsWatched)
{
    start();
    seedProfile();
    bool changed = false;
    const auto change = [this, &changed] {
        changed = true;
        // The change runs inside a restore scope, so the controls' own handlers do not save each
        // step; applyProgrammaticEdit() saves once afterwards.
        EXPECT_TRUE(controller->isRestoring());
        panel.spin->setValue(77);
    };
    EXPECT_EQ(controller->applyProgrammaticEdit({panel.spin}, nullptr, change), SaveResult::NotSaved);
    EXPECT_EQ(controller->applyProgrammaticEdit({panel.spin}, panel.spin, {}), SaveResult::NotSaved);
    // Both calls above are turned down, one without an origin and one without a function. The
    // first must not even run the change it was given.
    EXPECT_FALSE(changed);

    // Not watched yet: the change runs, nothing is saved, the control is announced.
    const StoreMap before = cachedStoreMap();
    // Saved here says that the edit went through. With an origin that is not watched the store
    // stays as it was.
    EXPECT_EQ(controller->applyProgrammaticEdit({panel.spin}, panel.spin, change), SaveResult::Saved);
    EXPECT_TRUE(changed);
    EXPECT_EQ(cachedStoreMap(), before);
    EXPECT_EQ(refreshed, QStringList{refreshKeyOf(panel.spin)});

    controller->watchBoundControls();
    clearRecords();
    EXPECT_EQ(controller->applyProgrammaticEdit({panel.spin, panel.check}, panel.spin,
                                                [this] {
                                                    panel.spin->setValue(78);
                                                    panel.check->setChecked(!panel.check->isChecked());
                                                }),
              SaveResult::Saved);
    EXPECT_FALSE(controller->isRestoring());
    // Two controls changed but one write is announced. The call listed the spin box first and the
    // record lists the check box first, so the order does not come from the argument.
    const std::vector<WriteResult> expected{{{keyOf(panel.check), keyOf(panel.spin)}, 0}};
    EXPECT_EQ(writes, expected) << "one save, in bound order";
    EXPECT_EQ(broker->value(keyOf(panel.spin) + QStringLiteral("/value")).toInt(), 78);
}

// The band count and the log spacing are saved with the EQ state, not by the change handler,
// also when they were watched before they became EQ-state controls.
TEST_F(ControllerTest, TheBandCountAndSpacingAreLeftToTheEqStateSave)
{
    start();
    seedProfile();
    auto* bandCount = addWidget<QSpinBox>("eqBandCount");
    auto* logSpacing = addWidget<QCheckBox>("eqLogSpacing");
    auto* cutMaximum = addWidget<QCheckBox>("eqCutMaximum");
    // The three controls were added after start(), so the controller has to be given the bound
    // list again before it can watch them.
    controller->setBoundWidgets(bound());
    controller->watchBoundControls();
    // Called after watching has begun, so the signals are already connected. The handler must look
    // up the EQ state when a change arrives and not when it connects.
    controller->setEqStateControls(bandCount, panel.eq, logSpacing, cutMaximum);
    EXPECT_EQ(controller->eqStateWidgets(), (QSet<QWidget*>{bandCount, panel.eq, logSpacing, cutMaximum}));

    bandCount->setValue(5);
    logSpacing->toggle();
    EXPECT_TRUE(writes.empty());
    cutMaximum->toggle();
    EXPECT_EQ(writes.size(), 1u) << "the cut-maximum box is an ordinary control";

    // Another band-count box takes over: the old one is an ordinary spin box again.
    auto* otherCount = addWidget<QSpinBox>("otherBandCount");
    controller->setEqStateControls(otherCount, panel.eq, logSpacing, cutMaximum);
    clearRecords();
    bandCount->setValue(6);
    // The former band count box is saved by the handler again, without being watched anew.
    const std::vector<WriteResult> expected{{{keyOf(bandCount)}, 0}};
    EXPECT_EQ(writes, expected);
    // Takes the box out of the fixture's list before it is deleted, so that no dangling pointer
    // stays there.
    extraWidgets.pop_back();
    delete otherCount;
    // The deleted box drops out of the EQ state by itself, leaving the equalizer and the two check
    // boxes.
    EXPECT_EQ(controller->eqStateWidgets().size(), 3);
}

} // namespace
} // namespace settingstest

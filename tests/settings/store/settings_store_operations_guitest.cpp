/*
 * Exercises the store operations of SettingsBroker on real QSettings files: saving, copying and
 * resetting profiles, replacing subtrees, capturing the factory layer and resetting the whole
 * store. The parameterised tests start from kStoreSeed, run once on a Fresh and once on a Reopened
 * store, hand the broker the spin boxes of a SpinPanel and compare a group or the whole store with
 * the expected texts. Refused calls must return false and leave the stored values alone, so those
 * checks come before any call that is meant to write. Signal spies, the discard handler and the
 * sync failure injector show how far an operation got. The last test needs no seed and asks the
 * broker's target rule directly.
 */
#include "settings/store/settings_broker.h"
#include "settings/store/settings_store_editing.h"

#include "support/log_lines.h"
#include "settings_store_fixture.h"
#include "settings_write_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

using settingstest::SettingsStoreSandbox;
using settingstest::StoreMap;
using settingstest::StoreOpening;
using settingstest::StoreViews;
using testsupport::takeLogLines;
using Discard = SettingsBroker::ProfileDiscard;
using Subtree = SettingsBroker::SubtreeReplacement;

// The base group given to the broker. The seed's Factory and Profiles keys lie below it, whereas
// Runtime, License, InstallationReporting and DeviceCalibrations sit beside it at the top of the
// store.
const QString kStoreBase = QStringLiteral("Vantorel");
// A full group path, as saveGroup and saveValues take it; saveProfile, copyProfile and
// resetProfileToFactory take the bare name A instead.
const QString kStoreProfileA = QStringLiteral("Vantorel/Profiles/A");

// Ten spin boxes keyed panel/s0 ... panel/s9, holding 60 ... 69.
class SpinPanel
{
public:
    // The values 60 to 69 differ from every number in the seed, so an expected text shows whether
    // it came from a widget, the factory layer (0, 1, 5) or a stored profile (10, 15, 20, 30).
    SpinPanel()
    {
        // Object names make up the stored keys: box s3 below panel is kept as panel/s3/value.
        // Renaming the root or a box would therefore break the seed and the expectations.
        root.setObjectName(QStringLiteral("panel"));
        root.setProperty("settings.root", true);
        for (int i = 0; i < 10; ++i) {
            auto* spin = new QSpinBox(&root);
            spin->setObjectName(QStringLiteral("s%1").arg(i));
            // The range is set before the value because QSpinBox clamps a new value to the range
            // in force.
            spin->setRange(0, 100);
            spin->setValue(60 + i);
            spins.push_back(spin);
        }
    }

    // Returns the first count boxes, so widgets(3) gives s0, s1 and s2. The count is not checked
    // and must lie between 0 and 10. The result is a new vector, so a test can append its own
    // widgets without changing the panel.
    std::vector<QWidget*> widgets(int count = 10) const { return {spins.begin(), spins.begin() + count}; }

    // Parent and owner of the spin boxes. Some tests also parent widgets on their own stack to it;
    // that works because those are destroyed at the end of the test body, before the fixture and
    // this root.
    QWidget root;
    // Borrowed pointers in name order, so spins[5] is s5; the root deletes the boxes.
    std::vector<QSpinBox*> spins;
};

// With extra properties and state switched off, a captured spin box yields a single key, its
// value. That lets the tests list the complete content of a group.
SettingsOptions valuesOnly()
{
    SettingsOptions options;
    options.persistExtraProperties = false;
    options.persistState = false;
    return options;
}

// Profile A holds a value of s0, s5 and two keys no live widget backs (s5/user and
// _broker_version); the factory layer a key of a widget that no longer exists. Profiles B and b
// both exist, as a Linux store allows.
const QMap<QString, QVariant> kStoreSeed{
    {QStringLiteral("Runtime/LastProfile"), QStringLiteral("A")},
    {QStringLiteral("License/installationId"), QStringLiteral("id-1")},
    {QStringLiteral("InstallationReporting/sent"), 1},
    {QStringLiteral("DeviceCalibrations/wheel/centre"), 12},
    {QStringLiteral("Vantorel/Factory/panel/s0/value"), 0},
    {QStringLiteral("Vantorel/Factory/panel/s1/value"), 1},
    {QStringLiteral("Vantorel/Factory/panel/gone/value"), 5},
    {QStringLiteral("Vantorel/Profiles/A/panel/s0/value"), 10},
    {QStringLiteral("Vantorel/Profiles/A/panel/s5/value"), 15},
    {QStringLiteral("Vantorel/Profiles/A/panel/s5/user"), 1},
    {QStringLiteral("Vantorel/Profiles/A/_broker_version"), 1},
    {QStringLiteral("Vantorel/Profiles/A/Eq/Bands/Gain"), 1.5},
    {QStringLiteral("Vantorel/Profiles/B/panel/s0/value"), 20},
    {QStringLiteral("Vantorel/Profiles/b/panel/s0/value"), 30},
};

// GoogleTest builds a new fixture for each test and parameter, so no test sees what another one
// wrote. The panel belongs to the derived class and is therefore destroyed before the members of
// the base fixture.
class SettingsStoreOperationsTest : public settingstest::SeededStoreTest
{
protected:
    void SetUp() override { seedAndOpen(kStoreSeed); }

    // The store as before, with these keys changed (an empty text removes the key).
    void expectChanged(const StoreMap& changes) const
    {
        // Starting from the earlier content means that a key not named in the changes is expected
        // to be there still, with its old text.
        StoreMap expected = before_.cached;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            // A null QString counts as empty too, which is why the tests pass QString() for a
            // removed key. A key that should stay with an empty text cannot be expressed through
            // this helper.
            if (it.value().isEmpty())
                expected.remove(it.key());
            else
                expected.insert(it.key(), it.value());
        }
        // The map describes the complete store, not just the changed keys, and is checked for both
        // ways of opening it.
        settingstest::expectBothViews(sandbox_, expected);
    }

    SpinPanel panel_;
};

// Two widget lists play different parts here: the captured one (s0 and s1) decides what is
// written, the full one decides which keys still have an owner. So s5/value stays at 15, while
// s5/user goes. Eq/Bands/Gain is not among the changes and must survive as well, though no spin
// box backs it.
TEST_P(SettingsStoreOperationsTest, SavingAProfileWritesTheCapturedWidgetsAndPrunesAgainstAllBound)
{
    QSignalSpy saved(broker_.get(), &SettingsBroker::profileSaved);
    const std::vector<QWidget*> captured{panel_.spins[0], panel_.spins[1]};
    EXPECT_TRUE(broker_->saveProfile(QStringLiteral("A"), panel_.widgets(), valuesOnly(), {}, {}, std::nullopt, captured));

    // s5 was not captured and keeps its value; the keys no bound widget backs are gone.
    expectChanged({{QStringLiteral("Vantorel/Profiles/A/panel/s0/value"), QStringLiteral("60")},
                   {QStringLiteral("Vantorel/Profiles/A/panel/s1/value"), QStringLiteral("61")},
                   {QStringLiteral("Vantorel/Profiles/A/panel/s5/user"), QString()},
                   {QStringLiteral("Vantorel/Profiles/A/_broker_version"), QString()}});
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), QStringLiteral("A"));
    EXPECT_TRUE(takeLogLines().empty());
}

// The refusals are, in turn, an empty name, a name with a slash, an empty list of bound widgets,
// the profiles area itself as the group, a snapshot through saveValues, and a subtree in another
// profile.
TEST_P(SettingsStoreOperationsTest, SavesRefuseTargetsOutsideOneProfileBeforeWriting)
{
    QSignalSpy saved(broker_.get(), &SettingsBroker::profileSaved);
    const std::vector<QWidget*> widgets = panel_.widgets();
    const SettingsOptions options = valuesOnly();
    EXPECT_FALSE(broker_->saveProfile(QString(), widgets, options, {}, {}, std::nullopt, std::nullopt));
    EXPECT_FALSE(broker_->saveProfile(QStringLiteral("A/panel"), widgets, options, {}, {}, std::nullopt, std::nullopt));
    // The captured list is filled here, so it is the empty bound list that causes the refusal:
    // without bound widgets there is nothing to tell an orphaned key from an owned one.
    EXPECT_FALSE(broker_->saveProfile(QStringLiteral("A"), {}, options, {}, {}, std::nullopt, widgets));
    EXPECT_FALSE(broker_->saveGroup(QStringLiteral("Vantorel/Profiles"), {}, widgets, options, {}, {}, std::nullopt,
                                    widgets, WidgetWriteIntent::WidgetSnapshot));
    // saveValues takes no widgets, so a snapshot into a profile cannot pass through it. The same
    // group accepts a value further down, where the intent is PlainValues.
    EXPECT_FALSE(broker_->saveValues(kStoreProfileA, {{QStringLiteral("x"), 1}}, WidgetWriteIntent::WidgetSnapshot));
    // A subtree that reaches another profile.
    EXPECT_FALSE(broker_->saveGroup(kStoreProfileA, {}, widgets, options, {}, {},
                                    Subtree{QStringLiteral("Vantorel/Profiles/B"), QStringLiteral("Eq"), {}}, widgets,
                                    WidgetWriteIntent::WidgetSnapshot));
    EXPECT_EQ(saved.count(), 0);
    // This has to come before the plain save below, which really does add a key to profile A.
    expectUnchanged();
    EXPECT_TRUE(takeLogLines().empty());

    // Plain values may go anywhere in the profiles area.
    EXPECT_TRUE(broker_->saveValues(kStoreProfileA, {{QStringLiteral("ProfileInfo/simId"), 1}}, WidgetWriteIntent::PlainValues));
    EXPECT_EQ(group(kStoreProfileA).value(QStringLiteral("ProfileInfo/simId")), QStringLiteral("1"));
}

// One unacceptable line edit must hold back the spin boxes saved along with it, so that a profile
// is never half updated. A password edit is the exception, because its text is not stored in the
// first place.
TEST_P(SettingsStoreOperationsTest, ALineEditWithoutAcceptableInputBlocksTheWholeSave)
{
    QLineEdit masked(&panel_.root);
    masked.setObjectName(QStringLiteral("masked"));
    // A 9 in an input mask requires a digit at its place. The text 1 fills one of three places, so
    // the edit has no acceptable input.
    masked.setInputMask(QStringLiteral("999;_"));
    masked.setText(QStringLiteral("1"));
    QLineEdit password(&panel_.root);
    password.setObjectName(QStringLiteral("password"));
    // This edit is empty under the same mask and thus not acceptable either, yet the first save
    // succeeds and stores no text key for it.
    password.setEchoMode(QLineEdit::PasswordEchoOnEdit);
    password.setInputMask(QStringLiteral("999;_"));

    std::vector<QWidget*> widgets = panel_.widgets();
    widgets.push_back(&password);
    EXPECT_TRUE(broker_->saveProfile(QStringLiteral("B"), widgets, valuesOnly(), {}, {}, std::nullopt, std::nullopt));
    // The first save has changed profile B, so the seeded content no longer serves as the baseline
    // for the refused save; this view takes its place.
    const StoreViews saved = settingstest::storeViews(sandbox_);
    EXPECT_FALSE(saved.cached.contains(QStringLiteral("Vantorel/Profiles/B/panel/password/text")));

    widgets.push_back(&masked);
    EXPECT_FALSE(broker_->saveProfile(QStringLiteral("B"), widgets, valuesOnly(), {}, {}, std::nullopt, std::nullopt));
    settingstest::expectSameViews(settingstest::storeViews(sandbox_), saved);
    EXPECT_TRUE(takeLogLines().empty());
}

// The validator runs after the values have been put into the group, so a refusal has to undo work
// already done. That sets it apart from the refusals above, which end before anything is written.
TEST_P(SettingsStoreOperationsTest, AValidatorVetoRollsTheSaveBack)
{
    QSignalSpy saved(broker_.get(), &SettingsBroker::profileSaved);
    QMap<QString, QVariant> seen;
    // Keeps a copy of what it was shown, since the checks on it run after the save has returned.
    const auto veto = [&seen](const QMap<QString, QVariant>& values) {
        seen = values;
        return false;
    };
    EXPECT_FALSE(broker_->saveProfile(QStringLiteral("A"), panel_.widgets(), valuesOnly(), {}, veto, std::nullopt,
                                      std::nullopt));
    // The validator saw the group as written, in the widgets' own types.
    EXPECT_EQ(seen.value(QStringLiteral("panel/s9/value")), QVariant(69));
    // The orphaned key is already gone from what the validator sees, so pruning comes before
    // validation; the rollback then has to bring it back.
    EXPECT_FALSE(seen.contains(QStringLiteral("panel/s5/user")));
    EXPECT_EQ(saved.count(), 0);
    expectUnchanged();
    // A rollback leaves a warning in the log, whereas a target refused up front leaves none.
    expectOneFailureWarning(kStoreProfileA);
}

TEST_P(SettingsStoreOperationsTest, FrozenKeysKeepWhatTheyHeld)
{
    // s0 held 10 and keeps it; s1 held nothing and stays empty, though both widgets are written.
    const QSet<QString> frozen{QStringLiteral("panel/s0/value"), QStringLiteral("panel/s1/value")};
    // Frozen keys are given relative to the profile, not as full store paths. Freezing covers
    // absence too: s1 shows 61, but the profile had no such key and must not gain one.
    EXPECT_TRUE(broker_->saveProfile(QStringLiteral("A"), panel_.widgets(), valuesOnly(), frozen, {}, std::nullopt,
                                     std::nullopt));
    const StoreMap profile = group(kStoreProfileA);
    EXPECT_EQ(profile.value(QStringLiteral("panel/s0/value")), QStringLiteral("10"));
    EXPECT_FALSE(profile.contains(QStringLiteral("panel/s1/value")));
    EXPECT_EQ(profile.value(QStringLiteral("panel/s2/value")), QStringLiteral("62"));
}

// The subtree is exchanged as a unit, so no other part of the same save may write or freeze a key
// at, above or below its path; otherwise the result would depend on which part was applied last.
TEST_P(SettingsStoreOperationsTest, ASubtreeIsReplacedWholesaleAndMayNotOverlapTheRest)
{
    QStringList asked;
    // Records each question as name:subPath. An empty list after the refusals proves that they end
    // before the handler is asked to give anything up.
    broker_->setProfileDiscardHandler([&asked](const QString& name, const QString& subPath) {
        asked.append(name + QLatin1Char(':') + subPath);
        return Discard::Proceed;
    });
    const std::vector<QWidget*> widgets = panel_.widgets();
    const SettingsOptions options = valuesOnly();
    // The values are relative to the subtree, so Bands/Q ends up as
    // Vantorel/Profiles/A/Eq/Bands/Q.
    const Subtree eq{kStoreProfileA, QStringLiteral("Eq"), {{QStringLiteral("Bands/Q"), 0.7}}};

    // Each row breaks one rule and leaves the rest valid. The row with another group points inside
    // profile A, but a subtree must name the very group being saved. The invalid paths have an
    // empty segment (Eq//Bands) or a leading space in a key.
    const struct
    {
        const char* label;
        QMap<QString, QVariant> values;
        QSet<QString> frozen;
        Subtree subtree;
    } refused[] = {
        {"a value inside the subtree", {{QStringLiteral("Eq/Bands/Gain"), 2}}, {}, eq},
        {"a value above the subtree", {{QStringLiteral("Eq"), 2}}, {}, eq},
        {"a frozen key inside", {}, {QStringLiteral("Eq/x")}, eq},
        {"another group", {}, {}, Subtree{QStringLiteral("Vantorel/Profiles/A/Eq"), QStringLiteral("Bands"), {}}},
        {"an invalid subtree", {}, {}, Subtree{kStoreProfileA, QStringLiteral("Eq//Bands"), {}}},
        {"an invalid key below it", {}, {}, Subtree{kStoreProfileA, QStringLiteral("Eq"), {{QStringLiteral(" Q"), 1}}}},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(broker_->saveGroup(kStoreProfileA, c.values, widgets, options, c.frozen, {}, c.subtree, widgets,
                                        WidgetWriteIntent::WidgetSnapshot))
            << c.label;
    }
    // A widget whose key lies inside the subtree.
    EXPECT_FALSE(broker_->saveGroup(kStoreProfileA, {}, widgets, options, {}, {},
                                    Subtree{kStoreProfileA, QStringLiteral("panel/s3"), {}}, widgets,
                                    WidgetWriteIntent::WidgetSnapshot));
    // The handler may stand for a backup or a question to the user, so a save that is refused
    // anyway must not reach it.
    EXPECT_TRUE(asked.isEmpty());
    expectUnchanged();
    EXPECT_TRUE(takeLogLines().empty());

    EXPECT_TRUE(broker_->saveGroup(kStoreProfileA, {}, widgets, options, {}, {}, eq, widgets,
                                   WidgetWriteIntent::WidgetSnapshot));
    EXPECT_EQ(asked, QStringList{QStringLiteral("A:Eq")});
    const StoreMap profile = group(kStoreProfileA);
    // Gain is missing from the new values and therefore removed: the old content of Eq is
    // replaced, not merged.
    EXPECT_FALSE(profile.contains(QStringLiteral("Eq/Bands/Gain")));
    EXPECT_EQ(profile.value(QStringLiteral("Eq/Bands/Q")), QStringLiteral("0.7"));
}

// Subtrees of several profiles go through as one commit: either all of them are written or none
// is.
TEST_P(SettingsStoreOperationsTest, SeveralSubtreesAreReplacedInOneCommit)
{
    const QString profiles = QStringLiteral("Vantorel/Profiles");
    const QString profileB = profiles + QStringLiteral("/B");
    const Subtree eq{kStoreProfileA, QStringLiteral("Eq"), {{QStringLiteral("Bands/Q"), 0.7}}};
    const Subtree info{profileB, QStringLiteral("Info"), {{QStringLiteral("sim"), 1}}};

    // In the second row eq alone would fit the group, but info lies in profile B, outside profile
    // A, and one misplaced subtree refuses the whole call.
    const struct
    {
        const char* label;
        QString group;
        QList<Subtree> subtrees;
    } refused[] = {
        {"nothing to replace", profiles, {}},
        {"a subtree outside the group", kStoreProfileA, {eq, info}},
        {"an invalid group", QStringLiteral("Vantorel//Profiles"), {eq}},
        {"an invalid subtree", profiles, {eq, Subtree{profileB, QStringLiteral("Info/"), {}}}},
        {"an invalid key below one", profiles, {Subtree{profileB, QStringLiteral("Info"), {{QStringLiteral("a//b"), 1}}}}},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(broker_->replaceSubtrees(c.group, c.subtrees)) << c.label;
    // The hook refusing one subtree holds back the commit; backed-up profiles are announced
    // once it is written.
    QStringList asked;
    // A is agreed to before B is refused, so the call stops with one consent already given;
    // neither profile may have changed then.
    broker_->setProfileDiscardHandler([&asked](const QString& name, const QString& subPath) {
        asked.append(name + QLatin1Char(':') + subPath);
        return name == QStringLiteral("B") ? Discard::Refuse : Discard::ProceedBackedUp;
    });
    EXPECT_FALSE(broker_->replaceSubtrees(profiles, {eq, info}));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("A:Eq"), QStringLiteral("B:Info")}));
    expectUnchanged();
    EXPECT_TRUE(takeLogLines().empty());

    broker_->setProfileDiscardHandler([](const QString&, const QString&) { return Discard::ProceedBackedUp; });
    // Attached after the refused call, so it counts just the announcements of the commit that goes
    // through.
    QSignalSpy backedUp(broker_.get(), &SettingsBroker::backedUpProfileChanged);
    int commits = 0;
    // Serves as a commit counter: the broker calls it with the group being written, and returning
    // false lets the write succeed.
    broker_->setSyncFailureInjectorForTesting([&commits](const QString& group) {
        EXPECT_EQ(group, QStringLiteral("Vantorel/Profiles"));
        ++commits;
        return false;
    });
    // Eq of profile A is listed twice, the second time without values. The later entry wins, so
    // neither the old Gain nor the Q of 0.7 from the first entry remains, and the expected changes
    // name no Q.
    EXPECT_TRUE(broker_->replaceSubtrees(profiles, {eq, info, Subtree{kStoreProfileA, QStringLiteral("Eq"), {}}}));
    // The injector refers to the local counter, so it is taken out once the counted call is over.
    broker_->setSyncFailureInjectorForTesting({});
    EXPECT_EQ(commits, 1);
    QStringList announced;
    for (const QList<QVariant>& signal : backedUp)
        announced.append(signal.at(0).toString());
    // A once, though asked about twice; b because names meet ignoring case.
    EXPECT_EQ(announced, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("b")}));
    expectChanged({{QStringLiteral("Vantorel/Profiles/A/Eq/Bands/Gain"), QString()},
                   {QStringLiteral("Vantorel/Profiles/B/Info/sim"), QStringLiteral("1")}});
}

// The capture is not merged into the old layer: s0 goes from 0 to 60, s1 from 1 to 61, and
// panel/gone disappears because no captured widget supplies it.
TEST_P(SettingsStoreOperationsTest, AFactoryCaptureReplacesTheWholeFactoryLayer)
{
    QSignalSpy captured(broker_.get(), &SettingsBroker::factoryCaptured);
    QCheckBox excluded(&panel_.root);
    excluded.setObjectName(QStringLiteral("excluded"));
    // The box is in the list handed over, and this property alone keeps it out of the layer.
    excluded.setProperty("settings.exclude", true);
    std::vector<QWidget*> widgets = panel_.widgets(3);
    widgets.push_back(&excluded);

    EXPECT_TRUE(broker_->captureFactoryFromSelected(widgets, valuesOnly()));
    // Comparing the whole group also proves that neither the excluded box nor the old panel/gone
    // key is in it.
    EXPECT_EQ(group(QStringLiteral("Vantorel/Factory")),
              (StoreMap{{QStringLiteral("panel/s0/value"), QStringLiteral("60")},
                        {QStringLiteral("panel/s1/value"), QStringLiteral("61")},
                        {QStringLiteral("panel/s2/value"), QStringLiteral("62")}}));
    EXPECT_EQ(captured.count(), 1);
}

// After a restart the stored values are texts while the widgets supply numbers, booleans and
// strings. The comparison must see them as equal, or each start would rewrite an unchanged layer.
TEST_P(SettingsStoreOperationsTest, AFactoryCaptureThatWouldChangeNothingIsNotWrittenAgain)
{
    QDoubleSpinBox gain(&panel_.root);
    gain.setObjectName(QStringLiteral("gain"));
    // Set before the value because QDoubleSpinBox rounds to its decimals; with the default of two,
    // 1.069913 would become 1.07.
    gain.setDecimals(6);
    gain.setValue(1.069913);
    QCheckBox on(&panel_.root);
    on.setObjectName(QStringLiteral("on"));
    on.setChecked(true);
    QLineEdit name(&panel_.root);
    name.setObjectName(QStringLiteral("name"));
    // A comma separates list entries in an INI file, so this text checks that a single string is
    // still recognised as one after being read back.
    name.setText(QStringLiteral("a, b"));
    std::vector<QWidget*> widgets = panel_.widgets(3);
    widgets.insert(widgets.end(), {&gain, &on, &name});
    int writes = 0;
    // The injector belongs to a broker object, so the counter has to be installed again when the
    // broker is rebuilt below.
    const auto countWrites = [this, &writes] {
        broker_->setSyncFailureInjectorForTesting([&writes](const QString&) {
            ++writes;
            return false;
        });
    };
    countWrites();
    EXPECT_TRUE(broker_->captureFactoryFromSelected(widgets, valuesOnly()));
    EXPECT_EQ(writes, 1) << "the seeded layer differs";

    // As after a restart, every value comes back as text.
    broker_.reset();
    // The broker works on the raw store pointer, so it is dropped before the store is replaced and
    // then built anew on the new pointer.
    store_ = sandbox_.reopenStore();
    broker_ = std::make_unique<SettingsBroker>(store_.get(), kStoreBase, nullptr);
    countWrites();
    const StoreMap written = group(QStringLiteral("Vantorel/Factory"));
    QSignalSpy captured(broker_.get(), &SettingsBroker::factoryCaptured);
    EXPECT_TRUE(broker_->captureFactoryFromSelected(widgets, valuesOnly()));
    // The count stays at 1 from the first capture, yet factoryCaptured is still emitted: the
    // signal reports that the layer holds the capture, not that a write took place.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(captured.count(), 1) << "the layer holds the capture";

    // Each change is written once, and the same capture again is not.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a value", [&gain] { gain.setValue(2.5); }},
        {"a check", [&on] { on.setChecked(false); }},
        {"a key no widget backs", [this] { store_->setValue(QStringLiteral("Vantorel/Factory/panel/gone/value"), 5); }},
        {"a widget fewer", [&widgets] { widgets.pop_back(); }},
    };
    // The changes build on each other. Each first capture writes once and the repeat does not, so
    // the count climbs from 1 to 5. The last change drops the name edit, whose stored key then has
    // to go.
    for (const auto& [change, make] : changes) {
        make();
        const int before = writes;
        EXPECT_TRUE(broker_->captureFactoryFromSelected(widgets, valuesOnly())) << change;
        EXPECT_TRUE(broker_->captureFactoryFromSelected(widgets, valuesOnly())) << change;
        EXPECT_EQ(writes, before + 1) << change;
    }
    EXPECT_EQ(group(QStringLiteral("Vantorel/Factory")).value(QStringLiteral("panel/gain/value")), QStringLiteral("2.5"));
    EXPECT_NE(group(QStringLiteral("Vantorel/Factory")), written);
}

TEST_P(SettingsStoreOperationsTest, CopyingAProfileFindsTheTargetIgnoringCase)
{
    const std::vector<QWidget*> widgets = panel_.widgets();
    const SettingsOptions options = valuesOnly();
    // b names the stored B first (profileNames order A, B, b): refused without overwrite.
    EXPECT_FALSE(broker_->copyProfile(QStringLiteral("A"), QStringLiteral("b"), widgets, options, false));
    // Overwriting is allowed in these three calls, so it is the missing source, the empty widget
    // list and the slash in the target name that refuse them.
    EXPECT_FALSE(broker_->copyProfile(QStringLiteral("Missing"), QStringLiteral("C"), widgets, options, true));
    EXPECT_FALSE(broker_->copyProfile(QStringLiteral("A"), QStringLiteral("C"), {}, options, true));
    EXPECT_FALSE(broker_->copyProfile(QStringLiteral("A"), QStringLiteral("b/c"), widgets, options, true));
    expectUnchanged();

    // With overwrite it replaces the stored B, spelled B; orphaned keys of A are not copied.
    EXPECT_TRUE(broker_->copyProfile(QStringLiteral("A"), QStringLiteral("b"), widgets, options, true));
    // The target's own s0 of 20 gives way to 10 from A. Eq/Bands/Gain is copied though no widget
    // backs it, while s5/user and _broker_version stay behind as orphans.
    EXPECT_EQ(group(QStringLiteral("Vantorel/Profiles/B")), (StoreMap{{QStringLiteral("Eq/Bands/Gain"), QStringLiteral("1.5")},
                                                                      {QStringLiteral("panel/s0/value"), QStringLiteral("10")},
                                                                      {QStringLiteral("panel/s5/value"), QStringLiteral("15")}}));
    // The profile spelled b is a separate one on this store and keeps its 30, though the call
    // named b.
    EXPECT_EQ(group(QStringLiteral("Vantorel/Profiles/b")), (StoreMap{{QStringLiteral("panel/s0/value"), QStringLiteral("30")}}));

    // Copying onto itself has nothing to do.
    EXPECT_TRUE(broker_->copyProfile(QStringLiteral("A"), QStringLiteral("A"), widgets, options, true));
}

TEST_P(SettingsStoreOperationsTest, ResettingAProfileToFactoryMergesOrReplaces)
{
    QSignalSpy reset(broker_.get(), &SettingsBroker::profileResetToFactory);
    const std::vector<QWidget*> widgets = panel_.widgets();
    const SettingsOptions options = valuesOnly();
    EXPECT_FALSE(broker_->resetProfileToFactory(QStringLiteral("A/panel"), widgets, options, RestoreMode::Replace));
    EXPECT_FALSE(broker_->resetProfileToFactory(QStringLiteral("A"), {}, options, RestoreMode::Replace));
    expectUnchanged();
    EXPECT_EQ(reset.count(), 0);

    // Merge writes only what the profile does not hold, and prunes the profile's orphaned keys. A
    // key no widget owns (panel/gone) is no orphan and comes along.
    EXPECT_TRUE(broker_->resetProfileToFactory(QStringLiteral("A"), widgets, options, RestoreMode::Merge));
    // Profile A keeps its s0 of 10 against the factory's 0, and its s5 and Eq keys, since they are
    // not listed. It takes s1 from the factory because it held none.
    expectChanged({{QStringLiteral("Vantorel/Profiles/A/panel/s1/value"), QStringLiteral("1")},
                   {QStringLiteral("Vantorel/Profiles/A/panel/gone/value"), QStringLiteral("5")},
                   {QStringLiteral("Vantorel/Profiles/A/panel/s5/user"), QString()},
                   {QStringLiteral("Vantorel/Profiles/A/_broker_version"), QString()}});

    // Profile B held s0 as 20. Replace drops that and leaves exactly the factory's keys, so s0
    // becomes 0.
    EXPECT_TRUE(broker_->resetProfileToFactory(QStringLiteral("B"), widgets, options, RestoreMode::Replace));
    EXPECT_EQ(group(QStringLiteral("Vantorel/Profiles/B")),
              (StoreMap{{QStringLiteral("panel/gone/value"), QStringLiteral("5")},
                        {QStringLiteral("panel/s0/value"), QStringLiteral("0")},
                        {QStringLiteral("panel/s1/value"), QStringLiteral("1")}}));
    // Only the two successful resets are announced, each with the profile name and the mode used.
    ASSERT_EQ(reset.count(), 2);
    EXPECT_EQ(reset.at(0).at(1).value<RestoreMode>(), RestoreMode::Merge);
    EXPECT_EQ(reset.at(1).at(0).toString(), QStringLiteral("B"));
    EXPECT_EQ(reset.at(1).at(1).value<RestoreMode>(), RestoreMode::Replace);
}

// A combo box can be stored by index or by text. With both keys in one profile it would be unclear
// which one counts, so such a merge is refused as a whole.
TEST_P(SettingsStoreOperationsTest, AMergeMayNotGiveAComboBoxASecondStateKey)
{
    QComboBox mode(&panel_.root);
    mode.setObjectName(QStringLiteral("mode"));
    // Soft has index 0 and Hard index 1. The factory's index 1 thus means Hard while profile B
    // says Soft, and a merged profile would name two different items.
    mode.addItems({QStringLiteral("Soft"), QStringLiteral("Hard")});
    std::vector<QWidget*> widgets = panel_.widgets();
    widgets.push_back(&mode);
    // The factory stores the box by index, profile B by text.
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Factory/panel/mode/currentIndex"), 1},
                                {QStringLiteral("Vantorel/Profiles/B/panel/mode/currentText"), QStringLiteral("Soft")}});
    // Taken after the extra seeding, because the fixture's earlier view does not know the two
    // combo box keys.
    const StoreViews seeded = settingstest::storeViews(sandbox_);

    const QString box = QStringLiteral("Vantorel/Profiles/B/panel/mode/");
    // The keys to be added are passed as full paths. An index key beside the stored text key is a
    // conflict; adding the text key itself is not, since it leaves the profile with one state key.
    EXPECT_TRUE(comboStateConflict(*store_, QStringLiteral("Vantorel/Profiles/B"), {box + QStringLiteral("currentIndex")},
                                   widgets, valuesOnly()));
    EXPECT_FALSE(comboStateConflict(*store_, QStringLiteral("Vantorel/Profiles/B"),
                                    {box + QStringLiteral("currentText")}, widgets, valuesOnly()));
    // Profile b holds no state key for the box: nothing to compete with.
    EXPECT_FALSE(comboStateConflict(*store_, QStringLiteral("Vantorel/Profiles/b"),
                                    {QStringLiteral("Vantorel/Profiles/b/panel/mode/currentIndex")}, widgets,
                                    valuesOnly()));

    EXPECT_FALSE(broker_->resetProfileToFactory(QStringLiteral("B"), widgets, valuesOnly(), RestoreMode::Merge));
    settingstest::expectSameViews(settingstest::storeViews(sandbox_), seeded);
    EXPECT_TRUE(takeLogLines().empty());

    // Replacing the profile leaves one state key, the factory's.
    EXPECT_TRUE(broker_->resetProfileToFactory(QStringLiteral("B"), widgets, valuesOnly(), RestoreMode::Replace));
    const StoreMap profile = group(QStringLiteral("Vantorel/Profiles/B"));
    EXPECT_EQ(profile.value(QStringLiteral("panel/mode/currentIndex")), QStringLiteral("1"));
    EXPECT_FALSE(profile.contains(QStringLiteral("panel/mode/currentText")));
}

// Everything not reserved, kept or freshly captured has to go: the old profiles, the old factory
// layer and also Runtime/LastProfile, which neither list mentions.
TEST_P(SettingsStoreOperationsTest, ResettingTheWholeStoreKeepsReservedAndKeptKeys)
{
    std::mutex identity;
    // A reserved entry may name a single key, like License/installationId, or a whole group, like
    // InstallationReporting; both survive the reset.
    broker_->setReservedGroups({QStringLiteral("License/installationId"), QStringLiteral("InstallationReporting")},
                               &identity);
    // The whole profile is at stake here, so the sub path is empty. Only A is reported as backed
    // up, which is why B and b are missing from the signals recorded below.
    broker_->setProfileDiscardHandler([](const QString& name, const QString& subPath) {
        EXPECT_TRUE(subPath.isEmpty());
        return name == QStringLiteral("A") ? Discard::ProceedBackedUp : Discard::Proceed;
    });
    // One shared list rather than separate spies, because the order between the different signals
    // is what is checked.
    QStringList order;
    QObject::connect(broker_.get(), &SettingsBroker::factoryCaptured, [&order] { order.append(QStringLiteral("factory")); });
    QObject::connect(broker_.get(), &SettingsBroker::profileSaved,
                     [&order](const QString& name) { order.append(QStringLiteral("saved ") + name); });
    QObject::connect(broker_.get(), &SettingsBroker::backedUpProfileChanged,
                     [&order](const QString& name) { order.append(QStringLiteral("backed up ") + name); });
    int beforeCommit = 0;

    // The kept groups are passed with the call, unlike the reserved ones, which were set on the
    // broker beforehand. Two widgets are captured, and their values go both into the factory layer
    // and into the new profile Default.
    EXPECT_TRUE(broker_->resetStoreFromWidgets(QStringLiteral("Default"), panel_.widgets(2), valuesOnly(),
                                               {QStringLiteral("DeviceCalibrations")}, [&beforeCommit] { ++beforeCommit; }));
    settingstest::expectBothViews(sandbox_,
                                  {{QStringLiteral("License/installationId"), QStringLiteral("id-1")},
                                   {QStringLiteral("InstallationReporting/sent"), QStringLiteral("1")},
                                   {QStringLiteral("DeviceCalibrations/wheel/centre"), QStringLiteral("12")},
                                   {QStringLiteral("Vantorel/Factory/panel/s0/value"), QStringLiteral("60")},
                                   {QStringLiteral("Vantorel/Factory/panel/s1/value"), QStringLiteral("61")},
                                   {QStringLiteral("Vantorel/Profiles/Default/panel/s0/value"), QStringLiteral("60")},
                                   {QStringLiteral("Vantorel/Profiles/Default/panel/s1/value"), QStringLiteral("61")}});
    EXPECT_EQ(order, (QStringList{QStringLiteral("factory"), QStringLiteral("saved Default"), QStringLiteral("backed up A")}));
    EXPECT_EQ(beforeCommit, 1);
}

// The attempts fail at ever later stages, and the callback counter shows how far each one got: 0
// for the first three, 1 after the protected keep key, 2 after the failed sync.
TEST_P(SettingsStoreOperationsTest, AResetOfTheWholeStoreThatCannotFinishChangesNothing)
{
    int beforeCommit = 0;
    const auto count = [&beforeCommit] { ++beforeCommit; };
    QSignalSpy captured(broker_.get(), &SettingsBroker::factoryCaptured);
    EXPECT_FALSE(broker_->resetStoreFromWidgets(QString(), panel_.widgets(), valuesOnly(), {}, count));
    EXPECT_FALSE(broker_->resetStoreFromWidgets(QStringLiteral("Default"), {}, valuesOnly(), {}, count));
    // Profile b is refused while A and B are agreed to, so one refusal is enough to stop the
    // reset.
    broker_->setProfileDiscardHandler([](const QString& name, const QString&) {
        return name == QStringLiteral("b") ? Discard::Refuse : Discard::ProceedBackedUp;
    });
    EXPECT_FALSE(broker_->resetStoreFromWidgets(QStringLiteral("Default"), panel_.widgets(), valuesOnly(), {}, count));
    EXPECT_EQ(beforeCommit, 0);
    // Without the handler the next attempts get past the discard question and reach the later
    // stages.
    broker_->setProfileDiscardHandler({});

    // The writer refuses a protected keep key only after the callback has run.
    EXPECT_FALSE(broker_->resetStoreFromWidgets(QStringLiteral("Default"), panel_.widgets(), valuesOnly(),
                                                {QStringLiteral("Vantorel/Factory")}, count));
    EXPECT_EQ(beforeCommit, 1);
    EXPECT_TRUE(takeLogLines().empty());

    // Returning true makes the sync count as failed. The callback has run by then, so its having
    // run does not mean that the reset succeeded.
    broker_->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    EXPECT_FALSE(broker_->resetStoreFromWidgets(QStringLiteral("Default"), panel_.widgets(), valuesOnly(), {}, count));
    EXPECT_EQ(beforeCommit, 2);
    EXPECT_EQ(captured.count(), 0);
    expectUnchanged();
    // The reset covers the whole store rather than one group, so the warning is expected with an
    // empty group.
    expectOneFailureWarning(QString());
}

// Runs each TEST_P above twice, under names such as
// Stores/SettingsStoreOperationsTest.FrozenKeysKeepWhatTheyHeld/Fresh.
INSTANTIATE_TEST_SUITE_P(Stores, SettingsStoreOperationsTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

// The rule compares paths and looks at the intent and at whether there are widgets; it reads no
// stored values, so an empty store and a single opening are enough.
TEST(SettingsBrokerTargetRuleTest, AWidgetSnapshotStaysInsideOneProfile)
{
    // Must come before the store is opened, as it redirects the QSettings paths. Being declared
    // first, it also outlives the store and the broker.
    SettingsStoreSandbox sandbox;
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    const SettingsBroker broker(store.get(), kStoreBase, nullptr);
    QWidget widget;
    const std::vector<QWidget*> widgets{&widget};
    const std::vector<QWidget*> none;
    using Intent = WidgetWriteIntent;
    // Widgets are required for a snapshot into a profile, not for one outside the profiles area,
    // and plain values must come without them. A target counts as reaching outside when it lies in
    // another profile or above the profile, like the base group.
    const struct
    {
        const char* label;
        QString group;
        QStringList targets;
        const std::vector<QWidget*>* widgets;
        Intent intent;
        bool allowed;
    } cases[] = {
        {"snapshot into one profile", kStoreProfileA, {kStoreProfileA + QStringLiteral("/x")}, &widgets, Intent::WidgetSnapshot,
         true},
        {"snapshot reaching another profile", kStoreProfileA, {QStringLiteral("Vantorel/Profiles/B/x")}, &widgets,
         Intent::WidgetSnapshot, false},
        {"snapshot without widgets", kStoreProfileA, {kStoreProfileA + QStringLiteral("/x")}, &none, Intent::WidgetSnapshot,
         false},
        {"snapshot into the profiles group", QStringLiteral("Vantorel/Profiles"), {}, &widgets,
         Intent::WidgetSnapshot, false},
        {"snapshot into a group inside a profile", kStoreProfileA + QStringLiteral("/Eq"), {}, &widgets,
         Intent::WidgetSnapshot, false},
        {"snapshot with the base group as a target", kStoreProfileA, {kStoreBase}, &widgets, Intent::WidgetSnapshot, false},
        {"snapshot outside the profiles", QStringLiteral("Runtime"), {QStringLiteral("Runtime/x")}, &none,
         Intent::WidgetSnapshot, true},
        {"snapshot from outside into a profile", QStringLiteral("Vantorel"), {kStoreProfileA + QStringLiteral("/x")},
         &widgets, Intent::WidgetSnapshot, false},
        {"plain values without widgets", kStoreProfileA, {QStringLiteral("Vantorel/Profiles/B/x")}, &none,
         Intent::PlainValues, true},
        {"plain values with widgets", QStringLiteral("Runtime"), {}, &widgets, Intent::PlainValues, false},
        // Letter case counts here: vantorel/profiles is not the profiles area.
        {"snapshot into a lookalike", QStringLiteral("vantorel/profiles/A"), {}, &none, Intent::WidgetSnapshot, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(broker.isCommitTargetAllowed(c.group, c.targets, *c.widgets, c.intent), c.allowed) << c.label;
}

} // namespace

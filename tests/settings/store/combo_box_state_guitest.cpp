/*
 * Pins down how a combo box's selection becomes one stored key and value, and how a stored value
 * finds its item again. The first half drives comboState with plain and searchable boxes, whose
 * dataMode decides which key they use. The second half goes the other way: matching values against
 * item data, coercing them, accepting them and choosing among several stored keys. Both halves
 * name the keys by their position in comboStateKeys, so that order matters throughout.
 */
#include "settings/store/combo_box_state.h"

#include "settings/store/widget_value_coercion.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Position 0 is currentIndex, 1 is currentText and 2 is currentData. The tests use these numbers
// directly, so a reordered list would change what they all check.
const QStringList& keys()
{
    return comboStateKeys();
}

// The metatypes are compared separately because QVariant equality converts between numeric types:
// an int 20 equals a double 20.0, and the value check alone would miss the changed type.
void expectState(const QComboBox& box, const QString& key, const QVariant& value)
{
    const ComboState state = comboState(&box);
    EXPECT_EQ(state.key, key);
    EXPECT_EQ(state.value.metaType(), value.metaType());
    EXPECT_EQ(state.value, value);
}

TEST(ComboBoxState, TheKeysInTheirFixedOrder)
{
    EXPECT_EQ(keys(),
              (QStringList{QStringLiteral("currentIndex"), QStringLiteral("currentText"), QStringLiteral("currentData")}));
    // Comparing addresses, not contents, shows that repeated calls hand out the same list object.
    EXPECT_EQ(&comboStateKeys(), &keys()) << "built once";
    EXPECT_EQ(unidentifiedComboData(), QVariant(QVariantMap{{QStringLiteral("unidentified"), true}}));
    EXPECT_EQ(&unidentifiedComboData(), &unidentifiedComboData());
}

TEST(ComboBoxState, PlainBoxStoresTheMostSpecificFormThatIdentifiesTheItem)
{
    QComboBox distinct;
    distinct.addItem(QStringLiteral("a"), 10);
    distinct.addItem(QStringLiteral("b"), 20);
    distinct.setCurrentIndex(1);
    // The data 20 belongs to row 1 alone, so it identifies the item and is stored in preference to
    // text or index.
    expectState(distinct, keys()[2], 20);

    QComboBox repeated;
    repeated.addItem(QStringLiteral("a"), 10);
    repeated.addItem(QStringLiteral("b"), 10);
    repeated.setCurrentIndex(1);
    // Both items carry 10, so the data cannot tell them apart and the box falls back to its index.
    expectState(repeated, keys()[0], 1);

    QComboBox missing;
    missing.addItem(QStringLiteral("a"), 10);
    missing.addItem(QStringLiteral("b"));
    missing.setCurrentIndex(0);
    // The current item's 10 is unique, but the other item has no data, and that is enough for the
    // index to be stored.
    expectState(missing, keys()[0], 0);

    QComboBox none;
    none.addItem(QStringLiteral("a"), 10);
    none.setCurrentIndex(-1);
    expectState(none, keys()[0], -1);

    QComboBox typed;
    typed.setEditable(true);
    typed.addItem(QStringLiteral("a"), 10);
    typed.setCurrentIndex(0);
    expectState(typed, keys()[2], 10);
    typed.setEditText(QStringLiteral("typed"));
    // The edited text matches no item, so the text is stored, although the same box stored its
    // data 10 a moment earlier.
    expectState(typed, keys()[1], QStringLiteral("typed"));

    QComboBox emptyEditable;
    emptyEditable.setEditable(true);
    // With no items and no text, an editable box still yields a string value under currentText,
    // not index -1.
    expectState(emptyEditable, keys()[1], QString());

    QComboBox editableRepeated;
    editableRepeated.setEditable(true);
    editableRepeated.addItem(QStringLiteral("a"), 10);
    editableRepeated.addItem(QStringLiteral("b"), 10);
    editableRepeated.setCurrentIndex(1);
    // Same repeated data as in the box above that stored its index, but an editable box falls back
    // to its text.
    expectState(editableRepeated, keys()[1], QStringLiteral("b"));
    EXPECT_EQ(comboStateKeysFor(&editableRepeated), keys());
}

// Holds a three-item box in which Beta, at row 1, has no data. The tests use that gap to see what
// is stored for an item that data cannot identify.
class SearchableComboStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        box_.addItem(QStringLiteral("Alpha"), QStringLiteral("alpha-id"));
        box_.addItem(QStringLiteral("Beta"), QVariant());
        box_.addItem(QStringLiteral("Gamma"), QStringLiteral("gamma-id"));
    }

    // Takes a row of the unfiltered list and converts it to a source index. The tests pass -1 to
    // leave nothing selected.
    void select(int sourceRow) { box_.setCurrentSourceIndex(box_.sourceIndex(sourceRow)); }

    SearchableComboBox box_;
};

TEST_F(SearchableComboStateTest, EachModeStoresOneKey)
{
    select(2);
    expectState(box_, keys()[0], 2);
    EXPECT_EQ(comboStateKeysFor(&box_), QStringList{keys()[0]});

    // Both data modes should store the same results here, since the data in this box is either
    // text or absent.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        box_.dataMode = mode;
        select(2);
        expectState(box_, keys()[2], QStringLiteral("gamma-id"));
        EXPECT_EQ(comboStateKeysFor(&box_), QStringList{keys()[2]});
        select(1);
        // Beta is selected but has no data, so the placeholder is stored. That keeps it distinct
        // from no selection, which gives an invalid value just below.
        expectState(box_, keys()[2], unidentifiedComboData());
        select(-1);
        expectState(box_, keys()[2], QVariant());
        box_.setProperty("settings.pendingCurrentData", QStringLiteral("lost-id"));
        // With nothing selected, the pending value is reported in place of an invalid one, so an
        // id without a matching item is kept.
        expectState(box_, keys()[2], QStringLiteral("lost-id"));
        // Both passes share one box, so the property is cleared before the next mode is tried.
        box_.setProperty("settings.pendingCurrentData", QVariant());
    }

    box_.dataMode = 0;
    select(-1);
    expectState(box_, keys()[0], -1);
}

TEST_F(SearchableComboStateTest, ASearchInProgressShowsTheCommittedItemAndHidesNoRows)
{
    box_.dataMode = 1;
    select(0);
    box_.show();
    // The keystrokes below are sent to the window, so it has to be active and the box focused
    // before they can reach the line edit.
    QApplication::setActiveWindow(&box_);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box_));
    box_.setFocus();
    // Selecting the old text first makes the typed letters replace it instead of being added to
    // it.
    box_.lineEdit()->selectAll();
    for (const char c : {'z', 'z', 'z'})
        QTest::keyClick(box_.windowHandle(), c);
    ASSERT_TRUE(box_.searchActive);
    // The qualified call asks the base class for its row count, which reflects the filter.
    ASSERT_EQ(box_.QComboBox::count(), 0) << "the filter hides every row";

    expectState(box_, keys()[2], QStringLiteral("alpha-id"));
    // Row 0 is found although the filtered list is empty, so lookups work on the source rows.
    EXPECT_EQ(findComboIndex(&box_, QStringLiteral("alpha-id"), Qt::CaseSensitive), 0);
    EXPECT_EQ(comboItemData(&box_, 2), QVariant(QStringLiteral("gamma-id")));
    box_.cancelSearch();
}

TEST(ComboBoxMatching, StoredValuesAgainstItemDataInEveryKindOfBox)
{
    struct Kind
    {
        const char* name;
        // A factory and not a box, so that each kind gets a fresh one when its turn comes.
        std::function<std::unique_ptr<QComboBox>()> make;
        bool ignoresCase;
    };
    auto searchable = [](int mode) {
        return [mode]() -> std::unique_ptr<QComboBox> {
            auto box = std::make_unique<SearchableComboBox>();
            box->dataMode = mode;
            return box;
        };
    };
    const Kind kinds[] = {
        {"plain", [] { return std::make_unique<QComboBox>(); }, false},
        {"searchable, index mode", searchable(0), false},
        {"searchable, any data", searchable(1), false},
        {"searchable, text data", searchable(2), true},
    };
    struct Case
    {
        const char* name;
        QVariant value;
        int row;          // case-sensitive matching
        int rowIgnoringCase;
    };
    // The rows refer to the items added below: 0 holds 3.0, 1 holds abc, 2 the placeholder, 3 and
    // 4 both hold 7, 5 holds 1 and 6 has no data. Numbers match across types, so 3 finds row 0,
    // but text and bool do not match numbers. The value 7 fits two rows and therefore gives -1.
    const Case cases[] = {
        {"3 against 3.0", 3, 0, 0},
        {"3.0 against 3.0", 3.0, 0, 0},
        {"unsigned 3 against 3.0", 3u, 0, 0},
        {"3.5 against nothing", 3.5, -1, -1},
        {"the text 3 against 3.0", QStringLiteral("3"), -1, -1},
        {"the text 1 against the int 1", QStringLiteral("1"), -1, -1},
        {"ABC against abc", QStringLiteral("ABC"), -1, 1},
        {"abc against abc", QStringLiteral("abc"), 1, 1},
        {"the placeholder", unidentifiedComboData(), 2, 2},
        {"an ambiguous value", 7, -1, -1},
        {"a bool against 1", true, -1, -1},
        {"no value", QVariant(), -1, -1},
    };
    for (const Kind& kind : kinds) {
        const std::unique_ptr<QComboBox> box = kind.make();
        // QComboBox::addItem is not virtual, so a searchable box has to be addressed by its own
        // type for its own addItem to run.
        auto add = [&box](const QString& text, const QVariant& data) {
            if (auto* searchableBox = qobject_cast<SearchableComboBox*>(box.get()))
                searchableBox->addItem(text, data);
            else
                box->addItem(text, data);
        };
        add(QStringLiteral("three"), 3.0);
        add(QStringLiteral("abc"), QStringLiteral("abc"));
        add(QStringLiteral("unknown"), unidentifiedComboData());
        add(QStringLiteral("seven"), 7);
        add(QStringLiteral("also seven"), qlonglong(7));
        add(QStringLiteral("one"), 1);
        add(QStringLiteral("no data"), QVariant());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            EXPECT_EQ(findComboIndex(box.get(), c.value, Qt::CaseSensitive), c.row);
            EXPECT_EQ(findComboIndex(box.get(), c.value, Qt::CaseInsensitive), c.rowIgnoringCase);
            // This call takes no case argument and derives it from the box. ABC finds row 1 in the
            // text data box and gives -1 in the other three.
            EXPECT_EQ(comboIndexForValue(box.get(), c.value), kind.ignoresCase ? c.rowIgnoringCase : c.row);
        }
        EXPECT_EQ(comboItemData(box.get(), 1), QVariant(QStringLiteral("abc")));
        // Seven items were added, so row 7 is the first one past the end.
        EXPECT_FALSE(comboItemData(box.get(), 7).isValid());
        EXPECT_FALSE(comboItemData(box.get(), -1).isValid());
    }
    QSpinBox notACombo;
    EXPECT_EQ(comboIndexForValue(&notACombo, 3), -1);
}

TEST(ComboBoxMatching, CurrentDataOfATextDataBoxTakesTheItemsSpelling)
{
    SearchableComboBox wheel;
    wheel.dataMode = 2;
    wheel.addItem(QStringLiteral("Wheel"), QStringLiteral("{abc-def}"));
    // The stored id differs from the item's data only in case, and the result is the item's own
    // form, not the stored one.
    EXPECT_EQ(coerceWidgetValue(&wheel, keys()[2], QStringLiteral("{ABC-DEF}"), CoercionMode::FromStorage),
              std::optional<QVariant>(QStringLiteral("{abc-def}")));
    // Index 0 exists in this box, but in mode 2 its state lives under currentData alone.
    EXPECT_FALSE(coerceWidgetValue(&wheel, keys()[0], 0, CoercionMode::Exact)) << "not a key this box owns now";
}

TEST(ComboBoxMatching, WhatASearchableBoxAccepts)
{
    SearchableComboBox box;
    QComboBox plain;
    struct Case
    {
        int mode;
        QVariant value;
        bool accepted;
    };
    // Mode 0 refuses even text, mode 1 takes text and numbers, and mode 2 takes text only. An
    // invalid value is refused in mode 1, as is a null pointer value in mode 2.
    const Case cases[] = {
        {0, QStringLiteral("id"), false}, {1, QStringLiteral("id"), true}, {1, 5, true},
        {1, QVariant(), false},           {2, QStringLiteral("id"), true}, {2, 5, false},
        {2, QVariant::fromValue(nullptr), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        box.dataMode = c.mode;
        EXPECT_EQ(searchableComboAccepts(&box, c.value), c.accepted);
    }
    EXPECT_FALSE(searchableComboAccepts(&plain, QStringLiteral("id")));
}

TEST(ComboBoxMatching, RestorePrefersTheMostSpecificKeyOfItsOwnGroup)
{
    QComboBox plain;
    const QString index = keys()[0];
    const QString text = keys()[1];
    const QString data = keys()[2];
    // The second argument lists the keys in the box's own group, the third those in the fallbacks.
    // Text wins here although data is more specific, because fallbacks count only when the own
    // group offers nothing usable.
    EXPECT_EQ(preferredComboStateKey(&plain, {text}, {data}), text) << "own group before fallbacks";
    // Data is chosen from the middle of the list, so the order in which keys are passed does not
    // matter.
    EXPECT_EQ(preferredComboStateKey(&plain, {index, data, text}, {}), data);
    EXPECT_EQ(preferredComboStateKey(&plain, {index, text}, {}), text);
    EXPECT_EQ(preferredComboStateKey(&plain, {}, {index, data}), data);
    EXPECT_EQ(preferredComboStateKey(&plain, {QStringLiteral("currentdata")}, {}), QString()) << "case-sensitive";
    EXPECT_EQ(preferredComboStateKey(&plain, {}, {}), QString());

    SearchableComboBox searchable;
    EXPECT_EQ(preferredComboStateKey(&searchable, {data, text}, {index}), index) << "only the key it owns";
    searchable.dataMode = 1;
    // In mode 1 the box owns currentData alone, so neither stored key is usable and the result is
    // empty.
    EXPECT_EQ(preferredComboStateKey(&searchable, {index, text}, {}), QString());
}

} // namespace

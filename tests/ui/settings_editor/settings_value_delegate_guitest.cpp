// The value editors of the settings tree, on a real model over a real store: which editor a value
// gets, what it loads, what it writes back, and how a list that does not parse is refused.

#include "ui/settings_editor/settings_value_delegate.h"

#include "settings_tree_fixture.h"

#include "settings/store/widget_introspector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <memory>

namespace {

using namespace treetest;

// An element takes the type of the element formerly at its position if it converts; past the end
// of the previous list, whole numbers become qlonglong and others double. A text that is no number
// is accepted only where a text stood before.
TEST(ParseVariantList, ElementsKeepThePreviousTypesWhereTheyConvert)
{
    using L = QVariantList;
    // Type names are compared separately because equal numbers of different types compare equal as
    // variants: the expected ints 1, 2, 3 match a result made of qlonglong.
    const auto types = [](const L& list) {
        QStringList names;
        for (const QVariant& v : list)
            names.append(QString::fromLatin1(v.typeName()));
        return names.join(QLatin1Char(' '));
    };
    const struct
    {
        const char* input;
        // The list before the edit. It supplies the types and is also what a refused input returns
        // unchanged.
        L previous;
        bool ok;
        L result;
        const char* typeNames;
    } cases[] = {
        {"", L{1}, true, L{}, ""},
        {"[ ]", L{1}, true, L{}, ""},
        {" , ,  ,", L{1}, false, L{1}, "int"},
        {"[1.5 2e3]", L{}, true, L{1.5, 2000.0}, "double double"},
        {"1, 2,,3", L{}, true, L{1, 2, 3}, "qlonglong qlonglong qlonglong"},
        {"1 2 3", L{0.5, 1.5}, true, L{1.0, 2.0, 3}, "double double qlonglong"},
        {"abc", L{}, false, L{}, ""},
        {"abc", L{QStringLiteral("x")}, true, L{QStringLiteral("abc")}, "QString"},
        {"inf", L{}, false, L{}, ""},
        {"nan", L{}, false, L{}, ""},
        // Text conversion would take these as doubles at a position that had one.
        {"inf", L{0.5}, false, L{0.5}, "double"},
        {"1, nan", L{0.5, 1.5}, false, L{0.5, 1.5}, "double double"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Starting from the opposite of the expected value proves that the parser sets the flag on
        // success as well as on failure.
        bool ok = !c.ok;
        const L result = parseVariantList(QLatin1String(c.input), c.previous, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(types(result), QLatin1String(c.typeNames));
    }
}

// Casting a double outside the range of int is undefined in C++, so limits taken from a double
// spin box must pass through this clamp.
TEST(ValueDelegateHelpers, IntClampAndCurrentDataKeys)
{
    EXPECT_EQ(clampToInt(1e12), INT_MAX);
    EXPECT_EQ(clampToInt(-1e12), INT_MIN);
    // What is not finite becomes 0, minus infinity included, rather than the nearest limit.
    EXPECT_EQ(clampToInt(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(clampToInt(-std::numeric_limits<double>::infinity()), 0);
    // Fractions are cut off towards zero, not rounded down to -3.
    EXPECT_EQ(clampToInt(-2.9), -2);
}

// Holds one real model and one delegate. A test opens an editor with edit(), changes it, writes it
// back with commit() and then reads the model's staged values.
class ValueDelegateTest : public ::testing::Test, public TreeFixture
{
protected:
    void SetUp() override
    {
        // There is one key for each kind of value, since the type of the stored value picks the
        // editor. The last two keys differ only in letter case, to show that the special handling
        // of currentData is case sensitive.
        open({{QStringLiteral("list"), QVariantList{0.5, 1.5}},
              {QStringLiteral("count"), 5},
              {QStringLiteral("ratio"), 0.25},
              {QStringLiteral("flag"), true},
              {QStringLiteral("blob"), QByteArray(16, 'x')},
              {QStringLiteral("name"), QStringLiteral("abc")},
              {QStringLiteral("code"), QStringLiteral("12")},
              {QStringLiteral("names"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
              {QStringLiteral("Panel/box/props/currentData"), 2},
              {QStringLiteral("Panel/Box/Props/currentData"), 2}});
        // The delegate asks this object for the control behind a key. It knows no controls until a
        // test calls setWidgets(), so until then editors follow the value alone.
        delegate.constraints = &introspector;
    }

    // The editor the view would open on the key's value, loaded.
    template <typename Editor>
    Editor* edit(const QString& key)
    {
        // The previous editor is deleted here, so a pointer from an earlier edit() must not be
        // used after the next one.
        editor.reset(delegate.createEditor(&view, QStyleOptionViewItem(), valueCell(key)));
        // The cast gives null when the delegate chose another class of editor. Nothing is loaded
        // then, and callers must check the result before using it.
        auto* typed = qobject_cast<Editor*>(editor.get());
        if (typed != nullptr)
            delegate.setEditorData(typed, valueCell(key));
        return typed;
    }

    // Writes from the editor opened last, so the key has to be the one given to the latest edit().
    void commit(const QString& key) { delegate.setModelData(editor.get(), &model, valueCell(key)); }

    // Parent of the editors. It must outlive the pointer below: the editor then leaves its parent
    // when deleted, where the reverse order would delete it twice.
    QWidget view;
    WidgetIntrospector introspector;
    SettingsValueDelegate delegate;
    // Declared last and so destroyed first, ahead of the delegate that made the editor and the
    // parent widget it sits in.
    std::unique_ptr<QWidget> editor;
};

TEST_F(ValueDelegateTest, ARefusedListTurnsTheEditorRedUntilAValidOneIsWritten)
{
    auto* line = edit<QLineEdit>(QStringLiteral("list"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("[0.5, 1.5]"));
    // The cursor stands at the start so that a list longer than the cell shows its beginning.
    EXPECT_EQ(line->cursorPosition(), 0);
    EXPECT_EQ(line->placeholderText(), QStringLiteral("[0.0, 1.0, \u2026]"));
    EXPECT_TRUE(line->isClearButtonEnabled());
    // Taken before the first refusal, to check later that the editor returns to precisely this
    // colour.
    const QColor base = line->palette().color(QPalette::Base);
    const QString message = QStringLiteral("Invalid list; use comma or space separated values (optional []).");

    // Two ways to fail: a word that is no number, and separators with nothing between them.
    // Neither may be taken for an empty list, which would wipe the stored values.
    for (const char* refused : {"abc", " , ,"}) {
        line->setText(QLatin1String(refused));
        commit(QStringLiteral("list"));
        // A refused text stages nothing, so the stored list stays as it was while the editor shows
        // the error.
        EXPECT_FALSE(model.hasPendingEdits()) << refused;
        EXPECT_EQ(line->palette().color(QPalette::Base), QColor(255, 234, 234));
        EXPECT_TRUE(line->property("_kavro_variantlist_parse_error").toBool());
        EXPECT_EQ(line->toolTip(), message);
    }

    line->setText(QStringLiteral("1 2 7"));
    commit(QStringLiteral("list"));
    // The elements 1 and 2 stay doubles because 0.5 and 1.5 stood there; 7 has no predecessor and
    // becomes qlonglong.
    EXPECT_EQ(model.pendingValues().value(QStringLiteral("list")), (QVariantList{1.0, 2.0, qlonglong(7)}));
    // The colour, the property and the tooltip are one error state and must be cleared together.
    EXPECT_EQ(line->palette().color(QPalette::Base), base);
    EXPECT_FALSE(line->property("_kavro_variantlist_parse_error").toBool());
    EXPECT_TRUE(line->toolTip().isEmpty());
}

// With no control bound, the editor has only the type to go by and must not narrow the value in
// any way.
TEST_F(ValueDelegateTest, UnboundValuesGetEditorsOfTheirTypeThatHoldAnyValue)
{
    // This is the name cell in column 0. Neither it nor the id cell in column 2 opens an editor.
    const QModelIndex name = model.indexForKey(QStringLiteral("count"));
    EXPECT_EQ(delegate.createEditor(&view, QStyleOptionViewItem(), name), nullptr);
    EXPECT_EQ(delegate.createEditor(&view, QStyleOptionViewItem(), name.siblingAtColumn(2)), nullptr);

    auto* spin = edit<QSpinBox>(QStringLiteral("count"));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 5);
    // The toolkit's 0 to 99 would change a stored value on its way through the editor.
    EXPECT_EQ(spin->minimum(), INT_MIN);
    EXPECT_EQ(spin->maximum(), INT_MAX);
    // A negative number shows that the range really was widened; the toolkit's default minimum of
    // 0 would have stopped it.
    spin->setValue(-400);
    commit(QStringLiteral("count"));
    EXPECT_EQ(model.pendingValues().value(QStringLiteral("count")), QVariant(-400));

    auto* doubleSpin = edit<QDoubleSpinBox>(QStringLiteral("ratio"));
    ASSERT_NE(doubleSpin, nullptr);
    EXPECT_EQ(doubleSpin->decimals(), 6);
    EXPECT_DOUBLE_EQ(doubleSpin->singleStep(), 0.1);
    EXPECT_DOUBLE_EQ(doubleSpin->value(), 0.25);
    // The default maximum of a double spin box is 99.99, so 1234.5 would be cut down unless the
    // range had been opened.
    doubleSpin->setValue(1234.5);
    commit(QStringLiteral("ratio"));
    EXPECT_EQ(model.pendingValues().value(QStringLiteral("ratio")), QVariant(1234.5));

    auto* check = edit<QCheckBox>(QStringLiteral("flag"));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());

    auto* label = edit<QLabel>(QStringLiteral("blob"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Binary (16 bytes)"));
    // Bytes are only described, not editable. Committing the label must not replace the 16 bytes
    // by their description.
    commit(QStringLiteral("blob"));
    EXPECT_FALSE(model.hasPendingEdit(QStringLiteral("blob")));

    auto* text = edit<QLineEdit>(QStringLiteral("name"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->inputMask().isEmpty());
    text->setText(QStringLiteral("abd"));
    commit(QStringLiteral("name"));
    EXPECT_EQ(model.pendingValues().value(QStringLiteral("name")), QVariant(QStringLiteral("abd")));
}

// A list of texts has no editor of its own: it is shown as the tree shows it and written as text
// only once changed, so opening and leaving the editor keeps the list.
TEST_F(ValueDelegateTest, AValueEditedAsTextIsRewrittenOnlyWhenChanged)
{
    auto* text = edit<QLineEdit>(QStringLiteral("names"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("[a, b]"));
    // Without this check for a change, merely leaving the editor would turn the list into the
    // single text [a, b].
    commit(QStringLiteral("names"));
    EXPECT_FALSE(model.hasPendingEdit(QStringLiteral("names")));
    text->setText(QStringLiteral("a b c"));
    commit(QStringLiteral("names"));
    // Once changed, the value is one text and not a list: nothing splits it at the spaces.
    EXPECT_EQ(model.pendingValues().value(QStringLiteral("names")), QVariant(QStringLiteral("a b c")));
}

// Each bound control brings one limit that differs from the unbound default, so the test can tell
// where the editor's settings came from.
TEST_F(ValueDelegateTest, BoundControlsLendTheirLimitsChoicesAndMasks)
{
    QDoubleSpinBox wide;
    // Far beyond int, to force the clamp once this control lends its range to an int editor.
    wide.setRange(-1e12, 1e12);
    wide.setSingleStep(0.4);
    QDoubleSpinBox fine;
    fine.setDecimals(3);
    QComboBox twins;
    twins.addItem(QStringLiteral("two"), 2);
    // The number 2.0 equals the first item's 2, which makes the choice for a stored 2 ambiguous.
    twins.addItem(QStringLiteral("two again"), 2.0);
    QComboBox names;
    names.setEditable(true);
    names.addItems({QStringLiteral("a"), QStringLiteral("b")});
    QLineEdit code;
    code.setInputMask(QStringLiteral("999"));
    introspector.setWidgets({{QStringLiteral("count"), &wide},
                             {QStringLiteral("ratio"), &fine},
                             {QStringLiteral("Panel/box/props/currentData"), &twins},
                             {QStringLiteral("Panel/Box/Props/currentData"), &twins},
                             {QStringLiteral("name"), &names},
                             {QStringLiteral("code"), &code}});

    auto* spin = edit<QSpinBox>(QStringLiteral("count"));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), INT_MIN);
    EXPECT_EQ(spin->maximum(), INT_MAX);
    // Rounding 0.4 would give a step of 0, and the arrows of the spin box would do nothing; the
    // step is therefore at least 1.
    EXPECT_EQ(spin->singleStep(), 1) << "a step of 0.4";
    wide.setSingleStep(2.5);
    // The control is read each time an editor is made, so a second edit() picks up the new step,
    // 2.5 rounded to 3.
    spin = edit<QSpinBox>(QStringLiteral("count"));
    EXPECT_EQ(spin->singleStep(), 3);

    auto* doubleSpin = edit<QDoubleSpinBox>(QStringLiteral("ratio"));
    ASSERT_NE(doubleSpin, nullptr);
    // The control's 3 decimals replace the 6 an unbound double gets.
    EXPECT_EQ(doubleSpin->decimals(), 3);

    // Item data 2 and 2.0 both match: no item is current and nothing is written.
    auto* box = edit<QComboBox>(QStringLiteral("Panel/box/props/currentData"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 2);
    EXPECT_EQ(box->currentIndex(), -1);
    commit(QStringLiteral("Panel/box/props/currentData"));
    EXPECT_FALSE(model.hasPendingEdits());
    box->setCurrentIndex(1);
    commit(QStringLiteral("Panel/box/props/currentData"));
    const QVariant chosen = model.pendingValues().value(QStringLiteral("Panel/box/props/currentData"));
    // The type is checked because the value alone can't tell the second item's 2.0 from the first
    // item's 2.
    EXPECT_EQ(chosen.typeId(), QMetaType::Double);

    EXPECT_NE(edit<QSpinBox>(QStringLiteral("Panel/Box/Props/currentData")), nullptr)
        << "another letter case is no item data: the int's own editor";

    auto* editable = edit<QComboBox>(QStringLiteral("name"));
    ASSERT_NE(editable, nullptr);
    // The stored abc is none of the items, but an editable box can still hold it as free text, so
    // opening the editor does not lose it.
    EXPECT_EQ(editable->currentIndex(), -1);
    EXPECT_EQ(editable->currentText(), QStringLiteral("abc"));
    commit(QStringLiteral("name"));
    // Unlike the plain line editor, this one stages its text even when it equals the stored value.
    EXPECT_EQ(model.pendingValues().value(QStringLiteral("name")), QVariant(QStringLiteral("abc")));

    auto* masked = edit<QLineEdit>(QStringLiteral("code"));
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(masked->inputMask(), QStringLiteral("999"));
}

// The model here is not bound, so after a restart 5 and true are just texts and get a line editor
// instead of a spin box and a check box.
TEST(ValueDelegateReopened, StoredTextIsEditedAsText)
{
    TreeFixture tree;
    tree.open({{QStringLiteral("count"), 5}, {QStringLiteral("flag"), true}}, StoreOpening::Reopened);
    SettingsValueDelegate delegate;
    QWidget view;
    for (const char* key : {"count", "flag"}) {
        // Created inside the loop, the editor is gone before its parent view is destroyed.
        const std::unique_ptr<QWidget> editor(
            delegate.createEditor(&view, QStyleOptionViewItem(), tree.valueCell(QLatin1String(key))));
        EXPECT_NE(qobject_cast<QLineEdit*>(editor.get()), nullptr) << key;
    }
}

} // namespace

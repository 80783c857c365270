/*
 * Checks how stored values are turned back into values a widget property can take, and when they
 * are refused. The main table writes one value per case to a sandboxed store, reads it typed from
 * the fresh store and again from the reopened one, and coerces both readings in both modes. The
 * smaller tests call the coercion functions directly for enums, flags, extra and user properties,
 * HTML, combo box data and a stored zero. A refusal comes back as an empty optional, which the
 * tables write as an invalid QVariant.
 */
#include "settings/store/widget_value_coercion.h"

#include "settings/store/exact_numbers.h"
#include "settings_store_fixture.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {

using settingstest::SettingsStoreSandbox;
using settingstest::StoreOpening;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Default-constructed and therefore invalid; expectCoerced compares isValid() of the expected
// value with has_value() of the result.
const QVariant kRefused;

// Expected results: the value coerced from a fresh store's (typed) value and from a reopened
// store's (text) value, each in Exact and FromStorage mode. An invalid QVariant means refused.
struct StoredValueCase
{
    // Serves as the key in the store as well as the trace text, so it must be unique: with two
    // equal names the later written value would replace the earlier one.
    const char* name;
    // The caller owns the widget this returns.
    std::function<QWidget*()> make;
    const char* property;
    QVariant written;
    QVariant freshExact;
    QVariant freshFromStorage;
    QVariant reopenedExact;
    QVariant reopenedFromStorage;
};

QWidget* makeSpinBox()
{
    auto* spin = new QSpinBox;
    spin->setRange(-100, 100);
    return spin;
}

QWidget* makeDoubleSpinBox()
{
    return new QDoubleSpinBox;
}

QWidget* makeCheckBox()
{
    return new QCheckBox;
}

QWidget* makeGraph()
{
    return new EqGraphView;
}

// Every element becomes a double, including whole numbers: numbers({1, 2}) holds 1.0 and 2.0,
// whereas QVariantList{1, 2} holds ints. The element type check in expectCoerced tells the two
// apart.
QVariantList numbers(std::initializer_list<double> values)
{
    QVariantList list;
    for (double value : values)
        list.append(value);
    return list;
}

// Exact QVariant comparison: the same type and the same value.
void expectCoerced(const std::optional<QVariant>& coerced, const QVariant& expected, const char* column)
{
    SCOPED_TRACE(column);
    // A failed ASSERT leaves only this helper, so the caller still checks the remaining columns of
    // the case.
    ASSERT_EQ(coerced.has_value(), expected.isValid())
        << (coerced ? coerced->toString().toStdString() : std::string("refused"));
    if (!coerced)
        return;
    // The type needs its own check because QVariant compares numbers across types: an int 2 equals
    // a double 2.0.
    EXPECT_EQ(coerced->metaType(), expected.metaType()) << coerced->typeName();
    // Lists are compared element by element for the same reason, since an int inside a list would
    // equal a double.
    if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList got = coerced->toList();
        const QVariantList want = expected.toList();
        // Stops here on a size mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(got.size(), want.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].metaType(), want[i].metaType()) << "element " << i;
            EXPECT_EQ(got[i], want[i]) << "element " << i;
        }
    } else {
        EXPECT_EQ(*coerced, expected);
    }
}

TEST(WidgetValueCoercion, StoredValuesFreshAndReopenedInBothModes)
{
    // The int 7 reopens as text, which Exact refuses for a number and FromStorage parses. Whole
    // doubles such as 7.0 become the int 7, while 7.5 is refused and not rounded. Band types stay
    // ints when fresh but reopen as doubles, because the text no longer tells which they were. One
    // bad list element refuses the whole list. The int 5 is refused for a text property while
    // typed, yet accepted after reopening, when it is only the text 5. ISO text is accepted for a
    // date-time even in Exact.
    const StoredValueCase cases[] = {
        {"spin box, the int 7", makeSpinBox, "value", 7, 7, 7, kRefused, 7},
        {"spin box, the text 7", makeSpinBox, "value", QStringLiteral("7"), kRefused, 7, kRefused, 7},
        {"spin box, 7.0", makeSpinBox, "value", 7.0, 7, 7, kRefused, 7},
        {"spin box, 7.5", makeSpinBox, "value", 7.5, kRefused, kRefused, kRefused, kRefused},
        {"spin box, 1e20", makeSpinBox, "value", 1e20, kRefused, kRefused, kRefused, kRefused},
        {"spin box, a word", makeSpinBox, "value", QStringLiteral("seven"), kRefused, kRefused, kRefused, kRefused},
        {"double spin box, 2.5", makeDoubleSpinBox, "value", 2.5, 2.5, 2.5, kRefused, 2.5},
        {"double spin box, the int 2", makeDoubleSpinBox, "value", 2, 2.0, 2.0, kRefused, 2.0},
        {"check box, true", makeCheckBox, "checked", true, true, true, kRefused, true},
        {"check box, false", makeCheckBox, "checked", false, false, false, kRefused, false},
        {"check box, True", makeCheckBox, "checked", QStringLiteral("True"), kRefused, kRefused, kRefused, kRefused},
        {"check box, the int 1", makeCheckBox, "checked", 1, kRefused, kRefused, kRefused, kRefused},
        {"EQ centres 1.5 and 2", makeGraph, "eqCentersHz", numbers({1.5, 2}), numbers({1.5, 2}), numbers({1.5, 2}),
         kRefused, numbers({1.5, 2})},
        {"EQ band types as ints", makeGraph, "eqBandTypes", QVariantList{1, 2}, QVariantList{1, 2}, QVariantList{1, 2},
         kRefused, numbers({1, 2})},
        {"EQ gains with a NaN", makeGraph, "eqGainsDb", numbers({1.0, kNaN}), kRefused, kRefused, kRefused, kRefused},
        {"EQ gains with an infinity", makeGraph, "eqGainsDb", numbers({-kInf, 1.0}), kRefused, kRefused, kRefused,
         kRefused},
        {"EQ Q with a bool", makeGraph, "eqBandQ", QVariantList{1.0, true}, kRefused, kRefused, kRefused, kRefused},
        {"EQ Q with a word", makeGraph, "eqBandQ", QVariantList{1.0, QStringLiteral("x")}, kRefused, kRefused,
         kRefused, kRefused},
        {"EQ Q as one number", makeGraph, "eqBandQ", 1.0, kRefused, kRefused, kRefused, kRefused},
        {"EQ topology mode 1", makeGraph, "eqTopologyMode", 1, 1, 1, kRefused, 1},
        {"EQ topology mode 99", makeGraph, "eqTopologyMode", 99, kRefused, kRefused, kRefused, kRefused},
        {"EQ topology mode by name", makeGraph, "eqTopologyMode", QStringLiteral("Custom"), kRefused, kRefused,
         kRefused, kRefused},
        {"line edit, a text", [] { return new QLineEdit; }, "text", QStringLiteral("abc"), QStringLiteral("abc"),
         QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("abc")},
        {"line edit, the int 5", [] { return new QLineEdit; }, "text", 5, kRefused, kRefused, QStringLiteral("5"),
         QStringLiteral("5")},
        {"date edit, a date", [] { return new QDateEdit; }, "date", QDate(2024, 5, 1), QDate(2024, 5, 1),
         QDate(2024, 5, 1), QDate(2024, 5, 1), QDate(2024, 5, 1)},
        {"date-time edit, ISO text", [] { return new QDateTimeEdit; }, "dateTime",
         QStringLiteral("2024-05-01T10:00:00"), QDateTime(QDate(2024, 5, 1), QTime(10, 0)),
         QDateTime(QDate(2024, 5, 1), QTime(10, 0)), QDateTime(QDate(2024, 5, 1), QTime(10, 0)),
         QDateTime(QDate(2024, 5, 1), QTime(10, 0))},
        {"date-time edit, not a time", [] { return new QDateTimeEdit; }, "dateTime", QStringLiteral("soon"), kRefused,
         kRefused, kRefused, kRefused},
        {"tab widget, index 1", [] { return new QTabWidget; }, "currentIndex", 1, 1, 1, kRefused, 1},
    };

    // Declared before both QSettings objects, so it is destroyed after them.
    SettingsStoreSandbox sandbox;
    QMap<QString, QVariant> written;
    for (const StoredValueCase& c : cases)
        written.insert(QString::fromUtf8(c.name), c.written);
    // The values must be in the store before the first open below, which reads them back.
    SettingsStoreSandbox::seed(written);
    const std::unique_ptr<QSettings> fresh = sandbox.open(StoreOpening::Fresh);
    // Copies the typed values out before the store is opened again, so the loop below reads the
    // fresh column from memory.
    const QMap<QString, QVariant> freshValues = [&] {
        QMap<QString, QVariant> values;
        for (const QString& key : fresh->allKeys())
            values.insert(key, fresh->value(key));
        return values;
    }();
    const std::unique_ptr<QSettings> reopened = sandbox.open(StoreOpening::Reopened);

    for (const StoredValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new widget, deleted at the end of the iteration. The tab widget has no
        // tabs, yet index 1 is accepted: coercion does not compare the index with the tab count.
        const std::unique_ptr<QWidget> widget(c.make());
        const QString property = QString::fromLatin1(c.property);
        const QVariant freshValue = freshValues.value(QString::fromUtf8(c.name));
        const QVariant reopenedValue = reopened->value(QString::fromUtf8(c.name));
        expectCoerced(coerceWidgetValue(widget.get(), property, freshValue, CoercionMode::Exact), c.freshExact,
                      "fresh, Exact");
        expectCoerced(coerceWidgetValue(widget.get(), property, freshValue, CoercionMode::FromStorage),
                      c.freshFromStorage, "fresh, FromStorage");
        expectCoerced(coerceWidgetValue(widget.get(), property, reopenedValue, CoercionMode::Exact), c.reopenedExact,
                      "reopened, Exact");
        expectCoerced(coerceWidgetValue(widget.get(), property, reopenedValue, CoercionMode::FromStorage),
                      c.reopenedFromStorage, "reopened, FromStorage");
        // The reopened value is used because the modes differ on it: for the int 7 Exact refuses
        // the text and FromStorage returns 7, so falling back to the wrong mode would show.
        expectCoerced(coerceWidgetValue(widget.get(), property, reopenedValue, static_cast<CoercionMode>(7)),
                      c.reopenedExact, "an unknown mode behaves as Exact");
    }
}

TEST(WidgetValueCoercion, OnlyPersistedPropertiesOfLiveWidgets)
{
    QSpinBox spin;
    EXPECT_FALSE(coerceWidgetValue(nullptr, QStringLiteral("value"), 1, CoercionMode::Exact));
    // minimum is a real spin box property, but this function refuses it; coercePropertyValue
    // handles it as an extra property.
    EXPECT_FALSE(coerceWidgetValue(&spin, QStringLiteral("minimum"), 1, CoercionMode::Exact));
    EXPECT_FALSE(coerceWidgetValue(&spin, QString(), 1, CoercionMode::Exact));
    // The same widget, value and mode succeed with the name value, so the refusals above come from
    // the null widget or the property name.
    EXPECT_TRUE(coerceWidgetValue(&spin, QStringLiteral("value"), 1, CoercionMode::Exact));
}

TEST(WidgetValueCoercion, EnumsAndFlags)
{
    QLineEdit edit;
    QLabel label;
    // The function under test takes a QMetaProperty, so each property is looked up by name in the
    // class's meta-object first.
    const QMetaProperty echoMode = edit.metaObject()->property(edit.metaObject()->indexOfProperty("echoMode"));
    const QMetaProperty alignment = label.metaObject()->property(label.metaObject()->indexOfProperty("alignment"));
    struct Case
    {
        const char* name;
        const QObject* object;
        QMetaProperty property;
        QVariant stored;
        CoercionMode mode;
        QVariant expected;
    };
    // AlignTop is 0x20 and AlignLeft is 0x01, so this is 33, a combination that is no single
    // enumerator.
    const int topLeft = int(Qt::AlignTop | Qt::AlignLeft);
    // Results are plain ints, not enum values. A plain enum accepts only the number of one of its
    // enumerators, so 99 is refused; a flag type accepts combinations such as 33, and also 0, but
    // no bit outside its flags. Stored text must be the number: from storage 2 is parsed, while
    // the key Password is refused.
    const Case cases[] = {
        {"enum value", &edit, echoMode, 2, CoercionMode::Exact, 2},
        {"enum value 2.0", &edit, echoMode, 2.0, CoercionMode::Exact, 2},
        {"enum value as text", &edit, echoMode, QStringLiteral("2"), CoercionMode::FromStorage, 2},
        {"enum value as text, Exact", &edit, echoMode, QStringLiteral("2"), CoercionMode::Exact, kRefused},
        {"enum key as text", &edit, echoMode, QStringLiteral("Password"), CoercionMode::FromStorage, kRefused},
        {"not an enum value", &edit, echoMode, 99, CoercionMode::Exact, kRefused},
        {"no flags", &label, alignment, 0, CoercionMode::Exact, 0},
        {"two flags", &label, alignment, topLeft, CoercionMode::Exact, topLeft},
        {"two flags as text", &label, alignment, QString::number(topLeft), CoercionMode::FromStorage, topLeft},
        {"a bit no flag has", &label, alignment, 0x4000, CoercionMode::Exact, kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCoerced(coerceReadablePropertyValue(c.object, c.property, c.stored, c.mode), c.expected, "");
    }
}

TEST(WidgetValueCoercion, NormalisedPropertyValues)
{
    QLineEdit edit;
    QLabel label;
    const QMetaObject* meta = edit.metaObject();
    const QMetaProperty echoMode = meta->property(meta->indexOfProperty("echoMode"));
    const QMetaProperty text = meta->property(meta->indexOfProperty("text"));
    // Normalising reduces an enumerator to its int, here 2 for Password. Unlike coercion it also
    // accepts the key name as text.
    EXPECT_EQ(normalisePropertyValue(QVariant::fromValue(QLineEdit::Password), echoMode), QVariant(2));
    EXPECT_EQ(normalisePropertyValue(QStringLiteral("Password"), echoMode), QVariant(2));
    // An unknown key name is passed through as text and not refused; the function returns a plain
    // QVariant with no empty state of its own, and an invalid input stays invalid.
    EXPECT_EQ(normalisePropertyValue(QStringLiteral("Nonsense"), echoMode), QVariant(QStringLiteral("Nonsense")));
    EXPECT_EQ(normalisePropertyValue(QVariant(), echoMode), QVariant());
    // The value is not converted to the property's type: the double stays a double although text
    // is a string property, and the byte array below stays a byte array.
    EXPECT_EQ(normalisePropertyValue(2.5, text), QVariant(2.5));
    EXPECT_EQ(normalisePropertyValue(QVariant(QByteArray("x")), text).typeId(), QMetaType::QByteArray);
    // A colour is one type that does change form: it becomes its #rrggbb text.
    EXPECT_EQ(normalisePropertyValue(QColor(Qt::red), text), QVariant(QStringLiteral("#ff0000")));
}

TEST(WidgetValueCoercion, ExtraAndUserProperties)
{
    QSpinBox spin;
    const SettingsOptions options;
    // minimum is an int property, so the text -5 from storage comes back as the int -5.
    EXPECT_EQ(coercePropertyValue(&spin, options, QStringLiteral("minimum"), QStringLiteral("-5"),
                                  CoercionMode::FromStorage),
              std::optional<QVariant>(-5));
    // The leading space belongs to the suffix and must survive; nothing is trimmed here.
    EXPECT_EQ(coercePropertyValue(&spin, options, QStringLiteral("suffix"), QStringLiteral(" Nm"), CoercionMode::Exact),
              std::optional<QVariant>(QStringLiteral(" Nm")));
    EXPECT_FALSE(coercePropertyValue(&spin, options, QStringLiteral("value"), 1, CoercionMode::Exact))
        << "the value property is not an extra property";
    EXPECT_FALSE(coercePropertyValue(&spin, options, QStringLiteral("nonexistent"), 1, CoercionMode::Exact));
    EXPECT_FALSE(coercePropertyValue(nullptr, options, QStringLiteral("minimum"), 1, CoercionMode::Exact));
    SettingsOptions noExtras;
    // Refuses minimum, which the default options accepted above, so this flag alone decides.
    noExtras.persistExtraProperties = false;
    EXPECT_FALSE(coercePropertyValue(&spin, noExtras, QStringLiteral("minimum"), 1, CoercionMode::Exact));

    // A push button has no persisted names, so its user property carries its value.
    QPushButton button;
    // The name is taken from the meta-object and not written out, so the test follows whichever
    // property Qt marks as the user property.
    const QMetaProperty user = button.metaObject()->userProperty();
    ASSERT_TRUE(user.isValid());
    const QString userName = QLatin1String(user.name());
    // Extra properties are off in noExtras, so the value can only be accepted through the user
    // property.
    EXPECT_TRUE(coercePropertyValue(&button, noExtras, userName, QStringLiteral("true"), CoercionMode::FromStorage));
    // Copied from noExtras, so both routes are closed and the same call is refused.
    SettingsOptions noUser = noExtras;
    noUser.useUserProperty = false;
    EXPECT_FALSE(coercePropertyValue(&button, noUser, userName, QStringLiteral("true"), CoercionMode::FromStorage));
}

TEST(WidgetValueCoercion, TextEditHtmlComesBackAsTheEditWouldReportIt)
{
    QTextEdit edit;
    const QString stored = QStringLiteral("<b>bold</b> text");
    const std::optional<QVariant> coerced = coerceWidgetValue(&edit, QStringLiteral("html"), stored, CoercionMode::Exact);
    ASSERT_TRUE(coerced);
    // The edit supplies the expected text itself. toHtml() returns a complete document and not the
    // stored fragment, so comparing with the stored text would fail. Setting it only after the
    // coercion keeps the expected content out of the edit until then.
    edit.setHtml(stored);
    EXPECT_EQ(*coerced, QVariant(edit.toHtml()));
    // A number is no HTML text, and FromStorage does not turn it into one.
    EXPECT_FALSE(coerceWidgetValue(&edit, QStringLiteral("html"), 5, CoercionMode::FromStorage));
}

TEST(WidgetValueCoercion, ComboCurrentDataTakesTheItemsOwnType)
{
    QComboBox box;
    // The item data are doubles, so an int or a text that finds an item can be told from the
    // item's own value.
    box.addItem(QStringLiteral("three"), 3.0);
    box.addItem(QStringLiteral("four"), 4.0);
    // The int 3 finds the item holding 3.0, and the result is that item's data, not the value
    // passed in.
    const std::optional<QVariant> coerced =
        coerceWidgetValue(&box, QStringLiteral("currentData"), 3, CoercionMode::Exact);
    ASSERT_TRUE(coerced);
    // Checked by type, because an int 3 would compare equal to 3.0.
    EXPECT_EQ(coerced->typeId(), QMetaType::Double);
    EXPECT_EQ(coerceWidgetValue(&box, QStringLiteral("currentData"), QStringLiteral("3"), CoercionMode::Exact),
              std::optional<QVariant>(QStringLiteral("3")))
        << "no item: the stored value as it is";
    // The lookup compares texts: the store writes 3.0 as 3, so the text 3 yields the double. The
    // text 3.0 below matches no item and comes back unchanged, as unmatched data is kept and not
    // refused.
    EXPECT_EQ(coerceWidgetValue(&box, QStringLiteral("currentData"), QStringLiteral("3"), CoercionMode::FromStorage),
              std::optional<QVariant>(3.0))
        << "from storage the text the store keeps for 3.0 finds it";
    EXPECT_EQ(coerceWidgetValue(&box, QStringLiteral("currentData"), QStringLiteral("3.0"), CoercionMode::FromStorage),
              std::optional<QVariant>(QStringLiteral("3.0")))
        << "not the text the store writes for 3.0";
    // The index is handled as an ordinary number: the text 1 becomes the int 1.
    EXPECT_EQ(coerceWidgetValue(&box, QStringLiteral("currentIndex"), QStringLiteral("1"), CoercionMode::FromStorage),
              std::optional<QVariant>(1));
}

TEST(WidgetValueCoercion, StoredZeroMeansMaximumOnlyWhenTheBoxSaysSo)
{
    QDoubleSpinBox box;
    box.setRange(0.0, 100.0);
    // Without the marker property zero is an ordinary value, so the same call is made before and
    // after setting it.
    EXPECT_EQ(resolveStoredZero(&box, 0.0), 0.0);
    box.setProperty("storedZeroMeansMaximum", true);
    EXPECT_EQ(resolveStoredZero(&box, 0.0), 100.0);
    // With the marker set, values below zero count as zero too: -3.0 gives the maximum 100.0,
    // while 0.5 is returned as it is.
    EXPECT_EQ(resolveStoredZero(&box, -3.0), 100.0);
    EXPECT_EQ(resolveStoredZero(&box, 0.5), 0.5);
}

} // namespace

/*
 * Builds a panel with a broad mix of input widgets for the settings tests to save and restore. The
 * constructor gives each widget an object name and a known starting state, fillSampleValues then
 * moves them to different values, and widgets returns them as a list. A widget added to the panel
 * needs an entry in all three places to take full part.
 */
#include "every_widget_panel_fixture.h"

#include <QDate>
#include <QDateTime>
#include <QIntValidator>
#include <QLabel>
#include <QTime>
#include <QVBoxLayout>
#include <QVariantList>

namespace settingstest {

namespace {

// The parent must already have a layout, because it is used here without a check. The object name
// is set to the same word as the member that receives the widget.
template <typename T>
T* make(QWidget* parent, const char* name)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    parent->layout()->addWidget(widget);
    return widget;
}

// The tab widget takes ownership of the labels, so they need no parent here.
void addPages(QTabWidget* tabs, int count)
{
    for (int i = 0; i < count; ++i)
        tabs->addTab(new QLabel(QStringLiteral("page %1").arg(i)), QStringLiteral("Tab %1").arg(i));
}

void addPages(QStackedWidget* stack, int count)
{
    for (int i = 0; i < count; ++i)
        stack->addWidget(new QLabel(QStringLiteral("page %1").arg(i)));
}

} // namespace

EveryWidgetPanel::EveryWidgetPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("panel"));
    setProperty("settings.root", true);
    // Constructing the layout with the panel as parent also installs it, which must happen before
    // the first call to make.
    new QVBoxLayout(this);

    check = make<QCheckBox>(this, "check");
    radioA = make<QRadioButton>(this, "radioA");
    radioB = make<QRadioButton>(this, "radioB");
    // Radio buttons with the same parent exclude each other, so checking radioB later also
    // unchecks radioA.
    radioA->setChecked(true);
    checkableGroup = make<QGroupBox>(this, "checkableGroup");
    // Making a group box checkable also checks it, so the sample value for this one is unchecked.
    checkableGroup->setCheckable(true);
    plainGroup = make<QGroupBox>(this, "plainGroup");

    spin = make<QSpinBox>(this, "spin");
    spin->setRange(0, 100);
    doubleSpin = make<QDoubleSpinBox>(this, "doubleSpin");
    doubleSpin->setRange(0.0, 50.0);
    // The sample 12.375 needs three decimals. With the default of two it would be rounded when
    // set.
    doubleSpin->setDecimals(3);
    slider = make<QSlider>(this, "slider");
    slider->setRange(0, 10);
    dial = make<QDial>(this, "dial");
    dial->setRange(0, 360);

    plainEdit = make<QLineEdit>(this, "plainEdit");
    maskedEdit = make<QLineEdit>(this, "maskedEdit");
    // The mask asks for three digits, a dash and three letters, with an underscore for blanks. The
    // sample 123-ABC fills it completely.
    maskedEdit->setInputMask(QStringLiteral("999-AAA;_"));
    validatedEdit = make<QLineEdit>(this, "validatedEdit");
    // The edit is the validator's parent and so deletes it along with itself.
    validatedEdit->setValidator(new QIntValidator(0, 100, validatedEdit));
    passwordEdit = make<QLineEdit>(this, "passwordEdit");
    passwordEdit->setEchoMode(QLineEdit::Password);
    plainText = make<QPlainTextEdit>(this, "plainText");
    richText = make<QTextEdit>(this, "richText");

    date = make<QDateEdit>(this, "date");
    date->setDate(QDate(2024, 1, 1));
    time = make<QTimeEdit>(this, "time");
    time->setTime(QTime(8, 0));
    dateTime = make<QDateTimeEdit>(this, "dateTime");
    dateTime->setDateTime(QDateTime(QDate(2024, 1, 1), QTime(8, 0)));

    tabs = make<QTabWidget>(this, "tabs");
    addPages(tabs, 3);
    stack = make<QStackedWidget>(this, "stack");
    addPages(stack, 3);

    indexCombo = make<QComboBox>(this, "indexCombo");
    indexCombo->addItems({QStringLiteral("Soft"), QStringLiteral("Medium"), QStringLiteral("Hard")});
    textCombo = make<QComboBox>(this, "textCombo");
    // Being editable lets this box hold text that is not among its items.
    textCombo->setEditable(true);
    textCombo->addItems({QStringLiteral("Monza"), QStringLiteral("Spa")});
    dataCombo = make<QComboBox>(this, "dataCombo");
    // The three data values differ, so the data alone identifies an item.
    dataCombo->addItem(QStringLiteral("100 Hz"), 100);
    dataCombo->addItem(QStringLiteral("200 Hz"), 200);
    dataCombo->addItem(QStringLiteral("400 Hz"), 400);

    // Keeps its default dataMode, and its items are added without data.
    searchIndex = make<SearchableComboBox>(this, "searchIndex");
    for (const char* car : {"Hypercar", "LMP2", "GT3"})
        searchIndex->addItem(QLatin1String(car));
    searchAny = make<SearchableComboBox>(this, "searchAny");
    searchAny->dataMode = 1;
    // Numbers as data suit mode 1. The mode 2 box below gets text ids instead.
    searchAny->addItem(QStringLiteral("Linear"), 1);
    searchAny->addItem(QStringLiteral("Progressive"), 2);
    searchAny->addItem(QStringLiteral("Custom"), 3);
    searchText = make<SearchableComboBox>(this, "searchText");
    searchText->dataMode = 2;
    searchText->addItem(QStringLiteral("Wheel A"), QStringLiteral("{wheel-a}"));
    searchText->addItem(QStringLiteral("Wheel B"), QStringLiteral("{wheel-b}"));

    eq = make<EqGraphView>(this, "eq");
    stateful = make<StatefulWidget>(this, "stateful");
    inheritedState = make<InheritedStateWidget>(this, "inheritedState");
}

// Sets values that differ from those the constructor leaves, so a restore that did nothing would
// show. Changing a range, mask or item list in the constructor can make a value here invalid. The
// plain group box has no value to set.
void EveryWidgetPanel::fillSampleValues()
{
    check->setChecked(true);
    radioB->setChecked(true);
    checkableGroup->setChecked(false);
    spin->setValue(42);
    doubleSpin->setValue(12.375);
    slider->setValue(7);
    dial->setValue(270);
    plainEdit->setText(QStringLiteral("Monza, 1.5 laps"));
    maskedEdit->setText(QStringLiteral("123-ABC"));
    validatedEdit->setText(QStringLiteral("42"));
    passwordEdit->setText(QStringLiteral("secret"));
    // The password never reaches the store, so a cursor inside it could not come back.
    passwordEdit->setCursorPosition(0);
    plainText->setPlainText(QStringLiteral("first line\nsecond line"));
    richText->setHtml(QStringLiteral("<p>Brake <b>late</b></p>"));
    date->setDate(QDate(2025, 6, 14));
    time->setTime(QTime(15, 30, 12));
    dateTime->setDateTime(QDateTime(QDate(2025, 6, 14), QTime(16, 0)));
    tabs->setCurrentIndex(2);
    stack->setCurrentIndex(1);
    indexCombo->setCurrentIndex(2);
    // Le Mans is not an item of this box, so only its text can carry the value, not an index.
    textCombo->setEditText(QStringLiteral("Le Mans"));
    // Row 1 carries the data 200, which differs from both its index and its text.
    dataCombo->setCurrentIndex(1);
    searchIndex->setCurrentSourceIndex(searchIndex->sourceIndex(1));
    searchAny->setCurrentSourceIndex(searchAny->sourceIndex(2));
    searchText->setCurrentSourceIndex(searchText->sourceIndex(1));
    // The four lists describe the same bands position by position, so each needs four entries: the
    // second band is 160 Hz at -3 dB, type 2, Q 1.0.
    eq->setEqCentersHz({40.0, 160.0, 640.0, 2560.0});
    eq->setEqGainsDb({1.5, -3.0, 0.0, 6.0});
    eq->setEqBandTypes({1, 2, 0, 3});
    eq->setEqBandQ({0.5, 1.0, 0.707, 2.0});
    eq->setProperty("eqTopologyMode", QVariant::fromValue(EqGraphView::TopologyMode::Custom));
    // Starts with two control bytes, so the state is not plain printable text. The letter s is no
    // hex digit and therefore ends the second escape.
    stateful->state = QByteArrayLiteral("\x01\x02state");
    inheritedState->state = QByteArrayLiteral("inherited");
}

// Returns the widgets in the order the constructor creates them. The panel keeps ownership, so the
// pointers are valid only while it lives. The labels used as pages are left out.
std::vector<QWidget*> EveryWidgetPanel::widgets() const
{
    return {check,     radioA,     radioB,        checkableGroup, plainGroup, spin,        doubleSpin,
            slider,    dial,       plainEdit,     maskedEdit,     validatedEdit, passwordEdit, plainText,
            richText,  date,       time,          dateTime,       tabs,       stack,       indexCombo,
            textCombo, dataCombo,  searchIndex,   searchAny,      searchText, eq,          stateful,
            inheritedState};
}

} // namespace settingstest

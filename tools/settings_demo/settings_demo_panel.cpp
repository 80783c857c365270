/*
 * Builds a grid of titled boxes holding one labelled row per widget, and can later replace the
 * starting values with a second set. The constructor makes a box with section() and hands it to
 * add(), which creates the widget, names it, gives it a form row and records it in widgets_, so
 * that list follows creation order. Ranges, items and masks are set right after a widget is added.
 * fillSampleValues() uses the member pointers the constructor filled and relies on those ranges
 * and items. Qt parents own the widgets; the pointers here only refer to them.
 */
#include "settings_demo_panel.h"

#include <QDate>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QIntValidator>
#include <QTime>

// Goes through restoreState() so that the text and state_ agree from the start; the empty array
// gives the placeholder text.
DemoStateLabel::DemoStateLabel(QWidget* parent)
    : QLabel(parent)
{
    restoreState({});
}

// Keeps the raw bytes next to the decoded text, so saveState() returns exactly what came in even
// if the bytes are not valid UTF-8 and the label shows replacement characters.
void DemoStateLabel::restoreState(const QByteArray& state)
{
    state_ = state;
    setText(state.isEmpty() ? QStringLiteral("(no state)") : QString::fromUtf8(state));
}

namespace {

QGroupBox* section(QWidget* panel, QGridLayout* grid, const char* name, const QString& title, int row, int column)
{
    auto* box = new QGroupBox(title, panel);
    box->setObjectName(QLatin1String(name));
    // A layout constructed with a widget installs itself on it, so the pointer need not be kept.
    // add() later fetches this layout through section->layout().
    new QFormLayout(box);
    grid->addWidget(box, row, column);
    return box;
}

} // namespace

// T needs a constructor taking a parent widget. The section must come from section(): the cast to
// QFormLayout is unchecked, so a box with another layout or none would be undefined behaviour.
template <typename T>
T* SettingsDemoPanel::add(QWidget* section, const char* name, const QString& label)
{
    auto* widget = new T(section);
    widget->setObjectName(QLatin1String(name));
    static_cast<QFormLayout*>(section->layout())->addRow(label, widget);
    widgets_.push_back(widget);
    return widget;
}

SettingsDemoPanel::SettingsDemoPanel(QWidget* parent)
    : QWidget(parent)
{
    // First segment of the widgets' keys. Renaming the panel, a section or a widget changes the
    // keys its values are found under.
    setObjectName(QStringLiteral("Demo"));
    setProperty("settings.root", true);
    auto* grid = new QGridLayout(this);

    QGroupBox* switches = section(this, grid, "switches", QStringLiteral("Switches"), 0, 0);
    ffbEnabled_ = add<QCheckBox>(switches, "ffbEnabled", QStringLiteral("Force feedback"));
    linearResponse_ = add<QRadioButton>(switches, "linear", QStringLiteral("Linear response"));
    progressiveResponse_ = add<QRadioButton>(switches, "progressive", QStringLiteral("Progressive response"));
    // Radio buttons with the same parent exclude one another, and add() parents both to this box,
    // so exactly one is checked from here on.
    linearResponse_->setChecked(true);
    lockStops_ = add<QGroupBox>(switches, "lockStops", QStringLiteral("Checkable group"));
    lockStops_->setTitle(QStringLiteral("Soft lock stops"));
    // A group box that becomes checkable starts out checked, which is why the sample value for it
    // is false.
    lockStops_->setCheckable(true);
    notes_ = add<QGroupBox>(switches, "notes", QStringLiteral("Plain group"));
    notes_->setTitle(QStringLiteral("Notes (stores no value)"));

    QGroupBox* numbers = section(this, grid, "numbers", QStringLiteral("Numbers"), 1, 0);
    forceGain_ = add<QSpinBox>(numbers, "forceGain", QStringLiteral("Force gain (%)"));
    // The range has to come before the value: a spin box stops at 99 by default, so setValue(100)
    // first would be cut to 99.
    forceGain_->setRange(0, 150);
    forceGain_->setValue(100);
    smoothing_ = add<QDoubleSpinBox>(numbers, "smoothing", QStringLiteral("Smoothing (ms)"));
    smoothing_->setRange(0.0, 50.0);
    smoothing_->setDecimals(2);
    damping_ = add<QSlider>(numbers, "damping", QStringLiteral("Damping"));
    damping_->setOrientation(Qt::Horizontal);
    damping_->setRange(0, 100);
    damping_->setValue(50);
    rotation_ = add<QDial>(numbers, "rotation", QStringLiteral("Rotation (deg)"));
    // Setting the range also pulls the current value into it, so the dial starts at 180 rather
    // than 0.
    rotation_->setRange(180, 1080);
    rotation_->setFixedSize(64, 64);

    QGroupBox* texts = section(this, grid, "texts", QStringLiteral("Texts"), 0, 1);
    profileName_ = add<QLineEdit>(texts, "profileName", QStringLiteral("Profile name"));
    serialNumber_ = add<QLineEdit>(texts, "serialNumber", QStringLiteral("Serial (masked)"));
    // Three required letters, a fixed hyphen and four required digits, with "_" shown for blanks.
    // text() leaves the blanks out but keeps the hyphen, so an untouched field reads "-", not an
    // empty string.
    serialNumber_->setInputMask(QStringLiteral("AAA-9999;_"));
    telemetryPort_ = add<QLineEdit>(texts, "telemetryPort", QStringLiteral("Port (validated)"));
    // setValidator() does not take ownership, so the line edit is made the validator's parent.
    telemetryPort_->setValidator(new QIntValidator(1024, 65535, telemetryPort_));
    apiToken_ = add<QLineEdit>(texts, "apiToken", QStringLiteral("Token (password)"));
    // Changes only what is drawn; text() still returns the real characters.
    apiToken_->setEchoMode(QLineEdit::Password);
    setupNotes_ = add<QPlainTextEdit>(texts, "setupNotes", QStringLiteral("Setup notes"));
    setupNotes_->setFixedHeight(48);
    trackNotes_ = add<QTextEdit>(texts, "trackNotes", QStringLiteral("Track notes"));
    trackNotes_->setFixedHeight(48);

    QGroupBox* dates = section(this, grid, "dates", QStringLiteral("Dates and pages"), 1, 1);
    raceDate_ = add<QDateEdit>(dates, "raceDate", QStringLiteral("Race date"));
    raceDate_->setDate(QDate(2024, 1, 1));
    raceStart_ = add<QTimeEdit>(dates, "raceStart", QStringLiteral("Race start"));
    lastSession_ = add<QDateTimeEdit>(dates, "lastSession", QStringLiteral("Last session"));
    lastSession_->setDateTime(QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    pages_ = add<QTabWidget>(dates, "pages", QStringLiteral("Tabs"));
    // The labels are created without a parent; addTab() hands them to the tab widget, and
    // addWidget() below does the same for the stack.
    for (const char* page : {"Wheel", "Pedals", "Shifter"})
        pages_->addTab(new QLabel(QStringLiteral("%1 page").arg(QLatin1String(page))), QLatin1String(page));
    pages_->setFixedSize(240, 60);
    views_ = add<QStackedWidget>(dates, "views", QStringLiteral("Stack"));
    for (const char* view : {"Graph view", "Table view", "Raw view"})
        views_->addWidget(new QLabel(QLatin1String(view)));

    QGroupBox* choices = section(this, grid, "choices", QStringLiteral("Choices"), 0, 2);
    tyre_ = add<QComboBox>(choices, "tyre", QStringLiteral("Tyre (index)"));
    tyre_->addItems({QStringLiteral("Soft"), QStringLiteral("Medium"), QStringLiteral("Hard"), QStringLiteral("Wet")});
    track_ = add<QComboBox>(choices, "track", QStringLiteral("Track (text)"));
    // Needed for the sample value "Le Mans", which is not in the list: setEditText() has no effect
    // on a box that is not editable.
    track_->setEditable(true);
    track_->addItems({QStringLiteral("Monza"), QStringLiteral("Spa"), QStringLiteral("Sebring")});
    ffbRate_ = add<QComboBox>(choices, "ffbRate", QStringLiteral("FFB rate (data)"));
    // The second argument is the item's user data, separate from its text and position: index 2
    // shows "400 Hz" and carries 400.
    ffbRate_->addItem(QStringLiteral("100 Hz"), 100);
    ffbRate_->addItem(QStringLiteral("200 Hz"), 200);
    ffbRate_->addItem(QStringLiteral("400 Hz"), 400);
    carClass_ = add<SearchableComboBox>(choices, "carClass", QStringLiteral("Class (search, index)"));
    for (const char* car : {"Hypercar", "LMP2", "LMGT3"})
        carClass_->addItem(QLatin1String(car));
    curve_ = add<SearchableComboBox>(choices, "curve", QStringLiteral("Curve (search, data)"));
    // Mode 1 is paired with integer item data here and mode 2 with text data in wheel_; carClass_
    // keeps the default mode and adds items without data.
    curve_->dataMode = 1;
    curve_->addItem(QStringLiteral("Linear"), 1);
    curve_->addItem(QStringLiteral("Progressive"), 2);
    curve_->addItem(QStringLiteral("Custom"), 3);
    wheel_ = add<SearchableComboBox>(choices, "wheel", QStringLiteral("Wheel (search, text data)"));
    wheel_->dataMode = 2;
    wheel_->addItem(QStringLiteral("Direct drive base"), QStringLiteral("{dd-base}"));
    wheel_->addItem(QStringLiteral("Belt wheel"), QStringLiteral("{belt-wheel}"));

    QGroupBox* state = section(this, grid, "state", QStringLiteral("EQ and state"), 1, 2);
    eq_ = add<EqGraphView>(state, "eq", QStringLiteral("EQ graph (draws nothing yet)"));
    eq_->setFixedHeight(48);
    layout_ = add<DemoStateLabel>(state, "layout", QStringLiteral("Own saveState()"));
    inheritedLayout_ = add<DemoInheritedStateLabel>(state, "inheritedLayout", QStringLiteral("Inherited saveState()"));
}

void SettingsDemoPanel::fillSampleValues()
{
    ffbEnabled_->setChecked(true);
    // Also unchecks linearResponse_, so that button needs no call of its own.
    progressiveResponse_->setChecked(true);
    lockStops_->setChecked(false);
    forceGain_->setValue(85);
    smoothing_->setValue(12.5);
    damping_->setValue(35);
    rotation_->setValue(900);
    profileName_->setText(QStringLiteral("Endurance, night stint"));
    serialNumber_->setText(QStringLiteral("KVR-2041"));
    telemetryPort_->setText(QStringLiteral("6789"));
    apiToken_->setText(QStringLiteral("not stored"));
    // setText() leaves the cursor at the end; this moves it back to the start without changing the
    // text.
    apiToken_->setCursorPosition(0);
    setupNotes_->setPlainText(QStringLiteral("Brake bias 54.5\nTC 3"));
    trackNotes_->setHtml(QStringLiteral("<p>Turn 1: brake <b>late</b></p>"));
    raceDate_->setDate(QDate(2025, 6, 14));
    raceStart_->setTime(QTime(16, 0));
    lastSession_->setDateTime(QDateTime(QDate(2025, 6, 13), QTime(21, 45)));
    pages_->setCurrentIndex(1);
    views_->setCurrentIndex(2);
    tyre_->setCurrentIndex(1);
    track_->setEditText(QStringLiteral("Le Mans"));
    ffbRate_->setCurrentIndex(2);
    carClass_->setCurrentSourceIndex(carClass_->sourceIndex(2));
    curve_->setCurrentSourceIndex(curve_->sourceIndex(1));
    wheel_->setCurrentSourceIndex(wheel_->sourceIndex(0));
    // Four centres and four gains: keep both lists the same length when adding a band.
    eq_->setEqCentersHz({40.0, 160.0, 640.0, 2560.0});
    eq_->setEqGainsDb({1.5, -3.0, 0.0, 6.0});
    layout_->restoreState(QByteArrayLiteral("splitter 320/680"));
    inheritedLayout_->restoreState(QByteArrayLiteral("not stored"));
}

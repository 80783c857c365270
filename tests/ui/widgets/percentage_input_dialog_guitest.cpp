/*
 * Drives the modal percentage dialog as a user would and checks its form, its result and the
 * coupling of spin box and slider. getPercentage blocks until the dialog is answered, so ask
 * starts a timer first; the timer fires inside the dialog's event loop, finds the open dialog and
 * hands its controls to the test's callback. Whatever a test wants to know about the controls must
 * be read in that callback, before it presses a button.
 */
#include "ui/widgets/percentage_input_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Borrowed pointers into the open dialog, valid only as long as the dialog lives. A control that
// is not found by its object name is null.
struct Controls
{
    PercentageInputDialog* dialog;
    QDoubleSpinBox* spin;
    QSlider* slider;
    QDialogButtonBox* buttons;

    void press(QDialogButtonBox::StandardButton button) { buttons->button(button)->click(); }
};

std::optional<Controls> openDialog()
{
    // A dialog counts as a top-level widget even when it has a parent, so this finds it in both
    // cases. Hidden instances are skipped, so controls are handed out only once the dialog is
    // showing.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<PercentageInputDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible())
            return Controls{dialog, dialog->findChild<QDoubleSpinBox*>("percentageSpinBox"),
                            dialog->findChild<QSlider*>("percentageSlider"),
                            dialog->findChild<QDialogButtonBox*>("buttonBox")};
    }
    return std::nullopt;
}

// Cases fill this by position: value, minimum, maximum, decimals, step. The defaults are a request
// in their own right, used wherever a case passes {}.
struct Request
{
    double value = 10.0;
    double minimum = 0.0;
    double maximum = 100.0;
    int decimals = 1;
    double step = 1.0;
};

// The result starts at -1, which no case expects, and driven stays false if the callback never
// ran, so an untouched outcome cannot pass for a real one.
struct Outcome
{
    double result = -1.0;
    bool ok = false;
    bool driven = false;
};

// Runs getPercentage; once the dialog shows, act looks at it and answers it.
Outcome ask(const Request& request, const std::function<void(Controls&)>& act, QWidget* parent = nullptr)
{
    Outcome outcome;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        std::optional<Controls> controls = openDialog();
        if (!controls)
            return;
        // Stopped before act runs, so one dialog is answered once even if act lets further events
        // through.
        poll->stop();
        // Set before act, which may destroy the dialog.
        outcome.driven = true;
        act(*controls);
    });
    poll->start(5);
    outcome.result = PercentageInputDialog::getPercentage(parent, QStringLiteral("FFB Test Device"),
                                                          QStringLiteral("FFB Overall Strength"), request.value,
                                                          request.minimum, request.maximum, request.decimals,
                                                          &outcome.ok, {}, request.step);
    // The timer's handler refers to locals of this function, so it must be gone before they are.
    delete poll;
    return outcome;
}

void enterAndAccept(Controls& c, double value)
{
    c.spin->setValue(value);
    c.press(QDialogButtonBox::Ok);
}

TEST(PercentageInputDialog, FormHoldsItsNamedObjects)
{
    PercentageInputDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("PercentageInputDialog"));
    EXPECT_EQ(dialog.size(), QSize(524, 156));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Percentage"));
    auto* layout = dialog.findChild<QVBoxLayout*>("verticalLayout");
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 5);
    const char* names[] = {"label", "percentageLabel", "percentageSpinBox", "percentageSlider", "buttonBox"};
    // In layout order, matching the names above: the explanatory label gets twice the stretch of
    // each control.
    const int stretches[] = {2, 1, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_NE(layout->itemAt(i)->widget(), nullptr);
        EXPECT_EQ(layout->itemAt(i)->widget()->objectName(), QString::fromLatin1(names[i]));
        EXPECT_EQ(layout->stretch(i), stretches[i]);
    }
    EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(),
              QStringLiteral("Vantorel will send an oscillating signal for your FFB Device.\n"
                             "Use a smaller value first to check.\nHold your device with both hands."));
    EXPECT_EQ(dialog.findChild<QLabel*>("percentageLabel")->text(), QStringLiteral("Percentage:"));
    auto* spin = dialog.findChild<QDoubleSpinBox*>("percentageSpinBox");
    EXPECT_EQ(spin->suffix(), QStringLiteral("%"));
    auto* slider = dialog.findChild<QSlider*>("percentageSlider");
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), 0);
    // The slider counts in tenths here, so 1000 stands for 100.0 % and a single step of 10 for 1
    // %.
    EXPECT_EQ(slider->maximum(), 1000);
    EXPECT_EQ(slider->singleStep(), 10);
    EXPECT_EQ(slider->pageStep(), 50);
    EXPECT_EQ(dialog.findChild<QDialogButtonBox*>("buttonBox")->standardButtons(),
              QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

TEST(PercentageInputDialog, AcceptedGivesAFractionAndRejectedThePreset)
{
    struct Case
    {
        const char* name;
        Request request;
        std::optional<double> entered; // none: Cancel
        double result;
        bool ok;
    };
    // An accepted percentage is divided by 100 and held to 0 to 1: 37.5 gives 0.375, 180 gives 1.0
    // and -20 gives 0. A cancelled one returns the preset untouched, still in percent and not
    // pulled into the range, as 150 shows; the ok flag tells the two apart.
    const Case cases[] = {
        {"37.5 %", {}, 37.5, 0.375, true},
        {"cancel returns the preset as passed", {}, std::nullopt, 10.0, false},
        {"cancel with a preset outside the range", {150.0, 0.0, 100.0, 1, 1.0}, std::nullopt, 150.0, false},
        {"above 100 %", {10.0, 0.0, 250.0, 1, 1.0}, 180.0, 1.0, true},
        {"negative", {10.0, -50.0, 100.0, 1, 1.0}, -20.0, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = ask(c.request, [&](Controls& controls) {
            if (c.entered)
                enterAndAccept(controls, *c.entered);
            else
                controls.press(QDialogButtonBox::Cancel);
        });
        ASSERT_TRUE(outcome.driven);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_DOUBLE_EQ(outcome.result, c.result);
    }

    // Closing the window is a cancel, and the ok flag may be left out.
    QTimer::singleShot(0, [] {
        if (std::optional<Controls> controls = openDialog())
            controls->dialog->close();
    });
    EXPECT_EQ(PercentageInputDialog::getPercentage(nullptr, {}, {}, 42.0, 0.0, 100.0, 1, nullptr), 42.0);
}

TEST(PercentageInputDialog, ArgumentsShapeTheControlsBeforeTheDialogShows)
{
    // Filled by position, both in the cases and from the live controls, so the order of the fields
    // must match in both places.
    struct Shape
    {
        int decimals;
        double minimum;
        double maximum;
        double step;
        double value;
        int sliderMinimum;
        int sliderMaximum;
        int sliderStep;
        int sliderValue;
    };
    struct Case
    {
        const char* name;
        Request request;
        Shape shape;
    };
    // Slider numbers are the spin box numbers times ten to the power of the decimals: with 2
    // decimals a preset of 10 becomes 1000 and the maximum of 100 becomes 10000. Decimals are held
    // to 0 to 6, a reversed range is swapped, a step that is not positive becomes 1, and the
    // preset moves to the nearer end of the range: 150 gives 100, so 1000 on the slider.
    const Case cases[] = {
        {"the wheel test", {}, {1, 0, 100, 1, 10, 0, 1000, 10, 100}},
        {"2 decimals", {10, 0, 100, 2, 1}, {2, 0, 100, 1, 10, 0, 10000, 100, 1000}},
        {"9 decimals act as 6", {10, 0, 100, 9, 1}, {6, 0, 100, 1, 10, 0, 100000000, 1000000, 10000000}},
        {"-1 decimals act as 0", {10, 0, 100, -1, 1}, {0, 0, 100, 1, 10, 0, 100, 1, 10}},
        {"reversed range", {10, 100, 0, 1, 1}, {1, 0, 100, 1, 10, 0, 1000, 10, 100}},
        {"step 0 keeps 1", {10, 0, 100, 1, 0}, {1, 0, 100, 1, 10, 0, 1000, 10, 100}},
        {"negative step keeps 1", {10, 0, 100, 1, -2}, {1, 0, 100, 1, 10, 0, 1000, 10, 100}},
        {"step 2.5", {10, 0, 100, 1, 2.5}, {1, 0, 100, 2.5, 10, 0, 1000, 25, 100}},
        {"preset above the range", {150, 0, 100, 1, 1}, {1, 0, 100, 1, 100, 0, 1000, 10, 1000}},
        {"preset below the range", {-5, 20, 80, 1, 1}, {1, 20, 80, 1, 20, 200, 800, 10, 200}},
        // Six decimals over a wide range stop at the ends of the slider's int.
        {"range beyond the slider", {10, 0, 1e7, 6, 1000}, {6, 0, 1e7, 1000, 10, 0, INT_MAX, 1000000000, 10000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty if the dialog never showed, which the assertion after the call catches.
        std::optional<Shape> seen;
        int pageStep = 0;
        ask(c.request, [&](Controls& controls) {
            seen = Shape{controls.spin->decimals(),   controls.spin->minimum(),    controls.spin->maximum(),
                         controls.spin->singleStep(), controls.spin->value(),      controls.slider->minimum(),
                         controls.slider->maximum(),  controls.slider->singleStep(), controls.slider->value()};
            pageStep = controls.slider->pageStep();
            controls.press(QDialogButtonBox::Cancel);
        });
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->decimals, c.shape.decimals);
        EXPECT_DOUBLE_EQ(seen->minimum, c.shape.minimum);
        EXPECT_DOUBLE_EQ(seen->maximum, c.shape.maximum);
        EXPECT_DOUBLE_EQ(seen->step, c.shape.step);
        EXPECT_DOUBLE_EQ(seen->value, c.shape.value);
        EXPECT_EQ(seen->sliderMinimum, c.shape.sliderMinimum);
        EXPECT_EQ(seen->sliderMaximum, c.shape.sliderMaximum);
        EXPECT_EQ(seen->sliderStep, c.shape.sliderStep);
        EXPECT_EQ(seen->sliderValue, c.shape.sliderValue);
        // A page is five single steps. The product is taken in 64 bits because the widest case
        // gives 5 × 1000000000, more than an int holds, and is then cut to INT_MAX.
        EXPECT_EQ(pageStep, int(std::min<qint64>(INT_MAX, 5LL * c.shape.sliderStep)));
    }
}

TEST(PercentageInputDialog, SpinBoxAndSliderFollowEachOtherWithoutEcho)
{
    std::optional<double> spinAfterSlider;
    std::optional<int> sliderAfterSpin;
    int spinSignals = 0;
    int sliderSignals = 0;
    const Outcome outcome = ask({}, [&](Controls& c) {
        // The spies live only inside the callback, so their counts are copied out before the
        // dialog is answered.
        QSignalSpy spin(c.spin, &QDoubleSpinBox::valueChanged);
        QSignalSpy slider(c.slider, &QSlider::valueChanged);
        // With one decimal, 253 on the slider is 25.3 in the spin box, and 25.4 typed there is 254
        // on the slider.
        c.slider->setValue(253);
        spinAfterSlider = c.spin->value();
        c.spin->setValue(25.4);
        sliderAfterSpin = c.slider->value();
        spinSignals = int(spin.count());
        sliderSignals = int(slider.count());
        c.press(QDialogButtonBox::Ok);
    });
    EXPECT_EQ(spinAfterSlider, 25.3);
    EXPECT_EQ(sliderAfterSpin, 254);
    // One change each from the user's side and one from the other control; none comes back.
    EXPECT_EQ(spinSignals, 2);
    EXPECT_EQ(sliderSignals, 2);
    EXPECT_TRUE(outcome.ok);
    EXPECT_DOUBLE_EQ(outcome.result, 0.254);

    // Where the slider cannot follow (six decimals past the end of its int), its clamped position
    // must not come back and pull the spin box down with it.
    double spinKept = 0.0;
    ask({10, 0, 1e7, 6, 1}, [&](Controls& c) {
        // 5000 × 1000000 is past INT_MAX, so the slider stops at 2147483647. Carried back, that
        // position would turn the spin box to 2147.483647.
        c.spin->setValue(5000.0);
        spinKept = c.spin->value();
        EXPECT_EQ(c.slider->value(), INT_MAX);
        c.press(QDialogButtonBox::Cancel);
    });
    EXPECT_EQ(spinKept, 5000.0);
}

TEST(PercentageInputDialog, ParentGoneWhileOpenCountsAsCancel)
{
    auto* parent = new QWidget;
    parent->show();
    // Deleting a widget deletes its children, so the dialog disappears while its own event loop is
    // still running. The callback must not touch the controls after that, and the call still has
    // to return the preset of 10.
    const Outcome outcome = ask({}, [&](Controls&) { delete parent; }, parent);
    EXPECT_TRUE(outcome.driven);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.result, 10.0);
}

} // namespace

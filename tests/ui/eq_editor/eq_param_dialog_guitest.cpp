/*
 * Checks the band parameter dialog by itself first, then as a graph view opens it. The standalone
 * tests set type, centre, gain, Q and timing and read the title, curve and markers that the dialog
 * derives from them, or call its sampler directly. In the fixture tests the view loads a band into
 * the dialog, and Apply or OK sends the fields back. The results are read from the view's gains,
 * centres, Q, signals and status text. The view must be in Customize Bands mode before a dialog
 * will open, which the fixture arranges.
 */
#include "eq_graph_gallery/eq_graph_scene.h"
#include "eq_graph_test_access.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/eq_param_dialog.h"
#include "ui/widgets/simple_plot_widget.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QPointer>

#include <cmath>
#include <functional>
#include <optional>

namespace {

using Form = EqParamDialog::Form;

// What the box's row holds, left to right: a button's text, "gap N" for a fixed space, "stretch".
QStringList buttonRow(const EqParamDialog& dialog)
{
    QStringList row;
    QLayout* layout = dialog.form().buttonBox->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // The ampersand that marks a keyboard mnemonic is removed, so the order is compared by
        // plain words. An item that is neither a push button nor a spacer adds nothing to the row.
        if (auto* button = qobject_cast<QPushButton*>(item->widget()))
            row << button->text().remove(QLatin1Char('&'));
        else if (QSpacerItem* spacer = item->spacerItem())
            row << (spacer->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed
                        ? QStringLiteral("gap %1").arg(spacer->sizeHint().width())
                        : QStringLiteral("stretch"));
    }
    return row;
}

TEST(EqParamDialog, FormHasItsNamesTextsAndButtonOrderAlsoAfterAStyleChange)
{
    EqParamDialog dialog;
    const Form& form = dialog.form();
    EXPECT_EQ(dialog.objectName(), QStringLiteral("EqParamDialog"));
    EXPECT_EQ(dialog.size(), QSize(909, 484));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Band Parameters"));
    EXPECT_EQ(form.bandIndexValueLabel->text(), QStringLiteral("Band 1"));
    // Band indices count from zero, while the label counts from one.
    dialog.setBandIndex(2);
    EXPECT_EQ(form.bandIndexValueLabel->text(), QStringLiteral("Band 3"));
    for (const char* name : {"gridLayout", "bandIndexLabel", "bandTypeComboBox", "qDoubleSpinBox",
                             "centerHzDoubleSpinBox", "gainDbDoubleSpinBox", "buttonBox", "freqResponseWidget"})
        EXPECT_NE(dialog.findChild<QObject*>(QLatin1String(name)), nullptr) << name;

    const QStringList types{"Split", "Peak", "Low Shelf", "High Shelf", "Low Pass", "High Pass", "Notch"};
    ASSERT_EQ(form.bandTypeComboBox->count(), types.size());
    for (int i = 0; i < types.size(); ++i) {
        EXPECT_EQ(form.bandTypeComboBox->itemText(i), types[i]);
        // The item data equals the item's position and is the type number itself, so inserting or
        // moving an entry would change what a stored number means.
        EXPECT_EQ(form.bandTypeComboBox->itemData(i).toInt(), i);
    }
    EXPECT_EQ(form.centerHzDoubleSpinBox->toolTip(),
              QStringLiteral("Keep adjacent band centers at least 0.1 Hz apart."));
    EXPECT_EQ(form.qDoubleSpinBox->toolTip(),
              QStringLiteral("Q affects Peak/Shelf/Low Pass/High Pass/Notch bands. Split ignores Q."));
    // 0.5 to 48 Hz is the range of a dialog that has not been given a timing.
    EXPECT_EQ(form.centerHzDoubleSpinBox->minimum(), 0.5);
    EXPECT_EQ(form.centerHzDoubleSpinBox->maximum(), 48.0);

    const QStringList order{"Apply", "gap 18", "stretch", "Cancel", "OK"};
    EXPECT_EQ(buttonRow(dialog), order);
    QEvent styleChange(QEvent::StyleChange);
    // QDialogButtonBox rebuilds its layout on a style change. sendEvent delivers at once, so the
    // row can be read straight after it.
    QApplication::sendEvent(form.buttonBox, &styleChange);
    EXPECT_EQ(buttonRow(dialog), order) << "the box's own relayout puts Apply last";

    QSignalSpy apply(&dialog, &EqParamDialog::applyRequested);
    form.buttonBox->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(apply.count(), 1);
}

TEST(EqParamDialog, SplitAloneDisablesQ)
{
    EqParamDialog dialog;
    const Form& form = dialog.form();
    // The loop runs one past the last type to cover an unknown number.
    for (int type = 0; type <= 7; ++type) {
        dialog.setBandType(type);
        const bool split = type == 0 || type == 7; // 7 is no type: the first item, Split
        EXPECT_EQ(dialog.bandType(), split ? 0 : type);
        EXPECT_EQ(form.qDoubleSpinBox->isEnabled(), !split) << type;
        EXPECT_EQ(form.qLabel->isEnabled(), !split) << type;
    }
    // The loop ended on 7, which left the box at Split, so choosing index 1 is a real change and
    // fires the box's signal without going through setBandType.
    form.bandTypeComboBox->setCurrentIndex(1);
    EXPECT_TRUE(form.qDoubleSpinBox->isEnabled()) << "a pick in the box counts too";
}

struct PreviewCase
{
    const char* name;
    int type;
    double centerHz;
    double gainDb;
    const char* title;
    double yMin; // the plot's range, when a curve is drawn
    double yMax;
};

TEST(EqParamDialog, PreviewOfABandAlone)
{
    // The force factor is 10^(gain/20): 6 dB gives 1.995, shown as 2.00x, and -6 dB gives 0.501,
    // shown as 0.50x. The plot leaves 1 dB beyond the curve, so 0 to 6 dB is drawn from -1 to 7. A
    // flat curve has no height of its own and gets -4 to 4.
    const PreviewCase cases[] = {
        {"Split needs neighbours", 0, 5.0, 6.0, "Response unavailable", 0, 0},
        {"Peak below the middle", 1, 5.0, 6.0, "At center: 6.00 dB  |  Force 2.00x", -1.0, 7.0},
        {"Peak above the middle", 1, 40.0, -6.0, "At center: -6.00 dB  |  Force 0.50x", -7.0, 1.0},
        {"flat 0 dB", 1, 5.0, 0.0, "At center: 0.00 dB  |  Force 1.00x", -4.0, 4.0},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        EqParamDialog dialog;
        dialog.setBandType(c.type);
        dialog.setQ(1.0);
        dialog.setCenterHz(c.centerHz);
        dialog.setGainDb(c.gainDb);
        const SimplePlotWidget* plot = dialog.form().freqResponseWidget;
        EXPECT_EQ(dialog.previewTitle(), QLatin1String(c.title));
        const SimplePlotWidget::Curve* curve = plot->curve(QStringLiteral("Amplitude"));
        // A Split band has no response without neighbours, so there must be no curve and no
        // points, and the tooltip has to say why.
        if (c.type == 0) {
            EXPECT_EQ(curve, nullptr);
            EXPECT_TRUE(dialog.previewPoints().isEmpty());
            EXPECT_TRUE(plot->toolTip().startsWith(QStringLiteral("A Split band needs its neighboring bands.")));
            continue;
        }
        ASSERT_NE(curve, nullptr);
        EXPECT_GE(curve->points.size(), 65);
        EXPECT_EQ(curve->points.first().x(), 0.5);
        EXPECT_EQ(curve->points.last().x(), 48.0);
        EXPECT_NEAR(plot->yMin(), c.yMin, 0.01);
        EXPECT_NEAR(plot->yMax(), c.yMax, 0.01);
        // The second marker is the band's centre. The size check is fatal because the lines below
        // index into the list.
        ASSERT_EQ(plot->markers().size(), 2);
        EXPECT_EQ(plot->markers()[1].label, QStringLiteral("Center"));
        EXPECT_EQ(plot->markers()[1].position, c.centerHz);
        EXPECT_TRUE(plot->toolTip().contains(QStringLiteral("shown at that floor")));
        EXPECT_TRUE(plot->toolTip().contains(QStringLiteral("-180 dB")));
    }
}

TEST(EqParamDialog, ABandAboveTheCutIsInactiveButTheRestFollowsTheRate)
{
    EqParamDialog dialog;
    dialog.setBandType(1);
    dialog.setCenterHz(40.0);
    // A period of 10 ms is a 100 Hz rate. The 60 Hz cut is dropped, so the 40 Hz band is not
    // reported as inactive.
    dialog.setPreviewTiming(10'000'000, 60.0); // at or above Nyquist (50 Hz): ignored
    EXPECT_NE(dialog.previewTitle(), QStringLiteral("Inactive at this rate"));
    // 30 Hz is below Nyquist and is taken. The band at 40 Hz now lies above the cut, so the
    // preview has no points.
    dialog.setPreviewTiming(10'000'000, 30.0);
    EXPECT_EQ(dialog.previewTitle(), QStringLiteral("Inactive at this rate"));
    EXPECT_TRUE(dialog.form().freqResponseWidget->toolTip().startsWith(QStringLiteral("Inactive at this rate.")));
    EXPECT_TRUE(dialog.previewPoints().isEmpty());

    // The cut is remembered: moving the centre below it brings the curve back without a second
    // setPreviewTiming, and the curve and the axis end at 30 Hz instead of 48.
    dialog.setCenterHz(10.0);
    ASSERT_FALSE(dialog.previewPoints().isEmpty());
    EXPECT_EQ(dialog.previewPoints().last().x(), 30.0) << "the preview ends at the cut";
    EXPECT_EQ(dialog.form().freqResponseWidget->xMax(), 30.0);
}

TEST(EqParamDialog, SamplingRefinesBendsAndFailsOnBadValues)
{
    int calls = 0;
    // A steep smooth step between fixed abscissae: a straight line misses it by far.
    const auto step = [&calls](double x) {
        ++calls;
        // This climbs from 0 to 12 around x = 10.3 and covers the middle 80 percent of the rise
        // within about 0.55, so evenly spread samples over 1 to 40 would cut its corners.
        return 12.0 / (1.0 + std::exp(-(x - 10.3) * 8.0));
    };
    const std::optional<QList<QPointF>> points = EqParamDialog::sampleResponse(step, 1.0, 40.0, {10.0});
    ASSERT_TRUE(points.has_value());
    EXPECT_GT(points->size(), 66) << "the step is refined";
    // Refinement has to stay bounded: at most 16383 evaluations for a curve that does settle.
    EXPECT_LT(calls, 4 * 4096);
    // The x values must rise strictly, so the extra abscissa 10.0 is merged in order and no point
    // is doubled.
    for (qsizetype i = 1; i < points->size(); ++i)
        EXPECT_LT(points->at(i - 1).x(), points->at(i).x());
    // The step at x = 1 is about 6e-32 and not exactly 0. QPointF compares a zero coordinate with
    // a tolerance, so the two points are equal.
    EXPECT_EQ(points->first(), QPointF(1.0, 0.0));
    EXPECT_EQ(points->last(), QPointF(40.0, step(40.0)));
    // A jump never settles into a line: the depth limit fails it.
    EXPECT_FALSE(EqParamDialog::sampleResponse([](double x) { return x < 10.3 ? 0.0 : 12.0; }, 1.0, 40.0, {}));

    // One value that is no number fails the whole curve; the good part up to 20 is not returned.
    EXPECT_FALSE(EqParamDialog::sampleResponse([](double x) { return x > 20.0 ? NAN : 0.0; }, 1.0, 40.0, {}));
    EXPECT_FALSE(EqParamDialog::sampleResponse([](double) { return 0.0; }, 5.0, 5.0, {})) << "empty range";
    // A response that never settles into a line exhausts the split budget.
    EXPECT_FALSE(EqParamDialog::sampleResponse([](double x) { return std::sin(1e4 * x) * 10.0; }, 1.0, 40.0, {}));
}

// The EQ panel's graph at start-up, shown, in Customize Bands mode.
class EqParamDialogFromView : public testing::Test
{
protected:
    void SetUp() override
    {
        eqgallery::setUpDefaultScene(view);
        // Set before show(), so that the view counts as shown while no window appears on the
        // screen.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        // Editing is made available before the mode is switched on. The fatal check after it keeps
        // a test body from running in the wrong mode.
        view.setBandEditingAvailable(true);
        view.setEditBandsEnabled(true);
        ASSERT_TRUE(view.editBandsEnabled());
    }

    // Looks for a visible dialog among the view's direct children. A closed one can still be a
    // child until its deferred deletion runs, so visibility decides and not existence. Returns
    // null when none is shown.
    EqParamDialog* shown() const
    {
        for (EqParamDialog* d : view.findChildren<EqParamDialog*>(Qt::FindDirectChildrenOnly)) {
            if (d->isVisible())
                return d;
        }
        return nullptr;
    }
    // Returns whichever dialog is visible after the call. A null result shows a refusal, but a
    // non-null one could be a dialog left open earlier, so loops close theirs before the next
    // round.
    EqParamDialog* open(int band)
    {
        view.openParamDialogForBand(band);
        return shown();
    }
    // Runs a whole drag in the order the view needs: begin, apply, finish. The band's current
    // centre is passed back in, so the gain is the one value that changes.
    void dragGain(int band, double gainDb)
    {
        view.beginHandleDrag();
        view.applyHandleDrag(band, view.centersHz()[band], gainDb, false);
        view.finishGainEdit();
    }
    QString statusText() const { return view.gridRenderState().statusText; }

    EqGraphView view;
};

TEST_F(EqParamDialogFromView, OpensOnlyInCustomizeBandsForAnExistingBandLoadedFromTheModel)
{
    view.setEditBandsEnabled(false);
    EXPECT_EQ(open(1), nullptr);
    view.setEditBandsEnabled(true);
    // The scene has four bands, 0 to 3, so 4 is the first index without a band.
    EXPECT_EQ(open(4), nullptr);

    EqParamDialog* dialog = open(1);
    ASSERT_NE(dialog, nullptr);
    // The dialog must not block the view, because bands can be dragged while it is open.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(dialog->form().bandIndexValueLabel->text(), QStringLiteral("Band 2"));
    // The spin box rounds the centre, so the two agree within 0.0005 Hz and not exactly.
    EXPECT_NEAR(dialog->centerHz(), view.centersHz()[1], 0.0005);
    EXPECT_EQ(dialog->gainDb(), -2.0);
    EXPECT_EQ(dialog->form().gainDbDoubleSpinBox->minimum(), -12.0);
    EXPECT_EQ(dialog->form().gainDbDoubleSpinBox->maximum(), 14.0);
    EXPECT_EQ(dialog->bandType(), 0);
    // Unlike a dialog standing alone, one opened by the view knows the neighbouring bands and can
    // draw a Split band.
    EXPECT_TRUE(dialog->previewTitle().startsWith(QStringLiteral("At center: -")))
        << "a Split band previews among its neighbours: " << dialog->previewTitle().toStdString();
}

TEST_F(EqParamDialogFromView, ApplyUneditedStillCommitsTheGains)
{
    EqParamDialog* dialog = open(2);
    ASSERT_NE(dialog, nullptr);
    QSignalSpy committed(&view, &EqGraphView::gainsCommitted);
    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    // The centres are compared exactly. Writing the rounded number from the spin box back would
    // shift the band slightly and count as a layout change.
    const QList<double> centers = view.centersHz();
    emit dialog->applyRequested();
    EXPECT_EQ(committed.count(), 1);
    EXPECT_EQ(topology.count(), 0);
    EXPECT_EQ(view.centersHz(), centers) << "the spin box's rounding is no edit";
    EXPECT_TRUE(statusText().contains(QStringLiteral("Band parameters updated."))) << statusText().toStdString();
}

TEST_F(EqParamDialogFromView, AGainPastTheAxisIsStoredAndShownAtItsEnd)
{
    EqParamDialog* dialog = open(3);
    ASSERT_NE(dialog, nullptr);
    // The box's maximum is 14, so QDoubleSpinBox cuts 20 to 14 as soon as it is set.
    dialog->form().gainDbDoubleSpinBox->setValue(20.0);
    dialog->form().buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(view.gainsDb()[3], 14.0);
    // The dialog can still be read after OK because WA_DeleteOnClose defers the deletion to the
    // event loop, which has not run yet.
    EXPECT_EQ(dialog->gainDb(), 14.0);
    EXPECT_FALSE(dialog->isVisible()) << "OK applies, then closes";
}

TEST_F(EqParamDialogFromView, ATypedGainSurvivesADragOfTheBandWhileUntouchedFieldsFollow)
{
    EqParamDialog* dialog = open(1);
    ASSERT_NE(dialog, nullptr);
    // A field nobody has typed in takes over the new gain from the view.
    dragGain(1, 4.0);
    EXPECT_EQ(dialog->gainDb(), 4.0) << "untouched: follows the model";

    dialog->form().gainDbDoubleSpinBox->setValue(-5.0);
    dialog->form().qDoubleSpinBox->setValue(2.0);
    // The view moves to 8 dB, but the typed -5 dB and Q of 2 stay in the dialog until they are
    // applied.
    dragGain(1, 8.0);
    EXPECT_EQ(view.gainsDb()[1], 8.0);
    EXPECT_EQ(dialog->gainDb(), -5.0);
    EXPECT_EQ(dialog->q(), 2.0);

    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    emit dialog->applyRequested();
    EXPECT_EQ(view.gainsDb()[1], -5.0);
    ASSERT_EQ(topology.count(), 1) << "a changed Q is a layout change";
    // The signal's fourth argument names the changed properties. The centre is not among them,
    // since its field was not edited.
    EXPECT_EQ(topology.first().at(3).toStringList(), (QStringList{"eqBandQ", "eqGainsDb"}));
    EXPECT_EQ(view.bandQ()[1], 2.0);
}

// A centre too close to a neighbour is refused whole, by Apply and by OK alike: nothing is applied,
// the dialog stays open with every typed value and the centre marked. An accepted one applies and
// OK then closes.
TEST_F(EqParamDialogFromView, ARefusedCentreAppliesNothingAndKeepsTheDialogOpenWithTheFieldMarked)
{
    const QList<double> centers = view.centersHz();
    for (const QDialogButtonBox::StandardButton button : {QDialogButtonBox::Apply, QDialogButtonBox::Ok}) {
        const bool ok = button == QDialogButtonBox::Ok;
        SCOPED_TRACE(ok ? "OK" : "Apply");
        // The round with Apply ends with band 1 moved to 5 Hz, so the layout, mode and status note
        // are set back before OK is tried.
        view.setBands(centers, {3.0, -2.0, 0.0, 6.0});
        view.setEditBandsEnabled(true);
        view.setStatusNote(QString());
        EqParamDialog* dialog = open(1);
        ASSERT_NE(dialog, nullptr);
        const QVariantMap before = view.propertySnapshot();
        // Typing the next band's own centre leaves no 0.1 Hz gap between the two, which makes the
        // centre unacceptable. Gain and Q are changed too, to show that valid fields are not
        // applied by themselves.
        dialog->form().centerHzDoubleSpinBox->setValue(centers[2]);
        dialog->form().gainDbDoubleSpinBox->setValue(9.0);
        dialog->form().qDoubleSpinBox->setValue(3.0);
        // Read back from the box and not taken from the list, because the box may have rounded the
        // number.
        const double typedCenter = dialog->centerHz();
        EXPECT_EQ(dialog->previewTitle(), QStringLiteral("Response unavailable"));
        QSignalSpy committed(&view, &EqGraphView::gainsCommitted);
        QSignalSpy topology(&view, &EqGraphView::topologyChanged);
        dialog->form().buttonBox->button(button)->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->centerRefused());
        EXPECT_TRUE(dialog->form().centerHzDoubleSpinBox->toolTip().startsWith(QStringLiteral("Not applied")));
        EXPECT_EQ(dialog->centerHz(), typedCenter);
        EXPECT_EQ(dialog->gainDb(), 9.0);
        EXPECT_EQ(dialog->q(), 3.0);
        // The refusal has to leave no trace in the view: same properties, no commit, no topology
        // signal and no success message.
        EXPECT_EQ(view.propertySnapshot(), before);
        EXPECT_EQ(committed.count(), 0);
        EXPECT_EQ(topology.count(), 0);
        EXPECT_FALSE(statusText().contains(QStringLiteral("Band parameters updated.")));

        // 5 Hz is accepted, and the gain and Q typed before the refusal go in with it, without
        // being typed again.
        dialog->form().centerHzDoubleSpinBox->setValue(5.0);
        EXPECT_FALSE(dialog->centerRefused()) << "editing the centre clears the mark";
        dialog->form().buttonBox->button(button)->click();
        EXPECT_EQ(view.centersHz()[1], 5.0);
        EXPECT_EQ(view.gainsDb()[1], 9.0);
        EXPECT_EQ(view.bandQ()[1], 3.0);
        EXPECT_EQ(topology.count(), 1);
        EXPECT_EQ(dialog->isVisible(), !ok);
        EXPECT_TRUE(statusText().contains(QStringLiteral("Band parameters updated.")));
        // After Apply the dialog is still open. Closing it keeps the next round's open() from
        // finding the old one.
        view.closeParamDialogs();
    }
}

// The edit is done when the dialog applies it: a pre-edit curve still shown stays a moment and then
// fades, as after a drag, instead of staying until the program ends.
TEST_F(EqParamDialogFromView, APreEditCurveStillShownEndsAfterADialogEditAsAfterADrag)
{
    int64_t nowMs = 1000;
    // Time comes from nowMs, so the fade can be moved forward by hand without waiting.
    EqGraphViewTestAccess::setClockMs(view, [&nowMs] { return nowMs; });
    // A finished drag leaves the curve from before the edit on display in the Settling state,
    // which is the starting point the dialog edit needs.
    dragGain(0, 5.0);
    ASSERT_EQ(view.curveMode(), EqGraphView::CurveMode::Settling);
    ASSERT_FALSE(view.preFrequenciesHz().isEmpty());
    EqParamDialog* dialog = open(2);
    ASSERT_NE(dialog, nullptr);
    dialog->form().gainDbDoubleSpinBox->setValue(4.0);
    emit dialog->applyRequested();
    EXPECT_EQ(view.gainsDb()[2], 4.0);
    // The dialog edit must leave the view settling with its timer running. If the timer were
    // stopped here, nothing would start the fade.
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Settling);
    EXPECT_TRUE(EqGraphViewTestAccess::settleTimer(view)->isActive());
    // Ends the settling at once instead of waiting for the timer.
    EqGraphViewTestAccess::settle(view);
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Fading);
    // Advancing the clock by 1000 ms takes the fade past its end, so a single step finishes it and
    // the old curve's data and drawn path are both cleared.
    nowMs += 1000;
    view.stepPreFade(view.fadeGeneration());
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);
    EXPECT_TRUE(view.preFrequenciesHz().isEmpty());
    EXPECT_TRUE(EqGraphViewTestAccess::preCurve(view)->path().isEmpty());
}

TEST_F(EqParamDialogFromView, ClosesWhenItsBandOrTheModeGoesOrAnotherOpens)
{
    // The dialog under test is open for band 2. The last entry applies a layout of two bands, so
    // index 2 no longer exists. Adding a band closes the dialog too, although band 2 still exists.
    const std::pair<const char*, std::function<void(EqGraphView&)>> closers[] = {
        {"band deleted", [](EqGraphView& v) { v.deleteBand(2); }},
        {"band added", [](EqGraphView& v) { v.addBand(30.0, 0.0); }},
        {"Customize Bands left", [](EqGraphView& v) { v.setEditBandsEnabled(false); }},
        {"a second dialog", [](EqGraphView& v) { v.openParamDialogForBand(0); }},
        {"band gone from the model", [](EqGraphView& v) { v.applyTopology({2.0, 20.0}, {0.0, 0.0}, v.propertySnapshot()); }},
    };
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        // Closers change the number of bands, and one leaves the mode, so both are restored before
        // the next dialog opens.
        view.setBands(EqGraphView::defaultCentersHz(4, 0.5, 48.0, false), {3.0, -2.0, 0.0, 6.0});
        view.setEditBandsEnabled(true);
        // QPointer turns null if the dialog is deleted, so the fatal check below also covers a
        // dialog that failed to open.
        QPointer<EqParamDialog> first = open(2);
        ASSERT_FALSE(first.isNull());
        close(view);
        EXPECT_FALSE(first->isVisible());
        // One closer opens a second dialog, which must be gone before the next round looks for a
        // visible one.
        view.closeParamDialogs();
    }
}

TEST_F(EqParamDialogFromView, ABandAboveTheCutCanStillBeEditedAndApplied)
{
    // The cut is 20 Hz while the range still reaches 48 Hz, so band 3 is a valid band that has no
    // effect at this rate.
    view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 20.0, .maxFrequencyHz = 48.0, .source = 0});
    EqParamDialog* dialog = open(3);
    ASSERT_NE(dialog, nullptr);
    // Makes sure that the band really lies above the cut; otherwise the title check below would
    // test nothing.
    ASSERT_GT(view.centersHz()[3], 20.0);
    EXPECT_EQ(dialog->previewTitle(), QStringLiteral("Inactive at this rate"));
    dialog->form().gainDbDoubleSpinBox->setValue(2.0);
    // Inactive concerns the preview alone: the gain is still stored.
    emit dialog->applyRequested();
    EXPECT_EQ(view.gainsDb()[3], 2.0);
}

} // namespace

// The view's side of the band parameter dialog: open, load, keep in step, apply.

#include "runtime/core/eq_limits.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/eq_param_dialog.h"

#include <QPointer>

#include <cmath>
#include <memory>

namespace {

// Types 1 to this one are taken from the dialog as they are; anything else is stored as 0.
constexpr int kDialogLastBandType = 6;

// What the dialog showed after its last load; a field whose value has moved from it since was
// typed by the user.
struct ShownBand
{
    double centerHz = 0.0;
    double gainDb = 0.0;
    double q = 0.0;
    int type = 0;
};

// Shared by the load, resync and apply closures, so that all three see the same last shown values.
// The QPointer turns null when the dialog is deleted, which the closures test before they use it.
struct DialogLink
{
    int index = 0;
    QPointer<EqParamDialog> dialog;
    ShownBand shown;
};

// The values are read back from the dialog rather than taken from the band. If the dialog rounds
// what it is given, the rounded value is the reference and does not pass for typed input.
ShownBand readDialog(const EqParamDialog& dialog)
{
    return {dialog.centerHz(), dialog.gainDb(), dialog.q(), dialog.bandType()};
}

} // namespace

void EqGraphView::closeParamDialogs()
{
    for (EqParamDialog* dialog : findChildren<EqParamDialog*>(Qt::FindDirectChildrenOnly))
        dialog->close();
}

// Opens one dialog at a time, and a non-modal one: the band can change on the graph while it is
// up, which is why resync exists. An index outside the centres or the gains, or editing switched
// off, opens nothing.
void EqGraphView::openParamDialogForBand(int index)
{
    if (!editBandsEnabled_ || index < 0 || index >= centersHz_.size() || index >= gainsDb_.size())
        return;
    // load indexes bandTypes_ and bandQ_ without a check of its own, and the guard above looks at
    // centres and gains only.
    normalizeBandShapes();
    closeParamDialogs();

    auto* dialog = new EqParamDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setBandIndex(index);

    auto link = std::make_shared<DialogLink>();
    link->index = index;
    link->dialog = dialog;

    // Fills the dialog from the band and returns what it then shows. The ranges go in before the
    // values, so that these meet the current limits and not the old ones. It dereferences the
    // dialog unchecked; callers make sure that it is alive.
    const auto load = [this, link] {
        EqParamDialog& d = *link->dialog;
        const int i = link->index;
        d.setCenterRange(fMinHz_, previewRangeActive_ ? fp::kEqLayoutTopHz : fMaxHz_);
        if (previewTiming_)
            d.setPreviewTiming(previewTiming_->periodNs, previewTiming_->cutFrequencyHz);
        d.setGainRange(gainAxisMinDb_, gainAxisMaxDb_);
        d.setBandType(bandTypes_[i]);
        d.setQ(bandQ_[i]);
        d.setCenterHz(centersHz_[i]);
        d.setGainDb(gainsDb_[i]);
        d.setBandContext(centersHz_, bandCrossovers(), gainsDb_[i], bandQ_[i]);
        return readDialog(d);
    };
    link->shown = load();

    // Brings in changes made elsewhere without losing what was typed. Say the dialog showed 1000
    // Hz and 3 dB, the user typed 5 dB, and the band moves to 1200 Hz: load puts in 1200 and 3,
    // then the 5 goes back because it differs from the earlier 3. The new reference keeps 3, so
    // apply still sees 5 as typed.
    const auto resync = [this, link, load] {
        EqParamDialog* d = link->dialog;
        if (d == nullptr || !d->isVisible())
            return;
        const int i = link->index;
        // The band at this index is gone, so there is nothing left to edit.
        if (i >= centersHz_.size() || i >= gainsDb_.size()) {
            d->close();
            return;
        }
        normalizeBandShapes();
        // Has to be read before load overwrites the fields.
        const ShownBand typed = readDialog(*d);
        const ShownBand before = link->shown;
        link->shown = load();
        if (typed.type != before.type)
            d->setBandType(typed.type);
        if (typed.q != before.q)
            d->setQ(typed.q);
        if (typed.centerHz != before.centerHz)
            d->setCenterHz(typed.centerHz);
        if (typed.gainDb != before.gainDb)
            d->setGainDb(typed.gainDb);
    };

    // False only when the typed centre was refused: nothing was applied and the dialog keeps every
    // typed value, the centre marked.
    const auto apply = [this, link, load] {
        EqParamDialog* d = link->dialog;
        const int i = link->index;
        // Nothing to apply counts as success, so OK can still close the dialog.
        if (d == nullptr || !editBandsEnabled_ || i >= centersHz_.size() || i >= gainsDb_.size())
            return true;
        normalizeBandShapes();
        // Taken before the first write, so that emitTopologyChanged gets the state from before the
        // edit.
        const QVariantMap snapshot = propertySnapshot();
        const ShownBand typed = readDialog(*d);

        double center = centersHz_[i];
        // The centre comes first since it alone can be refused, and at this point no member has
        // been changed yet.
        if (typed.centerHz != link->shown.centerHz) {
            QList<double> centers = centersHz_;
            centers[i] = previewRangeActive_ ? typed.centerHz : clampedDragCenterHz(i, typed.centerHz);
            const std::optional<QList<double>> accepted = acceptCentersHz(centers);
            if (!accepted) {
                d->setCenterRefused(true);
                return false;
            }
            // The accepted list decides, as it need not hold the typed number.
            center = (*accepted)[i];
        }
        d->setCenterRefused(false);
        bool shapeChanged = false;
        if (typed.type != link->shown.type) {
            const int type = typed.type >= 1 && typed.type <= kDialogLastBandType ? typed.type : 0;
            // Compared with the band, not with the dialog: a typed value that ends up equal to the
            // stored one is no change and causes no refresh.
            shapeChanged = shapeChanged || type != bandTypes_[i];
            bandTypes_[i] = type;
        }
        if (typed.q != link->shown.q) {
            const double q = clampBandQ(typed.q);
            shapeChanged = shapeChanged || q != bandQ_[i];
            bandQ_[i] = q;
        }
        const bool centerChanged = center != centersHz_[i];
        if (centerChanged) {
            centersHz_[i] = center;
            // An open context menu compares this counter and then leaves a band alone that has
            // moved since the click.
            ++topologyGeneration_;
        }
        double gain = gainsDb_[i];
        // A non-finite entry keeps the old gain; others are held to the gain axis, so 20 on an
        // axis ending at 12 becomes 12.
        if (typed.gainDb != link->shown.gainDb && std::isfinite(typed.gainDb))
            gain = std::clamp(typed.gainDb, gainAxisMinDb_, gainAxisMaxDb_);
        const bool gainChanged = gain != gainsDb_[i];
        if (gainChanged)
            gainsDb_[i] = gain;

        if (i < handles_.size()) {
            HandleItem* handle = handles_[i];
            const double x = frequencyToX(centersHz_[i]);
            handle->setGainDb(gainsDb_[i]);
            handle->setNodeX(x);
            updateHandleLabel(handle);
            handle->setPos(x, gainToY(gainsDb_[i]));
        }

        // A moved centre or new shape needs the full refresh and the topology signal. A gain alone
        // takes the lighter path, where gainsCommitted goes out even if nothing changed.
        if (centerChanged || shapeChanged) {
            ++topologyCommitCount_;
            fullRefresh();
            emitTopologyChanged(snapshot);
        } else {
            if (gainChanged)
                setBandGainLive(i, gain);
            emit gainsCommitted(std::vector<double>(centersHz_.cbegin(), centersHz_.cend()),
                                std::vector<double>(gainsDb_.cbegin(), gainsDb_.cend()));
        }

        if (centerChanged || shapeChanged || gainChanged) {
            drag_.centerMoved = false;
            overlayRefreshPending_ = false;
            if (curveMode_ == CurveMode::Settling || curveMode_ == CurveMode::Fading)
                curveMode_ = CurveMode::Normal;
            scheduleSyncPolls();
            pollEngineSync();
            // The edit is done: a pre-edit curve still shown (an earlier drag's, its fade cut
            // short above) ends as after a drag, not when some later engine report comes.
            if (preCurveShown_ && !preFrequenciesHz_.isEmpty() && curveMode_ == CurveMode::Normal) {
                // This order matters: cancelPreFade stops the settle timer that the next call
                // starts.
                cancelPreFade(false);
                settleEditOverlays();
            }
        }
        // The signals above may have closed the dialog.
        if (link->dialog == nullptr || i >= centersHz_.size() || i >= gainsDb_.size())
            return true;
        // The signals above can run resync, which puts typed values back into the fields. This
        // last load replaces them with what was really applied and makes that the new reference.
        link->shown = load();
        setStatusNote(tr("Band parameters updated."));
        return true;
    };

    // The dialog is the context object, so these connections end with it.
    connect(this, &EqGraphView::topologyChanged, dialog, resync);
    connect(this, &EqGraphView::gainsCommitted, dialog, resync);
    connect(this, &EqGraphView::previewTimingChanged, dialog, resync);
    // The result is dropped here: applying by this signal leaves the dialog open either way.
    connect(dialog, &EqParamDialog::applyRequested, this, [apply] { apply(); });
    // OK applies first and closes only what was applied, so a refused centre loses no typed value.
    dialog->setAcceptCheck(apply);

    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

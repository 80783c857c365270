// AutoProfileController: the status and assignment texts the main window shows. The tips and the
// reason texts are translated in the context QObject, the rest in AutoProfileController. Texts
// with several arguments are filled in one pass, so a "%" inside a name is never a placeholder.

#include "settings/auto_profile_controller.h"

#include <QCoreApplication>

namespace {

// Looks the text up at each call, so a translator installed later takes effect the next time. The
// context must match the one in the translation files, or the source text is returned.
QString trObject(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

} // namespace

QString AutoProfileController::reasonText(Reason reason)
{
    // There is no default case, so a compiler can warn when a new Reason lacks a text. A value
    // outside the enum reaches the empty return below.
    switch (reason) {
    case Reason::Manual:
        return trObject("manual");
    case Reason::WaitingForCar:
        return trObject("waiting for a car");
    case Reason::ModelUnavailable:
        return trObject("car model unavailable");
    case Reason::SavedForCar:
        return trObject("saved for this car");
    case Reason::SavedForCircuit:
        return trObject("saved for this circuit");
    case Reason::NewForCar:
        return trObject("new for this car");
    case Reason::NewForCircuit:
        return trObject("new for this circuit");
    case Reason::NoneSavedForCar:
        return trObject("none saved for this car");
    case Reason::WaitingForCircuit:
        return trObject("waiting for the circuit");
    case Reason::PickedByHand:
        return trObject("picked by hand");
    case Reason::WaitsForProfileEditor:
        return trObject("switch waits for the Profile Editor");
    case Reason::WaitsForEditorChanges:
        return trObject("switch waits for editor changes");
    case Reason::SwitchWaiting:
        return trObject("switch waiting");
    case Reason::PausedForUpdate:
        return trObject("switch paused for the update");
    case Reason::NotSaving:
        return trObject("not saving");
    case Reason::ResetByClearAll:
        return trObject("reset by Clear All");
    }
    return {};
}

// An empty result means that the reason has no tip, and statusDetailLines then leaves the line
// out.
QString AutoProfileController::statusTip(const Status& status)
{
    switch (status.reason) {
    case Reason::Manual:
        return trObject("Telemetry does not change the profile in Manual.");
    case Reason::WaitingForCar:
        return trObject("Switches when LMU reports a car model, usually when a session loads.");
    case Reason::ModelUnavailable:
        return trObject("LMU did not report the car model, so the profile does not change.");
    case Reason::NewForCar:
    case Reason::NewForCircuit:
        // The detail names the profile that was copied. A new profile made without a source has
        // none, and no tip is shown.
        if (status.detail.isEmpty())
            return {};
        return trObject("Copied from %1.").arg(status.detail);
    case Reason::WaitingForCircuit:
        return trObject("Keeps the current tune and saves edits to the active profile while the game names a "
                        "circuit.");
    case Reason::PickedByHand:
        // The two sentences are separate translation entries joined by a space, so a change to
        // either one needs its own translation.
        return trObject("Stays until the game, car model or circuit changes, or Vantorel restarts. Choosing an "
                        "automatic mode also resolves the current report.")
            + QLatin1Char(' ') + trObject("Use Assign to save this choice for the model or circuit.");
    case Reason::WaitsForEditorChanges:
        return trObject("Apply or Revert the Profile Editor changes to switch.");
    case Reason::NotSaving:
        // The profile named is the active one, whose saving is paused, not the one that failed to
        // open. The division drops fractions: an interval of 2500 ms would read as 2 seconds.
        return trObject("The profile for this car could not be opened. Edits apply live but are not saved to %1. "
                        "Vantorel retries every %2 seconds. Assign or a Current Profile pick resumes saving.")
            .arg(status.profile, QString::number(kRetryIntervalMs / 1000));
    default:
        return {};
    }
}

// For example "Profile (manual): Default", with the reason in brackets and the active profile
// after it.
QString AutoProfileController::statusHeadline(const Status& status)
{
    return tr("Profile (%1): %2").arg(reasonText(status.reason), status.profile);
}

QString AutoProfileController::statusDetailLines(const Status& status)
{
    QStringList lines;
    if (QString tip = statusTip(status); !tip.isEmpty())
        lines.append(std::move(tip));
    // emitStatus sets the identity only while a car is reported, so the game, model and circuit
    // lines disappear together when the car is lost.
    if (status.identity) {
        const IdentityText text = identityText(*status.identity);
        lines.append(tr("Game: %1").arg(text.simName));
        lines.append(tr("Model: %1").arg(text.model));
        if (!text.circuit.isEmpty())
            lines.append(tr("Circuit: %1").arg(text.circuit));
    }
    return lines.join(QLatin1Char('\n'));
}

QString AutoProfileController::statusDetailText(const Status& status)
{
    const QString headline = statusHeadline(status);
    const QString lines = statusDetailLines(status);
    // The line break is added only when lines follow, so a status without a tip or identity stays
    // a single line.
    return lines.isEmpty() ? headline : headline + QLatin1Char('\n') + lines;
}

QString AutoProfileController::assignmentConfirmationText(const QString& profile, const CarIdentity& identity)
{
    const IdentityText text = identityText(identity);
    // An empty circuit text marks a model assignment. The two cases are whole sentences of their
    // own rather than assembled pieces, which leaves translators free to order the words.
    if (text.circuit.isEmpty())
        return tr("Use %1 for %2 in %3. Circuit assignments take priority. New circuit profiles start from this "
                  "model tune.")
            .arg(profile, text.model, text.simName);
    return tr("Use %1 for %2 at %3 in %4. This circuit assignment takes priority over the model assignment.")
        .arg(profile, text.model, text.circuit, text.simName);
}

// Companion to assignmentConfirmationText, with the same split on the circuit but another argument
// order: here the profile comes last. Model "GT3", circuit "Spa", sim "LMU" and profile "Wet" give
// "GT3 at Spa (LMU) now uses Wet."
QString AutoProfileController::assignmentDoneText(const QString& profile, const CarIdentity& identity)
{
    const IdentityText text = identityText(identity);
    if (text.circuit.isEmpty())
        return tr("%1 (%2) now uses %3.").arg(text.model, text.simName, profile);
    return tr("%1 at %2 (%3) now uses %4.").arg(text.model, text.circuit, text.simName, profile);
}

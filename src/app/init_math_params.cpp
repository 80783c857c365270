/*
 * Reads the main window's tuning controls once at start and passes their values to the engine.
 * StartControls looks the controls up when constructed, and underOversteerConfigFrom copies their
 * values into a configuration. initMathParams uses one lookup for both the smoothness and the
 * configuration, then connects the device driver to the window. The lookup holds bare pointers, so
 * it must not be used after a control is destroyed.
 */
#include "app/init_math_params.h"

#include "app/core/logger.h"
#include "runtime/engine/runtime.h"
#include "ui/device_list_relay.h"
#include "ui/vantorel_main_window.h"

#include <QCheckBox>
#include <QDoubleSpinBox>

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

constexpr double kKmhPerMps = 3.6;

// The window's controls read at start, found in one walk of its tree: a search per name walked
// all of its widgets each time. Each is the one findChild would give: the walk checks a
// widget's children before their own children, as it does.
class StartControls
{
public:
    explicit StartControls(const QWidget& window)
    {
        // Counts the table entries still without a control; the walk stops early when it reaches
        // 0.
        std::size_t missing = std::size(kWanted);
        walk(window, missing);
    }

    // Finds the entry by name and by the address of the type's meta-object. That makes the
    // static_cast valid, since the walk stored an object only after cast() confirmed the same
    // type. A name that is not in kWanted, or is asked for with another type than its entry has,
    // gives null and the same warning as a missing control.
    template <typename Control>
    const Control* control(const char* name) const
    {
        for (std::size_t i = 0; i < std::size(kWanted); ++i) {
            if (kWanted[i].type == &Control::staticMetaObject && std::strcmp(kWanted[i].name, name) == 0
                && found_[i] != nullptr)
                return static_cast<const Control*>(found_[i]);
        }
        logWarning("The main window has no control {}; the engine keeps its default for it", name);
        return nullptr;
    }

    void readValue(const char* name, double& field) const
    {
        // On null the field is not touched, so the value the caller put there stays.
        if (const auto* box = control<QDoubleSpinBox>(name))
            field = box->value();
    }

    void readChecked(const char* name, bool& field, bool inverted = false) const
    {
        // With inverted set the comparison flips the state: a checked box gives false, an
        // unchecked one true.
        if (const auto* box = control<QCheckBox>(name))
            field = box->isChecked() != inverted;
    }

private:
    struct Wanted
    {
        const char* name;
        const QMetaObject* type;
    };
    static constexpr const QMetaObject* kSpinBox = &QDoubleSpinBox::staticMetaObject;
    static constexpr const QMetaObject* kCheckBox = &QCheckBox::staticMetaObject;
    // found_ runs parallel to this table: the control for entry i is kept at found_[i]. A control
    // that is read further down needs an entry here with its exact type, or the lookup never finds
    // it.
    static constexpr Wanted kWanted[] = {
        {"noiseSmoothnessDoubleSpinBox", kSpinBox},
        {"underOverThresholdDoubleSpinBox", kSpinBox},
        {"understeerGainDoubleSpinBox", kSpinBox},
        {"understeerConstDoubleSpinBox", kSpinBox},
        {"understeerDecreaseCheckBox", kCheckBox},
        {"understeerEffectWeightDoubleSpinBox", kSpinBox},
        {"understeerTextureCheckBox", kCheckBox},
        {"understeerSmoothOnsetCheckBox", kCheckBox},
        {"oversteerGainDoubleSpinBox", kSpinBox},
        {"oversteerConstDoubleSpinBox", kSpinBox},
        {"oversteerCountersteerAssistCheckBox", kCheckBox},
        {"oversteerEffectWeightDoubleSpinBox", kSpinBox},
        {"oversteerTextureCheckBox", kCheckBox},
        {"oversteerSmoothOnsetCheckBox", kCheckBox},
        {"underOverSpeedRefDoubleSpinBox", kSpinBox},
    };

    void walk(const QObject& parent, std::size_t& missing)
    {
        const QObjectList& children = parent.children();
        for (QObject* child : children) {
            const QString name = child->objectName();
            // An unnamed object skips the table, since no wanted name is empty.
            for (std::size_t i = 0; i < std::size(kWanted) && !name.isEmpty(); ++i) {
                // Only an empty slot is filled, so of several objects with the same name and type
                // the first one met wins. cast() also accepts subclasses and gives null for other
                // types, so a label that happens to bear a wanted name does not take the slot.
                if (found_[i] == nullptr && name == QLatin1String(kWanted[i].name) && kWanted[i].type->cast(child)) {
                    found_[i] = child;
                    --missing;
                }
            }
        }
        for (QObject* child : children) {
            // Tested before each subtree, so once the last control is found every level of the
            // recursion returns without searching further.
            if (missing == 0)
                return;
            walk(*child, missing);
        }
    }

    // All null at first; an entry that is still null after the walk means the control was not
    // found.
    std::array<const QObject*, std::size(kWanted)> found_{};
};

fp::UnderOversteerConfig underOversteerConfigFrom(const StartControls& controls)
{
    fp::UnderOversteerConfig config;
    controls.readValue("underOverThresholdDoubleSpinBox", config.slipReferenceDeg);
    controls.readValue("understeerGainDoubleSpinBox", config.understeerStrength);
    controls.readValue("understeerConstDoubleSpinBox", config.understeerShape);
    controls.readChecked("understeerDecreaseCheckBox", config.understeerLightens);
    config.understeerFeel = static_cast<uint8_t>(fp::CueFeel::Smooth);
    controls.readValue("understeerEffectWeightDoubleSpinBox", config.understeerPulseWeight);
    // Inverted: a checked texture box makes the cue not bipolar. The oversteer texture box below
    // works the same way.
    controls.readChecked("understeerTextureCheckBox", config.understeerBipolar, true);
    controls.readChecked("understeerSmoothOnsetCheckBox", config.understeerSmoothOnset);
    controls.readValue("oversteerGainDoubleSpinBox", config.oversteerStrength);
    controls.readValue("oversteerConstDoubleSpinBox", config.oversteerShape);
    // Inverted, unlike the understeer box above: checking countersteer assist clears
    // oversteerLightens, while checking understeerDecreaseCheckBox sets understeerLightens.
    controls.readChecked("oversteerCountersteerAssistCheckBox", config.oversteerLightens, true);
    config.oversteerFeel = static_cast<uint8_t>(fp::CueFeel::Smooth);
    controls.readValue("oversteerEffectWeightDoubleSpinBox", config.oversteerPulseWeight);
    controls.readChecked("oversteerTextureCheckBox", config.oversteerBipolar, true);
    controls.readChecked("oversteerSmoothOnsetCheckBox", config.oversteerSmoothOnset);
    // The control shows km/h and the field takes m/s, so 72 becomes 20. Reading through readValue
    // and dividing afterwards would also divide the default when the control is missing.
    if (const auto* box = controls.control<QDoubleSpinBox>("underOverSpeedRefDoubleSpinBox"))
        config.speedRampMps = box->value() / kKmhPerMps;
    return config;
}

} // namespace

fp::UnderOversteerConfig underOversteerConfigFromControls(const QWidget& window)
{
    // The temporary lives until the whole expression is done, so the reference stays valid during
    // the call.
    return underOversteerConfigFrom(StartControls(window));
}

void initMathParams(VantorelMainWindow& window, fp::Runtime& runtime)
{
    const StartControls controls(window);
    // Without the control the setter is not called, and the math processor keeps the smoothness it
    // has.
    if (const auto* box = controls.control<QDoubleSpinBox>("noiseSmoothnessDoubleSpinBox"))
        runtime.math().setOefSmoothness(box->value());
    runtime.math().setUnderOversteerConfig(underOversteerConfigFrom(controls));

    // Runs on the device driver's thread. Shut-down stops the workers before the window goes; the
    // relay drops a list that would still arrive after it.
    runtime.device().setDeviceListCallback(
        [relay = window.deviceListRelay()](fp::FfbDeviceList list) { relay->post(std::move(list)); });
    // The cast to uintptr_t gives the handle's number pointer width before it is reinterpreted as
    // the native type.
    runtime.device().setCooperativeWindow(
        reinterpret_cast<platform::NativeWindow>(static_cast<uintptr_t>(window.nativeWindowForWheel())));
}

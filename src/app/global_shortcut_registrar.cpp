/*
 * Creates a hot-key window, registers one key per binding and turns each received id back into its
 * binding's shortcut. An id is the binding's index plus one, a rule that registerAll and onHotKey
 * share. The bindings never change after construction, so an id keeps its meaning for the object's
 * life.
 */
#include "app/global_shortcut_registrar.h"

#include "app/core/logger.h"
#include "platform/desktop/hot_key_window.h"

namespace {

constexpr uint32_t kModifiers = platform::kHotKeyModControl | platform::kHotKeyModAlt | platform::kHotKeyModNoRepeat;

uint32_t virtualKeyOf(int fKey)
{
    // F-key numbers start at 1 and the virtual keys are consecutive: 1 gives kVirtualKeyF1, 5
    // gives kVirtualKeyF1 + 4.
    return platform::kVirtualKeyF1 - 1 + static_cast<uint32_t>(fKey);
}

} // namespace

GlobalShortcutRegistrar::GlobalShortcutRegistrar(std::span<const ShortcutBinding> bindings, QObject* parent)
    : QObject(parent)
    , bindings_(bindings.begin(), bindings.end())
{
    registerAll();
}

GlobalShortcutRegistrar::~GlobalShortcutRegistrar()
{
    if (window_) {
        // Holds only the ids whose registration succeeded, so no key is freed that was not
        // obtained here.
        for (const int id : registeredIds_)
            window_->unregisterHotKey(id);
        // The window's callback captures this, so the window goes while the object's members still
        // exist.
        window_.reset();
    }
}

void GlobalShortcutRegistrar::registerAll()
{
    platform::HotKeyWindowFailure failure;
    window_ = platform::HotKeyWindow::create([this](int id) { onHotKey(id); }, failure);
    // Creation can fail with a reason in words or with only an error code; the words are
    // preferred.
    if (!window_ && !failure.reason.empty())
        logWarning("Global shortcuts are unavailable: {}.", failure.reason);
    else if (!window_)
        logWarning("Global shortcuts are unavailable: window creation failed ({}).", failure.errorCode);

    for (size_t i = 0; i < bindings_.size(); ++i) {
        const int fKey = bindings_[i].fKey;
        // Without a window each key is listed but not logged, as the one warning above covers them
        // all.
        if (!window_) {
            unavailableKeys_.append(fKey);
            continue;
        }
        const int id = static_cast<int>(i) + 1; // a failed entry does not shift later ids
        int error = 0;
        if (window_->registerHotKey(id, kModifiers, virtualKeyOf(fKey), error)) {
            registeredIds_.push_back(id);
        } else {
            logWarning("Global shortcut {} is unavailable: registration failed ({}).", shortcutDisplayText(fKey),
                       error);
            unavailableKeys_.append(fKey);
        }
    }
}

void GlobalShortcutRegistrar::onHotKey(int id)
{
    // Guards the index below: with three bindings only ids 1 to 3 pass, and id 3 gives
    // bindings_[2].
    if (id <= 0 || static_cast<size_t>(id) > bindings_.size())
        return;
    const ShortcutBinding& binding = bindings_[static_cast<size_t>(id) - 1];
    Logger::instance().logFormatted(kLogDebug, QString(), "Global shortcut {} received.",
                                    shortcutDisplayText(binding.fKey));
    emit triggered(binding.shortcut);
}

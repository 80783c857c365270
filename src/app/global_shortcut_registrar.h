#pragma once

// Registers the global shortcuts on a hidden hot-key window and turns each received hot key
// into triggered(). A key another program already holds is logged once and listed in
// unavailableKeys(); the others keep working. Where the desktop offers no hot keys at all (no
// X11 display), every key is unavailable and one warning says why. Nothing is retried. Main
// thread only: hot keys arrive through its event loop, so triggered() is emitted there.

#include "app/core/global_shortcut.h"

#include <QList>
#include <QObject>

#include <memory>
#include <span>
#include <vector>

namespace platform {
class HotKeyWindow;
}

class GlobalShortcutRegistrar : public QObject
{
    Q_OBJECT

public:
    explicit GlobalShortcutRegistrar(std::span<const ShortcutBinding> bindings, QObject* parent = nullptr);
    ~GlobalShortcutRegistrar() override; // frees its keys at once

    // F-key numbers that are not active, in table order (all of them without a window).
    const QList<int>& unavailableKeys() const { return unavailableKeys_; }

signals:
    void triggered(GlobalShortcut shortcut);

private:
    void registerAll();
    void onHotKey(int id);

    std::vector<ShortcutBinding> bindings_;
    std::vector<int> registeredIds_;
    QList<int> unavailableKeys_;
    std::unique_ptr<platform::HotKeyWindow> window_;
};

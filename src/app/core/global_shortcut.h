#pragma once

// The system-wide shortcuts: Ctrl+Alt with an F-key, working while the game has the focus.
// What each one does is the main window's business; this only names them.

#include <QString>

#include <array>
#include <cstdint>

enum class GlobalShortcut : uint8_t
{
    ToggleWindow = 0,
    ToggleWindowMaximized = 1,
    HideAllOverlays = 2,
    ShowAllOverlays = 3,
    ToggleFfbOverlay = 4,
    ToggleSlipOverlay = 5,
    TogglePedalOverlay = 6,
};

struct ShortcutBinding
{
    GlobalShortcut shortcut = GlobalShortcut::ToggleWindow;
    int32_t fKey = 0; // 1 = F1
};

// The program's table, in registration order (hot-key id = position + 1). F1, F4 and F10 to
// F12 are left to other programs.
inline constexpr std::array<ShortcutBinding, 7> kGlobalShortcutTable{{
    {GlobalShortcut::ToggleWindow, 2},
    {GlobalShortcut::ToggleWindowMaximized, 3},
    {GlobalShortcut::HideAllOverlays, 5},
    {GlobalShortcut::ShowAllOverlays, 6},
    {GlobalShortcut::ToggleFfbOverlay, 7},
    {GlobalShortcut::ToggleSlipOverlay, 8},
    {GlobalShortcut::TogglePedalOverlay, 9},
}};

// "Ctrl+Alt+F<n>", for log lines and the conflict notice.
QString shortcutDisplayText(int fKey);

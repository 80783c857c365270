#pragma once

// Light or dark desktop colours, numbered like Qt's own scheme value of later Qt versions
// (this Qt has none). Unknown means: judge by the application palette.

enum class ColorScheme : int
{
    Unknown = 0,
    Light = 1,
    Dark = 2,
};

// Puts the application in the scheme whatever the desktop uses: the palette of the scheme
// replaces the application palette, so every widget (and every view that judges by the palette)
// follows. Light takes the style's standard palette; Unknown leaves the palette alone. GUI thread,
// after the application object exists.
void forceColorScheme(ColorScheme scheme);

#pragma once

// Light or dark desktop colours, numbered like Qt's own scheme value of later Qt versions
// (this Qt has none). Unknown means: judge by the application palette.

enum class ColorScheme : int
{
    Unknown = 0,
    Light = 1,
    Dark = 2,
};

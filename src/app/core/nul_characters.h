#pragma once

// Texts bound for a JSON document or a report may hold U+0000 (a name read from a C string of
// the game, a crash message); many readers cut a string there, so it is replaced by U+FFFD.

#include <QString>

QString replaceNulCharacters(const QString& text);

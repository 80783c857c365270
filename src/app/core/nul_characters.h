#pragma once

// Texts bound for a JSON document or a report may hold U+0000 (a name read from a C string of
// the game, a crash message); many readers cut a string there, so it is replaced by U+FFFD.

#include <QJsonValue>
#include <QString>

#include <functional>

QString replaceNulCharacters(const QString& text);

// A copy with U+0000 replaced in every member name and every string, at any depth. Each string,
// once replaced, goes through stringValue when one is given, which answers what stands in its
// place.
QJsonValue replaceNulCharactersInJson(const QJsonValue& value,
                                      const std::function<QJsonValue(const QString&)>& stringValue = {});

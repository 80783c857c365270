#pragma once

// The settings JSON document: {"payload": {...}, "version": 1}, at most 128 KiB, that carries
// exported groups, profile backups and the installed profiles. The payload nests the store's flat
// keys ("a/b/c") as objects by segment. Documents made elsewhere may carry "hashAlg" and
// "contentHash"; this program never writes them and checks a SHA-256 one on reading
// (SettingsBroker::parseSettingsJson). Stateless; any thread.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

// Neither written nor read above this size, compact or indented.
inline constexpr qsizetype kSettingsJsonMaxBytes = 131072;
// No value lies deeper than this below the payload object (depth 0).
inline constexpr int kSettingsJsonMaxDepth = 32;
inline constexpr int kSettingsJsonVersion = 1;

// Flat key to a rule that may replace the stored value before an export.
using SettingsExportRule = std::function<std::optional<QVariant>(const QVariant&)>;
using SettingsExportRules = QHash<QString, SettingsExportRule>;

// The document bytes, indented when that fits in the size limit and compactOnly is off, else
// compact; empty when the payload is empty, fails the structural check or is too large.
QByteArray writeSettingsJson(const QJsonObject& payload, bool compactOnly);

// Applies the rules, nests the map and writes it; empty on any failure.
QByteArray settingsJsonFromValues(const QVariantMap& values, const SettingsExportRules& rules, bool compactOnly);

// Flat keys to nested objects; nothing when a key is both a value and a group, a value converts
// to JSON null, or the nesting goes too deep.
std::optional<QJsonObject> nestSettingsValues(const QVariantMap& values);

// Nested objects back to flat keys; JSON nulls are left out, arrays stay one list value.
QVariantMap flattenSettingsJson(const QJsonObject& payload);

// Depth limit for every value, and (while checkKeys) member names that are valid key segments.
// Arrays switch the name check off for everything inside them.
bool isValidSettingsJsonValue(const QJsonValue& value, int depth, bool checkKeys);

// The tree the content hash is computed over: objects to maps, arrays to lists, every number to a
// double, null to an empty variant.
QVariant jsonValueToVariant(const QJsonValue& value);

// The bytes the content hash is computed over: that tree as compact JSON, members in ascending
// order of their UTF-16 code units however the document spelled them.
QByteArray canonicalPayloadText(const QJsonObject& payload);

// Takes from budget the bytes that indenting value (at this indentation) adds to its compact
// form; false as soon as the budget goes below zero.
bool fitsIndentedBudget(const QJsonValue& value, int indentation, int64_t& budget);

#pragma once

// Settings key paths: segments joined by "/", with "%" escaped as "%25" and "/" as "%2F" inside a
// segment. QSettings would silently collapse "a//b" or strip a leading "/", so every key the
// program builds goes through these checks. Matching is case-sensitive here unless a function
// says otherwise; the store's keys are case-sensitive too. Pure functions.

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

// Non-empty, no outer white space, not "." or "..", no "/", "\" or control character, and every
// "%" starts "%2F", "%2f" or "%25".
bool isValidKeySegment(const QString& segment);
// One or more valid segments joined by "/": no empty, leading or trailing segment.
bool isValidKeyPath(const QString& path);

// Escapes every "%" and "/", also a "%" that already starts an escape.
QString escapeKeySegment(const QString& segment);
// "%2F" and "%2f" become "/", "%25" becomes "%"; any other "%" stays.
QString unescapeKeySegment(const QString& segment);
// Decodes the recognised escapes, then escapes again: one spelling per segment.
QString normaliseKeySegment(const QString& segment);

QString joinKeyPath(const QStringList& segments);
QString joinKeyPath(std::initializer_list<QString> segments);

// Case-sensitive: the key is the prefix or lies below it; every key is within the empty prefix.
bool isKeyWithin(const QString& key, const QString& prefix);
// Case-insensitive: the key is the prefix or lies below it. The empty prefix holds only the empty
// key and keys that begin with "/".
bool keyUnderPrefix(const QString& key, const QString& prefix);
// Either key lies under the other, ignoring case.
bool keysNest(const QString& a, const QString& b);
bool isKeyWithinAny(const QStringList& prefixes, const QString& key);

// first + "/" + second, neither escaped.
QString joinGroupAndKey(const std::pair<QString, QString>& groupAndKey);

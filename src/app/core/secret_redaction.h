#pragma once

// Removes secrets from texts and JSON before they reach the log view, diagnostics or crash
// records. Two ways at once: the values of sensitive members (found in the text itself when it
// is JSON, and in an optional context) are replaced wherever they occur, also in their escaped
// and encoded forms; and a plain text that still holds a secret-shaped piece is replaced whole.
// Everything comes out as "<redacted>". Pure and reentrant; callable from any thread.

#include <QJsonValue>
#include <QString>

#include <cstddef>

// The text with secrets replaced. A text that needed no change comes back as it was, byte for
// byte. context: further JSON whose sensitive values must not appear in the text (null for none).
QString redactSecrets(const QString& text, const QJsonValue& context);

// The value with sensitive members replaced, canonical payloads left out, and secrets removed
// from every string.
QJsonValue redactSecrets(const QJsonValue& value, const QJsonValue& context);

// True when the UTF-8 bytes hold a secret-shaped piece: a bearer credential, a "\uXXXX" or
// "%XX" escape, a token-like run, an http(s) URL with a fragment, or a sensitive key whose value
// is not "<redacted>". Works in place without allocating, so crash handlers may use it.
bool containsSensitiveText(const char* data, std::size_t size);

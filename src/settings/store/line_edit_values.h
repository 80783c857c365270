#pragma once

// Which line-edit texts may be stored and restored: never a password field's, and only a text the
// edit would hold exactly as given, within its length, input mask and validator. GUI thread only.

#include <QLineEdit>
#include <QObject>
#include <QVariant>

// False for Password and PasswordEchoOnEdit: such a text is never captured or restored.
bool isPersistableEchoMode(const QLineEdit* edit);
// The value is a QString the edit accepts unchanged: no truncation, mask fill-in or validator fix-up.
bool isAcceptableLineEditValue(const QLineEdit* edit, const QVariant& value);
// True for any object that is not a line edit; for a line edit, whether its present text is
// acceptable as it stands.
bool isLineEditValueStorable(const QObject* object);

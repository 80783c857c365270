/*
 * Judges a text by trying it out: it must pass the length limit, the input mask and the validator
 * with no character changed, and the first failed step ends the check.
 */
#include "settings/store/line_edit_values.h"

#include <QValidator>

bool isPersistableEchoMode(const QLineEdit* edit)
{
    const QLineEdit::EchoMode mode = edit->echoMode();
    return mode != QLineEdit::Password && mode != QLineEdit::PasswordEchoOnEdit;
}

bool isAcceptableLineEditValue(const QLineEdit* edit, const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    if (text.size() > edit->maxLength())
        return false;
    if (!edit->inputMask().isEmpty()) {
        // Under a mask, setText() may drop characters that do not fit, so a throwaway edit takes
        // the text and the real one stays untouched.
        QLineEdit scratch;
        scratch.setInputMask(edit->inputMask());
        scratch.setText(text);
        if (scratch.text() != text || !scratch.hasAcceptableInput())
            return false;
    }
    if (const QValidator* validator = edit->validator()) {
        // validate() may rewrite its argument, so it gets a copy that is then compared with the
        // text.
        QString copy = text;
        int position = static_cast<int>(copy.size());
        if (validator->validate(copy, position) != QValidator::Acceptable || copy != text)
            return false;
    }
    return true;
}

bool isLineEditValueStorable(const QObject* object)
{
    const auto* edit = qobject_cast<const QLineEdit*>(object);
    if (edit == nullptr)
        return true;
    return edit->hasAcceptableInput() && isAcceptableLineEditValue(edit, edit->text());
}

#include "app/core/nul_characters.h"

QString replaceNulCharacters(const QString& text)
{
    QString result = text;
    result.replace(QChar(u'\0'), QChar::ReplacementCharacter);
    return result;
}

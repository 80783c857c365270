/*
 * Builds issues and translates their texts; the subject is stored twice, alone and at the end of
 * the message.
 */
#include "presets/preset_issue.h"

#include <QCoreApplication>

namespace vantorel::presets {

PresetIssue makePresetIssue(PresetIssueCode code, const QString& subject, const QString& text)
{
    return PresetIssue{code, subject, text + QLatin1Char('\n') + subject};
}

QString presetText(const char* text)
{
    return QCoreApplication::translate("PresetLibrary", text);
}

} // namespace vantorel::presets

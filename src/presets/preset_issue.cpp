#include "presets/preset_issue.h"

namespace vantorel::presets {

PresetIssue makePresetIssue(PresetIssueCode code, const QString& subject, const QString& text)
{
    return PresetIssue{code, subject, text + QLatin1Char('\n') + subject};
}

} // namespace vantorel::presets

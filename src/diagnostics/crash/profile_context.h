#pragma once

// The profile and device context that a crash record carries. The diagnostics side hands over
// what the user consented to share whenever it changes; crash capture keeps it as finished text
// so that a crash never has to build JSON. Any thread.
//
// Least form of the crash context: it keeps the text and its two flags; writing them into a
// crash record comes with the crash record files.

#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace crash {

// kind 1: the object carries the device snapshot too; any other kind keeps only the profile.
void setProfileContext(int32_t kind, const QJsonObject& context);

struct ProfileContextView
{
    QString text = QStringLiteral("{}");
    bool includeFfb = false;
    bool hasProfile = false;
};
ProfileContextView profileContext();

// Tests only: back to the empty context.
void resetProfileContextForTesting();

} // namespace crash

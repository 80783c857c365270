#pragma once

// Who is running: the application version, a per-installation identifier kept in the user's
// settings, and a device fingerprint derived from that identifier alone (it carries no
// hardware information). Nothing is cached: every call reads the settings afresh. Any thread.

#include <QSettings>
#include <QString>

#include <mutex>

inline constexpr const char* kDefaultApplicationVersion = "0.2.5";
inline constexpr const char* kSettingsOrganization = "Kavro";
inline constexpr const char* kSettingsApplication = "Vantorel";
inline constexpr const char* kInstallationIdGroup = "License";
inline constexpr const char* kInstallationIdKey = "installationId";
// Group and key as one settings path, for messages that name where the identifier lives.
inline constexpr const char* kInstallationIdSettingsPath = "License/installationId";

// The application object's version, or "0.2.5" when none is set (or there is no application).
QString applicationVersion();

// The installation identifier: 36 lower-case characters without braces. Created and stored
// when no valid one exists; empty when the settings cannot be read or written.
QString installationId();

// Lower-case hex SHA-256 of a fixed prefix and the installation identifier; empty when the
// identifier is.
QString deviceFingerprint();

// Serialises creating the identifier with whole-store commits of the settings store.
std::mutex& installationIdentityMutex();

// Test seam: the QSettings format the identity functions open the user's settings with
// (native by default), so a test can register a format whose writes fail.
void setInstallationSettingsFormat(QSettings::Format format);

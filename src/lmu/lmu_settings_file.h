#pragma once

// The game's settings file, UserData/player/Settings.JSON, and its "Plugin Mask" value: read
// whole (at most 4 MiB), the value located in the raw bytes, and new contents in which only the
// value's digits differ, so that nothing else the game wrote is reformatted. Plain functions,
// without state or locks, for any thread; nothing here writes the file or logs.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace lmu::settings {

inline constexpr qsizetype kMaxSettingsBytes = 4194304;
inline constexpr char kSettingsFileInGameFolder[] = "UserData/player/Settings.JSON";

struct SettingsFileRead
{
    QString path;     // final path of the file read; empty when it could not be located
    QByteArray bytes; // empty on failure
    QString error;    // user-facing; empty on success
    QString folder;   // final path of the game folder; empty on failure
};

struct PluginMaskValue
{
    int32_t value = 0;
    QString error;
    bool ok = false;
};

struct PluginMaskLocation
{
    static constexpr int32_t kInvalidJson = 0;
    static constexpr int32_t kNotOneInteger = 1;
    static constexpr int32_t kDuplicateEnclosingKey = 2;

    int32_t status = kInvalidJson;
    qsizetype start = 0; // the value's text, its sign included
    qsizetype end = 0;   // exclusive
    int32_t value = 0;
    bool ok = false;
};

struct FileInspection
{
    std::optional<int32_t> pluginMask; // present when the file holds a valid value, whatever it is
    QString message;                   // with a value: the writability warning or empty; without: why
};

SettingsFileRead readSettingsFile(const QString& gameFolder);
PluginMaskValue parsePluginMask(const SettingsFileRead& read);
PluginMaskLocation locatePluginMask(QByteArrayView bytes);
std::optional<QByteArray> rewritePluginMask(QByteArrayView bytes, int32_t newValue);

// Whether a file or folder counts as read-only: 0 and the answer, or an errno.
using ReadOnlyTest = std::function<int(const QString& path, bool& readOnly)>;

// Empty when the file and its folder may be written, else the reason. readOnly tests each of
// them; tests pass their own, since root may write anything.
QString checkSettingsWritable(const QString& filePath, const ReadOnlyTest& readOnly = {});

FileInspection inspectSettingsFile(const QString& gameFolder);

} // namespace lmu::settings

#pragma once

#include <QString>

// Fixed names of the settings store's layout. Under the broker's base group: "Factory" holds the
// factory layer and "Profiles" one child group per profile. Under a widget's key: one value per
// persisted property, "props/{name}" for other properties and "state" for its saveState() blob.

inline constexpr const char* kProfilesGroupName = "Profiles";
inline constexpr const char* kFactoryGroupName = "Factory";
// The profile key under which a load of the factory layer is reported.
inline constexpr const char* kFactoryProfileKey = "__FACTORY__";
// The profile the program starts with and keeps: the profile editor never offers to delete it,
// whatever the letter case of its name.
inline constexpr const char* kDefaultProfileName = "Default";
inline constexpr const char* kPropsSegment = "props";
// What a property's key starts with below its widget's key.
inline const QString kPropsPrefix = QStringLiteral("props/");
inline constexpr const char* kStateSegment = "state";
// A profile's own record of the simulator it was made for.
inline constexpr const char* kProfileInfoGroupName = "ProfileInfo";
inline constexpr const char* kProfileSimIdKey = "simId";
inline constexpr const char* kProfileSimNameKey = "simName";
// The last segment of the label a settings JSON export writes beside an explicit key.
inline constexpr const char* kExportLabelSegment = "label";

// Dynamic properties a widget may carry to shape its key and take part or not.
inline constexpr const char* kSettingsKeyProperty = "settings.key";
inline constexpr const char* kSettingsRootProperty = "settings.root";
inline constexpr const char* kSettingsHideInPathProperty = "settings.hideInPath";
inline constexpr const char* kSettingsSegmentProperty = "settings.segment";
inline constexpr const char* kSettingsIncludeProperty = "settings.include";
inline constexpr const char* kSettingsExcludeProperty = "settings.exclude";
// Stored "currentData" that a restore found no item for yet, parked on the combo box.
inline constexpr const char* kSettingsPendingCurrentDataProperty = "settings.pendingCurrentData";

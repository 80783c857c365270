/*
 * Converts wheel calibrations to and from flat key-value maps and moves them through the settings
 * broker, one map per wheel, keyed by its instance GUID. Reading is tolerant: an unreadable group
 * is dropped and the others survive. Writing takes two steps: prepareSave or prepareDelete builds
 * a CalibrationWrite that describes the wheel's complete new content, and commit checks it again
 * before importing it. Since the import replaces the wheel's values, prepareSave first copies over
 * the groups that are not being changed.
 */
#include "calibration/calibration_store.h"

#include "settings/store/exact_numbers.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "ui/eq_editor/variant_numbers.h"

#include <QDateTime>
#include <QMetaType>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorel::calibration {
namespace {

// These names are the stored format; renaming one makes values saved under the old name
// unreadable.
const QString kRangeDeg = QStringLiteral("rangeDeg");
const QString kSteeringSign = QStringLiteral("steeringSign");
const QString kCenterSample = QStringLiteral("centerSample");
const QString kPlusSample = QStringLiteral("plusSample");
const QString kMinusSample = QStringLiteral("minusSample");
const QString kAsymmetryWarning = QStringLiteral("asymmetryWarning");
const QString kInvert = QStringLiteral("invert");
const QString kLutFilePath = QStringLiteral("lutFilePath");
const QString kLutEnabled = QStringLiteral("lutEnabled");
const QString kVersion = QStringLiteral("version");
const QString kTimestampUtc = QStringLiteral("timestampUtc");

// parseDeviceCalibration accepts this version only, so raising it without a conversion hides
// existing calibrations.
constexpr int kLayoutVersion = 1;

// Must name the same keys that putGroup writes: prepareSave carries over unchanged groups by this
// list, and a key left out would be lost on the next save.
QStringList groupKeys(CalibrationGroup group)
{
    switch (group) {
    case CalibrationGroup::Range:
        return {kRangeDeg};
    case CalibrationGroup::Geometry:
        return {kSteeringSign, kCenterSample, kPlusSample, kMinusSample, kAsymmetryWarning};
    case CalibrationGroup::Polarity:
        return {kInvert};
    case CalibrationGroup::Lut:
        return {kLutFilePath, kLutEnabled};
    }
    return {};
}

bool isNumber(const QVariant& value)
{
    return metaTypeNumericClass(value.metaType()) != kNumericClassNone;
}

std::optional<int64_t> readInteger(const QVariant& value)
{
    // Text must be a plain decimal integer: "1" reads as 1, but "1.0" does not, although the
    // number 1.0 does.
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qlonglong parsed = value.toString().toLongLong(&ok, 10);
        return ok ? std::optional<int64_t>(parsed) : std::nullopt;
    }
    if (!isNumber(value))
        return std::nullopt;
    // 1.0 reads as 1; 1.5, NaN or a value beyond 64 bits do not read at all.
    const std::optional<QVariant> exact = convertNumericExactly(value, QMetaType::fromType<qlonglong>());
    return exact ? std::optional<int64_t>(exact->toLongLong()) : std::nullopt;
}

std::optional<double> readDouble(const QVariant& value)
{
    double result = 0.0;
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        result = value.toString().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else if (isNumber(value)) {
        result = value.toDouble();
    } else {
        return std::nullopt;
    }
    // Text such as "inf" or "nan" can convert successfully, so finiteness is tested for both kinds
    // of input.
    return std::isfinite(result) ? std::optional<double>(result) : std::nullopt;
}

// Numbers and other spellings are not accepted: 1 or "True" reads as absent, not as true.
std::optional<bool> readBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

// A missing key and a value the reader rejects give the same empty result, so callers handle both
// alike.
template <typename Reader>
auto readKey(const QVariantMap& values, const QString& key, Reader reader) -> decltype(reader(QVariant()))
{
    const auto it = values.constFind(key);
    if (it == values.cend())
        return std::nullopt;
    return reader(*it);
}

// Geometry is read whole or not at all; one missing or unreadable key drops the other four values
// too.
std::optional<SteeringGeometry> readGeometry(const QVariantMap& values)
{
    const std::optional<int64_t> sign = readKey(values, kSteeringSign, readInteger);
    const std::optional<double> center = readKey(values, kCenterSample, readDouble);
    const std::optional<double> plus = readKey(values, kPlusSample, readDouble);
    const std::optional<double> minus = readKey(values, kMinusSample, readDouble);
    const std::optional<bool> asymmetry = readKey(values, kAsymmetryWarning, readBool);
    // The limits are tested before the narrowing cast: 4294967297 would otherwise turn into 1 and
    // pass as a valid sign.
    if (!sign || *sign < std::numeric_limits<int32_t>::min() || *sign > std::numeric_limits<int32_t>::max() || !center
        || !plus || !minus || !asymmetry)
        return std::nullopt;
    const SteeringGeometry geometry{static_cast<int32_t>(*sign), *center, *plus, *minus, *asymmetry};
    return isValidGeometry(geometry) ? std::optional<SteeringGeometry>(geometry) : std::nullopt;
}

std::optional<LutReference> readLut(const QVariantMap& values)
{
    const auto path = values.constFind(kLutFilePath);
    // Requires a real string, so a number or list stored under this key is not converted into a
    // path.
    if (path == values.cend() || path->typeId() != QMetaType::QString)
        return std::nullopt;
    const std::optional<bool> enabled = readKey(values, kLutEnabled, readBool);
    if (!enabled)
        return std::nullopt;
    const QString text = path->toString();
    if (text.contains(QChar(u'\0')))
        return std::nullopt;
    const LutReference lut{text.toUtf8().toStdString(), *enabled};
    return isValidLut(lut) ? std::optional<LutReference>(lut) : std::nullopt;
}

// A present group's values in their stored types.
void putGroup(QVariantMap& values, const DeviceCalibration& calibration, CalibrationGroup group)
{
    switch (group) {
    case CalibrationGroup::Range:
        if (calibration.rangeDeg)
            values.insert(kRangeDeg, *calibration.rangeDeg);
        break;
    case CalibrationGroup::Geometry:
        if (calibration.geometry) {
            values.insert(kSteeringSign, static_cast<int>(calibration.geometry->steeringSign));
            values.insert(kCenterSample, calibration.geometry->centerSample);
            values.insert(kPlusSample, calibration.geometry->plusSample);
            values.insert(kMinusSample, calibration.geometry->minusSample);
            values.insert(kAsymmetryWarning, calibration.geometry->asymmetryWarning);
        }
        break;
    case CalibrationGroup::Polarity:
        // Tests presence, so an inversion of false is written as well.
        if (calibration.invert)
            values.insert(kInvert, *calibration.invert);
        break;
    case CalibrationGroup::Lut:
        if (calibration.lut) {
            values.insert(kLutFilePath, QString::fromStdString(calibration.lut->lutFilePath));
            values.insert(kLutEnabled, calibration.lut->lutEnabled);
        }
        break;
    }
}

// An absent group passes, because naming it in a save without a value means removing it.
bool presentGroupIsValid(const DeviceCalibration& calibration, CalibrationGroup group)
{
    switch (group) {
    case CalibrationGroup::Range:
        return !calibration.rangeDeg || isValidRange(*calibration.rangeDeg);
    case CalibrationGroup::Geometry:
        return !calibration.geometry || isValidGeometry(*calibration.geometry);
    case CalibrationGroup::Polarity:
        return true;
    case CalibrationGroup::Lut:
        return !calibration.lut || isValidLut(*calibration.lut);
    }
    return false;
}

// One key is enough, so a group that arrived incomplete still counts as held and commit can notice
// it.
bool holdsKeyOf(const QVariantMap& values, CalibrationGroup group)
{
    const QStringList keys = groupKeys(group);
    return std::any_of(keys.cbegin(), keys.cend(), [&values](const QString& key) { return values.contains(key); });
}

} // namespace

// Both limits are included, so 90 and 3000 are valid; NaN and infinity are not.
bool isValidRange(double rangeDeg)
{
    return std::isfinite(rangeDeg) && rangeDeg >= 90.0 && rangeDeg <= 3000.0;
}

// The samples are checked one by one against -1..1; their order relative to the centre is not
// tested.
bool isValidGeometry(const SteeringGeometry& geometry)
{
    const auto onAxis = [](double sample) { return std::isfinite(sample) && sample >= -1.0 && sample <= 1.0; };
    return (geometry.steeringSign == -1 || geometry.steeringSign == 1) && onAxis(geometry.centerSample)
        && onAxis(geometry.plusSample) && onAxis(geometry.minusSample);
}

// A NUL inside the path would cut it short wherever it is used as a C string.
bool isValidLut(const LutReference& lut)
{
    return !lut.lutFilePath.empty() && lut.lutFilePath.find('\0') == std::string::npos;
}

QString calibrationGroupName(CalibrationGroup group)
{
    switch (group) {
    case CalibrationGroup::Range:
        return QStringLiteral("Range");
    case CalibrationGroup::Geometry:
        return QStringLiteral("Geometry");
    case CalibrationGroup::Polarity:
        return QStringLiteral("Polarity");
    case CalibrationGroup::Lut:
        return QStringLiteral("LUT");
    }
    return QString();
}

// The path names a group as a unit. The stored values lie directly under the wheel's key, without
// this last segment.
QString calibrationGroupPath(const QString& basePath, CalibrationGroup group)
{
    return basePath + QLatin1Char('/') + calibrationGroupName(group);
}

CalibrationGroups presentGroups(const DeviceCalibration& calibration)
{
    CalibrationGroups groups;
    if (calibration.rangeDeg)
        groups = groups | CalibrationGroup::Range;
    if (calibration.geometry)
        groups = groups | CalibrationGroup::Geometry;
    // Presence counts, not the value: an inversion of false is still a present Polarity group.
    if (calibration.invert)
        groups = groups | CalibrationGroup::Polarity;
    if (calibration.lut)
        groups = groups | CalibrationGroup::Lut;
    return groups;
}

// The key is escaped before the check, since a GUID or other text may contain characters that a
// settings key cannot hold.
std::optional<QString> deviceKeySegment(const std::string& deviceKey)
{
    if (deviceKey.empty())
        return std::nullopt;
    const QString segment = escapeKeySegment(QString::fromUtf8(deviceKey.data(), static_cast<qsizetype>(deviceKey.size())));
    return isValidKeySegment(segment) ? std::optional<QString>(segment) : std::nullopt;
}

// The identity is not part of the map, so the caller fills it in, as load does.
std::optional<DeviceCalibration> parseDeviceCalibration(const QVariantMap& values)
{
    // A missing or unreadable version fails this comparison in the same way as a different number.
    if (readKey(values, kVersion, readInteger) != std::optional<int64_t>(kLayoutVersion))
        return std::nullopt;
    DeviceCalibration calibration;
    // An unreadable timestamp becomes 0 and does not invalidate the calibration.
    calibration.timestampUtc = readKey(values, kTimestampUtc, readInteger).value_or(0);
    const std::optional<double> range = readKey(values, kRangeDeg, readDouble);
    if (range && isValidRange(*range))
        calibration.rangeDeg = range;
    calibration.geometry = readGeometry(values);
    calibration.invert = readKey(values, kInvert, readBool);
    calibration.lut = readLut(values);
    // Nothing usable is reported as no calibration, so a returned one holds at least one group.
    if (presentGroups(calibration).empty())
        return std::nullopt;
    return calibration;
}

QStringList CalibrationWrite::groupPaths() const
{
    QStringList paths;
    const QString base = topGroup + QLatin1Char('/') + deviceKey;
    for (const CalibrationGroup group : kCalibrationGroups) {
        if (groups.contains(group))
            paths.append(calibrationGroupPath(base, group));
    }
    return paths;
}

// The other methods rely on this check: once it returns a key, the broker is known to be present.
std::optional<QString> CalibrationStore::deviceKey(const DeviceIdentity& identity) const
{
    if (broker_ == nullptr || broker_->store() == nullptr || !identity.instanceGuid)
        return std::nullopt;
    return deviceKeySegment(*identity.instanceGuid);
}

QString CalibrationStore::wheelGroup(const QString& key) const
{
    return QLatin1String(kDeviceCalibrationsGroup) + QLatin1Char('/') + key;
}

std::optional<DeviceCalibration> CalibrationStore::load(const DeviceIdentity& identity) const
{
    const std::optional<QString> key = deviceKey(identity);
    if (!key)
        return std::nullopt;
    std::optional<DeviceCalibration> calibration = parseDeviceCalibration(broker_->readGroup(wheelGroup(*key)));
    if (calibration)
        calibration->identity = identity;
    return calibration;
}

// Only the groups named are taken from the calibration. Example: with inversion true stored,
// saving Range at 900 gives rangeDeg 900, invert true, the version and a timestamp. Nothing is
// written until commit.
std::optional<CalibrationWrite> CalibrationStore::prepareSave(const DeviceIdentity& identity,
                                                              const DeviceCalibration& calibration,
                                                              CalibrationGroups groups) const
{
    const std::optional<QString> key = deviceKey(identity);
    if (!key || groups.empty())
        return std::nullopt;
    // Checked before the store is read; one invalid group rejects the whole save, not just its own
    // part.
    for (const CalibrationGroup group : kCalibrationGroups) {
        if (groups.contains(group) && !presentGroupIsValid(calibration, group))
            return std::nullopt;
    }

    const QVariantMap stored = broker_->readGroup(wheelGroup(*key));
    QVariantMap values;
    for (const CalibrationGroup group : kCalibrationGroups) {
        if (groups.contains(group)) {
            putGroup(values, calibration, group);
            continue;
        }
        // Copied raw, without parsing, so an unchanged group keeps its stored values and types
        // exactly.
        for (const QString& name : groupKeys(group)) {
            const auto it = stored.constFind(name);
            if (it != stored.cend())
                values.insert(name, *it);
        }
    }
    // If the last group was removed the map stays empty, without version or timestamp, and the
    // write then equals a deletion.
    if (!values.isEmpty()) {
        values.insert(kVersion, kLayoutVersion);
        // A timestamp of 0 means not set and is replaced by the current time in seconds.
        values.insert(kTimestampUtc, static_cast<qint64>(calibration.timestampUtc != 0
                                                             ? calibration.timestampUtc
                                                             : QDateTime::currentSecsSinceEpoch()));
    }
    return CalibrationWrite{QLatin1String(kDeviceCalibrationsGroup), *key, values, groups};
}

// An empty map with the full group set means deletion. Whether anything is stored for the wheel is
// not looked up here.
std::optional<CalibrationWrite> CalibrationStore::prepareDelete(const DeviceIdentity& identity) const
{
    const std::optional<QString> key = deviceKey(identity);
    if (!key)
        return std::nullopt;
    return CalibrationWrite{QLatin1String(kDeviceCalibrationsGroup), *key, QVariantMap(), CalibrationGroups::all()};
}

bool CalibrationStore::commit(const CalibrationWrite& write) const
{
    // The write comes from the caller, so its target is checked again: only the calibrations group
    // and a well-formed key are accepted.
    if (broker_ == nullptr || write.groups.empty() || write.topGroup != QLatin1String(kDeviceCalibrationsGroup)
        || !isValidKeySegment(write.deviceKey))
        return false;
    if (!write.values.isEmpty()) {
        // Every group the write is about must arrive whole and valid, or not at all.
        const std::optional<DeviceCalibration> parsed = parseDeviceCalibration(write.values);
        if (!parsed)
            return false;
        const CalibrationGroups present = presentGroups(*parsed);
        for (const CalibrationGroup group : kCalibrationGroups) {
            // Compares what was parsed with what was sent. A rangeDeg of 50 leaves its key in the
            // map but no Range after parsing, so the write is refused. A named group with neither
            // keys nor a parsed value passes, as a removal.
            if (write.groups.contains(group) && present.contains(group) != holdsKeyOf(write.values, group))
                return false;
        }
    }
    // An empty map skips the check above and reaches the broker as a replacement by nothing.
    return broker_->importSubtreeValues(write.topGroup, write.deviceKey, write.values, RestoreMode::Replace,
                                        QVariantMap(), {}, SettingsOptions(), WidgetWriteIntent::PlainValues, {});
}

// Empty when the wheel has no usable key; the path is built without looking up whether the group
// is stored.
std::optional<QString> CalibrationStore::groupPath(const DeviceIdentity& identity, CalibrationGroup group) const
{
    const std::optional<QString> key = deviceKey(identity);
    if (!key)
        return std::nullopt;
    return calibrationGroupPath(wheelGroup(*key), group);
}

} // namespace vantorel::calibration

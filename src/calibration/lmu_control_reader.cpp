/*
 * Turns the game's JSON controller file into immutable snapshots of its devices and steering
 * bindings. `readOperation` packs the current snapshot and a path source into a callable; when
 * run, that resolves the path, reads the file within the size limit, parses it and returns a new
 * snapshot. If reading or parsing fails, the snapshot carries over the captured document, provided
 * the path is the same. The callable does not store its result: the owner passes it to
 * `setCurrent`, and only read operations made after that fall back on it.
 */
#include "calibration/lmu_control_reader.h"

#include "app/core/logger.h"
#include "platform/bounded_file_read.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <cmath>

namespace vantorel::calibration {

namespace {

// The position in this list is the index into `axisCentres`, from 0 for X to 7 for S1, so the
// order matters as much as the names. It must grow together with kLmuAxisCount, or the added
// entries would be null pointers.
constexpr std::array<const char*, kLmuAxisCount> kAxisNames = {"X", "Y", "Z", "RX", "RY", "RZ", "S0", "S1"};

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Both bounds are included. A missing key, a number written as a string and a value out of range
// all give nothing rather than a clamped value.
std::optional<double> numberWithin(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < low || number > high)
        return std::nullopt;
    return number;
}

// Each field is optional: one that is missing or of the wrong type keeps its default, and the
// device is still listed.
LmuControlDevice deviceFrom(const QString& name, const QJsonObject& object)
{
    LmuControlDevice device;
    device.name = utf8(name);
    if (const QJsonValue guid = object.value(QLatin1String("product guid")); guid.isString())
        device.productGuid = utf8(guid.toString());
    if (const QJsonValue product = object.value(QLatin1String("product name")); product.isString())
        device.productName = utf8(product.toString());
    // toObject on a missing or non-object value gives an empty object, so the chain needs no
    // checks between its steps and ends in an undefined value.
    const QJsonValue invert =
        object.value(QLatin1String("Force Feedback")).toObject().value(QLatin1String("Invert Force Feedback"));
    if (invert.isBool())
        device.invertForceFeedback = invert.toBool();
    // 540 is kept, while 0 or 5000 counts as no stated rotation.
    device.maxRotationDeg = numberWithin(
        object.value(QLatin1String("options")).toObject().value(QLatin1String("Steering Wheel Maximum Rotation")), 90.0,
        3000.0);
    const QJsonObject axes = object.value(QLatin1String("input axis properties")).toObject();
    for (size_t axis = 0; axis < kLmuAxisCount; ++axis) {
        // The centre is looked up under the positive direction's key, such as "RX+", and kept only
        // from 0 to 1.
        const QJsonValue centre = axes.value(QLatin1String(kAxisNames[axis]) + QLatin1Char('+'))
                                      .toObject()
                                      .value(QLatin1String("center"));
        device.axisCentres[axis] = numberWithin(centre, 0.0, 1.0);
    }
    return device;
}

// A binding needs a device string; without a usable id it is still returned, with its control left
// empty.
std::optional<LmuControlBinding> bindingFrom(const QJsonValue& value)
{
    const QJsonValue device = value.toObject().value(QLatin1String("device"));
    if (!value.isObject() || !device.isString())
        return std::nullopt;
    LmuControlBinding binding;
    binding.device = utf8(device.toString());
    // JSON numbers arrive as doubles, so a fraction such as 2.5 has to be rejected explicitly. The
    // range check comes first and makes the cast to uint8_t lossless.
    if (const std::optional<double> id = numberWithin(value.toObject().value(QLatin1String("id")), 0.0, 15.0);
        id && std::floor(*id) == *id) {
        const auto integral = static_cast<uint8_t>(*id);
        // Ids run in pairs: 6 gives 3 and 0, 7 gives 3 and 1, and the highest, 15, gives 7 and 1.
        binding.control = LmuControlBinding::Control{static_cast<uint8_t>(integral / 2), static_cast<uint8_t>(integral % 2)};
    }
    return binding;
}

// The captured document under the same path, or none.
std::shared_ptr<const LmuControlSnapshot> keepPrevious(const std::shared_ptr<const LmuControlSnapshot>& previous,
                                                       const std::string& path)
{
    auto snapshot = std::make_shared<LmuControlSnapshot>();
    snapshot->path = path;
    // A document from another path is never carried over. The previous status is not asked, so a
    // document that was itself kept can survive several failed reads in a row.
    if (previous && previous->path == path && previous->document) {
        snapshot->document = previous->document;
        snapshot->status = LmuControlSnapshot::PreviousKept;
    }
    return snapshot;
}

// The document, or nothing with why set.
std::optional<LmuControlDocument> parseControlDocument(const QByteArray& bytes, QString& why)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        why = QStringLiteral("invalid JSON at byte %1: %2").arg(error.offset).arg(error.errorString());
        return std::nullopt;
    }
    if (!json.isObject()) {
        why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject top = json.object();
    const QJsonValue devices = top.value(QLatin1String("Devices"));
    const QJsonValue input = top.value(QLatin1String("Input"));
    // Both objects are required, so valid JSON without one of them counts as a failed read and
    // does not replace the earlier document.
    if (!devices.isObject() || !input.isObject()) {
        why = QStringLiteral("no \"Devices\" and \"Input\" objects");
        return std::nullopt;
    }
    LmuControlDocument document;
    const QJsonObject deviceObject = devices.toObject();
    // QJsonObject iterates in key order, so the devices come out sorted by name, not as they stand
    // in the file. Entries that are not objects are skipped.
    for (auto it = deviceObject.constBegin(); it != deviceObject.constEnd(); ++it) {
        if (it.value().isObject())
            document.devices.push_back(deviceFrom(it.key(), it.value().toObject()));
    }
    // A missing or malformed binding leaves its side empty without rejecting the document.
    document.steerRight = bindingFrom(input.toObject().value(QLatin1String("Steer Right")));
    document.steerLeft = bindingFrom(input.toObject().value(QLatin1String("Steer Left")));
    return document;
}

} // namespace

std::optional<LmuControlDocument> parseLmuControlDocument(const QByteArray& bytes)
{
    QString why;
    return parseControlDocument(bytes, why);
}

LmuControlReader::LmuControlReader()
    : current_(std::make_shared<const LmuControlSnapshot>())
{
}

// A null snapshot is ignored, which together with the constructor's empty snapshot keeps
// `current_` non-null at all times.
void LmuControlReader::setCurrent(std::shared_ptr<const LmuControlSnapshot> snapshot)
{
    if (snapshot)
        current_ = std::move(snapshot);
}

LmuControlReader::Read LmuControlReader::readOperation(PathProvider paths) const
{
    // The callable owns its captures and does not hold `this`, so it may outlive the reader, and a
    // later `setCurrent` does not alter the fallback it took.
    return [previous = current_, paths = std::move(paths)]() -> std::shared_ptr<const LmuControlSnapshot> {
        // With no provider or no path the result is an empty snapshot, not the previous document;
        // storing it as current also drops the fallback for later reads.
        const std::optional<QString> path = paths ? paths() : std::nullopt;
        if (!path)
            return std::make_shared<const LmuControlSnapshot>();

        const QFileInfo info(*path);
        const QString folder = info.absolutePath();
        // The folder is resolved rather than the file, so a file that is missing for the moment
        // still gets the same path and `keepPrevious` can match it. canonicalPath is empty when
        // the folder does not exist, and the absolute path then stands in.
        const QString canonicalFolder = QDir(folder).canonicalPath();
        const QString canonical = (canonicalFolder.isEmpty() ? folder : canonicalFolder) + QLatin1Char('/') + info.fileName();
        const std::string canonicalUtf8 = utf8(canonical);

        // Whatever stands at the name, a pipe or a device included, is refused at once: a read
        // that waited for a writer would hold up every later game-file job.
        const platform::BoundedRead read = platform::readRegularFile(canonical, kMaxFileBytes, platform::FileLinks::Follow);
        // A read that never started is reported apart from one that broke off or did not parse;
        // both fall back in the same way.
        if (read.status != platform::BoundedReadStatus::Read && !read.readStarted) {
            Logger::instance().logFormatted(kLogDebug, QString(),
                                            "LMU controls unreadable at '{}' ({}); keeping the previous document",
                                            canonical, read.errorText);
            return keepPrevious(previous, canonicalUtf8);
        }
        QString why = read.errorText;
        std::optional<LmuControlDocument> document;
        if (read.status == platform::BoundedReadStatus::Read)
            document = parseControlDocument(read.bytes, why);
        if (!document) {
            Logger::instance().logFormatted(kLogDebug, QString(),
                                            "LMU controls at '{}' are incomplete ({}); keeping the previous document",
                                            canonical, why);
            return keepPrevious(previous, canonicalUtf8);
        }
        // A new snapshot is filled before it is returned, so holders of the earlier one are
        // unaffected. Its path is what the next failed read is compared with.
        auto snapshot = std::make_shared<LmuControlSnapshot>();
        snapshot->path = canonicalUtf8;
        snapshot->document = std::move(document);
        snapshot->status = LmuControlSnapshot::ReadNow;
        return snapshot;
    };
}

} // namespace vantorel::calibration

/*
 * Turns the raw fields of a telemetry report into a car identity, and derives from that identity
 * the texts, the settings key and the profile name that belong to it. The path starts in
 * identityFromTelemetry, which trims the fields and turns away reports that name no usable car.
 * From there the bytes go two ways: hashing and matching use them undecoded, while logs and
 * profile names use the decoded text. A wrong guess about the encoding can therefore spoil a name
 * but not an assignment lookup. The functions share no state, so they need no order of calls
 * beyond passing results along.
 */
#include "settings/auto_profile_identity.h"

#include "runtime/telemetry/utf8_bytes.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <array>

namespace {

// Windows-1252 for 0x80 to 0x9F; the five bytes it leaves undefined read as U+FFFD.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// A cut sequence is kept apart from an invalid one because decodeTelemetryText may drop the first
// but decodes the whole text differently for the second.
enum class Utf8Check
{
    Valid,
    CutAtEnd, // valid up to a last sequence that the end of the bytes cut off
    Invalid,
};

// Where the cut sequence starts, for CutAtEnd.
Utf8Check checkUtf8(QByteArrayView bytes, qsizetype& cutAt)
{
    // Writes cutAt only when returning CutAtEnd; for the other results the caller's value is left
    // as it was.
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const auto lead = static_cast<uint8_t>(bytes[i]);
        const int length = fp::sequenceLength(lead);
        if (length == 0)
            return Utf8Check::Invalid;
        for (int k = 1; k < length; ++k) {
            // Tested before the byte is read, so the index stays inside the view. With 63 bytes
            // ending in E2 82, the three-byte sequence starts at 61 and lacks its last byte, so
            // cutAt becomes 61.
            if (i + k >= size) {
                cutAt = i;
                return Utf8Check::CutAtEnd;
            }
            const auto next = static_cast<uint8_t>(bytes[i + k]);
            // What may follow directly after the lead depends on the lead itself; later bytes need
            // only be continuation bytes.
            if (k == 1 ? !fp::validSecondByte(lead, next) : !fp::isContinuation(next))
                return Utf8Check::Invalid;
        }
        i += length;
    }
    return Utf8Check::Valid;
}

// Each byte gives exactly one character, so this cannot fail. 0x80 takes entry 0 of the table,
// U+20AC; bytes outside 0x80 to 0x9F keep their value as the code point, so 0xE9 becomes U+00E9.
QString decodeWindows1252(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x80 && value <= 0x9F)
            text.append(QChar(kWindows1252High[value - 0x80]));
        else
            text.append(QChar(static_cast<char16_t>(value)));
    }
    return text;
}

// A fixed width and byte order keep the hashed bytes, and so the stored keys, the same on every
// platform.
void appendLittleEndian64(QByteArray& out, qint64 value)
{
    std::array<uchar, 8> bytes{};
    qToLittleEndian<qint64>(value, bytes.data());
    out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

QByteArray trimmedTelemetryBytes(QByteArrayView field)
{
    const qsizetype nul = field.indexOf('\0');
    return (nul < 0 ? field : field.first(nul)).trimmed().toByteArray();
}

std::optional<AutoProfileCarIdentity> identityFromTelemetry(quint16 simId, QByteArrayView model, QByteArrayView circuit)
{
    // An unknown game could never match its own stored assignment (a stored sim reads as 1 or 2
    // only), so every decision would create another profile: it counts as no game.
    if (simId != kSimIdLmu && simId != kSimIdIRacing)
        return std::nullopt;
    // Tested after trimming, so a model of blanks alone counts as missing. An empty circuit is
    // accepted and gives the identity of a model assignment.
    QByteArray modelBytes = trimmedTelemetryBytes(model);
    if (modelBytes.isEmpty())
        return std::nullopt;
    return AutoProfileCarIdentity{simId, std::move(modelBytes), trimmedTelemetryBytes(circuit)};
}

QString decodeTelemetryText(QByteArrayView bytes, std::optional<qint64> capacity)
{
    if (bytes.isEmpty())
        return {};
    qsizetype cutAt = 0;
    switch (checkUtf8(bytes, cutAt)) {
    case Utf8Check::Valid:
        return QString::fromUtf8(bytes);
    case Utf8Check::CutAtEnd:
        // Only a text that fills the field exactly loses its tail. Ending in E2 82 at 63 bytes, it
        // keeps the first 61; ending the same way at 40 bytes, it is read as Windows-1252
        // throughout.
        if (capacity && bytes.size() == *capacity)
            return QString::fromUtf8(bytes.first(cutAt));
        break;
    case Utf8Check::Invalid:
        break;
    }
    return decodeWindows1252(bytes);
}

AutoProfileIdentityText identityText(const AutoProfileCarIdentity& identity)
{
    return {decodeTelemetryText(identity.model), decodeTelemetryText(identity.circuit, kCircuitTextCapacity),
            simIdName(identity.simId)};
}

QString identitySummary(const AutoProfileCarIdentity& identity)
{
    const AutoProfileIdentityText text = identityText(identity);
    QStringList parts{text.simName, text.model};
    if (!text.circuit.isEmpty())
        parts.append(text.circuit);
    return parts.join(QStringLiteral(" / "));
}

AutoProfileMode autoProfileModeFromVariant(const QVariant& value)
{
    const std::optional<qint64> number = exactIntegerFromVariant(value);
    // The range is checked before the cast, so a stored 4 or -1 gives the default instead of a
    // value outside the enum.
    if (number && *number >= 0 && *number <= 3)
        return static_cast<AutoProfileMode>(*number);
    return kDefaultAutoProfileMode;
}

QString assignmentKey(const AutoProfileCarIdentity& identity)
{
    QByteArray bytes;
    bytes.reserve(2 + 8 + identity.model.size() + 8 + identity.circuit.size());
    std::array<uchar, 2> sim{};
    qToLittleEndian<quint16>(identity.simId, sim.data());
    bytes.append(reinterpret_cast<const char*>(sim.data()), static_cast<qsizetype>(sim.size()));
    // The lengths keep the boundary between the texts in the hash: without them, model "ab" with
    // circuit "c" would share a key with model "a" and circuit "bc". Changing this layout would
    // orphan the assignments already stored.
    appendLittleEndian64(bytes, identity.model.size());
    bytes.append(identity.model);
    appendLittleEndian64(bytes, identity.circuit.size());
    bytes.append(identity.circuit);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString assignmentGroup(const AutoProfileCarIdentity& identity)
{
    return QString(kAutoProfileAssignmentsGroup) + QLatin1Char('/') + assignmentKey(identity);
}

// Checks the stored values themselves rather than relying on the group's name. A missing or
// unreadable sim, or a missing model, is no match.
bool storedAssignmentMatches(const QMap<QString, QVariant>& values, const AutoProfileCarIdentity& identity)
{
    if (identity.model.isEmpty())
        return false;
    const std::optional<SimId> sim = simIdFromVariant(values.value(kAssignmentSimKey));
    if (!sim || *sim != identity.simId)
        return false;
    const auto model = values.constFind(kAssignmentModelKey);
    if (model == values.cend() || model->toByteArray() != identity.model)
        return false;
    const auto track = values.constFind(kAssignmentTrackKey);
    // A model assignment must have no track key at all; a track stored as an empty value does not
    // match.
    if (identity.circuit.isEmpty())
        return track == values.cend();
    return track != values.cend() && track->toByteArray() == identity.circuit;
}

QString sanitizeProfileNamePart(const QString& part)
{
    QString cleaned = part;
    // Runs before the trim, so a control character at the edge survives as "_": a tab before "GT3"
    // gives "_GT3", while a space there is dropped.
    for (QChar& c : cleaned) {
        if (c == QLatin1Char('%') || c == QLatin1Char('/') || c == QLatin1Char('\\')
            || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    cleaned = cleaned.trimmed();
    return cleaned.isEmpty() ? QStringLiteral("_") : cleaned;
}

QString autoProfileBaseName(const AutoProfileIdentityText& text)
{
    QString name = sanitizeProfileNamePart(text.model);
    // Model "GT3/R", circuit "Spa" and sim "LMU" give "GT3_R @ Spa (LMU)". Emptiness is tested
    // before sanitizing, so a circuit of blanks appears as "_".
    if (!text.circuit.isEmpty())
        name += QStringLiteral(" @ ") + sanitizeProfileNamePart(text.circuit);
    return name + QStringLiteral(" (") + sanitizeProfileNamePart(text.simName) + QLatin1Char(')');
}

#pragma once

// A valid EQ preset document of a chosen size, for the preset library's benchmarks.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace benchsupport {

// Three custom bands and a "notes" text that brings the compact JSON to compactSize bytes.
inline QJsonObject eqPresetDocument(const QString& label, qsizetype compactSize)
{
    QJsonObject document{
        {"schema_version", 1},
        {"sim_id", 1},
        {"sim_name", "LMU"},
        {"label", label},
        {"eq",
         QJsonObject{{"bands", 3},
                     {"log_spacing", true},
                     {"cut_max_freq", false},
                     {"topology_mode", "custom"},
                     {"centers_hz", QJsonArray{1.0, 5.0, 20.0}},
                     {"gains_db", QJsonArray{0.0, 2.0, -1.0}},
                     {"band_types", QJsonArray{"split", "peak", "high_shelf"}},
                     {"band_q", QJsonArray{0.707, 1.0, 0.707}}}},
        {"notes", QString()},
    };
    const qsizetype base = QJsonDocument(document).toJson(QJsonDocument::Compact).size();
    document.insert("notes", QString(qMax<qsizetype>(0, compactSize - base), QLatin1Char('n')));
    return document;
}

} // namespace benchsupport

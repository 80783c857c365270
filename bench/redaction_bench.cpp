// Cost of redactSecrets on what the log view feeds it: a plain log line without secrets, a 2 KB
// JSON document with one sensitive member, and a large object of many members, as a hostile or
// careless sender may log.

#include "app/core/secret_redaction.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString plainLine()
{
    QString line = QStringLiteral("Math processor applied 37 parameters at wake 184223: smoothing 12.5 ms, "
                                  "feed-forward 0.35, slew 200 /s, EQ bands 6 of 16, LUT slot 1 active, clip knee "
                                  "0.82, output gain 0.91 on device 3, ramp 50 ms, crossfade 300 ms, hold off");
    line.truncate(200);
    return line;
}

QString jsonDocument(bool withSecret)
{
    QJsonArray laps;
    for (int lap = 0; lap < 24; ++lap) {
        laps.append(QJsonObject{{QStringLiteral("lap"), lap},
                                {QStringLiteral("track"), QStringLiteral("Circuit de la Sarthe")},
                                {QStringLiteral("car"), QStringLiteral("Hypercar 499P")},
                                {QStringLiteral("time"), 203.481 + lap}});
    }
    QJsonObject document{{QStringLiteral("event"), QStringLiteral("session_summary")},
                         {QStringLiteral("session"), QStringLiteral("c2Vzc2lvbi12YWx1ZS00Mg")},
                         {QStringLiteral("laps"), laps}};
    if (withSecret)
        document.insert(QStringLiteral("clientSecret"), QStringLiteral("c2VjcmV0LXZhbHVlLTQy"));
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

void BM_RedactPlainLine(benchmark::State& state)
{
    const QString line = plainLine();
    for (auto _ : state)
        benchmark::DoNotOptimize(redactSecrets(line, QJsonValue()));
    state.counters["chars"] = static_cast<double>(line.size());
}
BENCHMARK(BM_RedactPlainLine);

// Arg 0: nothing to redact, the text comes back as it was. Arg 1: one sensitive member, so the
// document is rebuilt and written out indented.
void BM_RedactJsonDocument(benchmark::State& state)
{
    const QString json = jsonDocument(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(redactSecrets(json, QJsonValue()));
    state.counters["bytes"] = static_cast<double>(json.toUtf8().size());
}
BENCHMARK(BM_RedactJsonDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One object of range(0) distinct members and nothing to redact: should cost about what Qt's
// parse of it costs, growing with the text and not with the square of the member count.
void BM_RedactJsonObjectOfManyMembers(benchmark::State& state)
{
    QString json = QStringLiteral("{");
    for (int64_t member = 0; member < state.range(0); ++member)
        json += QStringLiteral("\"member-%1\":%1,").arg(member);
    json += QStringLiteral("\"end\":0}");
    for (auto _ : state)
        benchmark::DoNotOptimize(redactSecrets(json, QJsonValue()));
    state.counters["bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_RedactJsonObjectOfManyMembers)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// What Qt's JSON alone costs for the same document: parsing it, and writing it out indented.
void BM_QtJsonParseAndIndent(benchmark::State& state)
{
    const QByteArray utf8 = jsonDocument(true).toUtf8();
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(utf8);
        if (state.range(0) != 0)
            benchmark::DoNotOptimize(document.toJson(QJsonDocument::Indented));
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_QtJsonParseAndIndent)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

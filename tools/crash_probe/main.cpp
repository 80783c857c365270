// vantorel-crash-probe: shows what crash capture knows and writes. --modules lists this process's
// module registry as a crash would look addresses up in it: each module's range and build id, the
// program and its libraries (compare with `readelf -n`). --parse FILE reads a fallback crash
// record ("crash_fallback_<report ID>.bin") back into the JSON record the crash-report side makes
// of it, and says why when it refuses one. --store FOLDER opens the crash report store on a crash
// folder as the next start of the program would, refreshes it once (which converts, folds,
// expires and quarantines there and then) and lists each report with its state.

#include "diagnostics/crash/fallback_record.h"
#include "diagnostics/crash/module_registry.h"
#include "diagnostics/crash_report_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QUuid>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <fmt/format.h>

#include <cstdio>

namespace {

constexpr int kExitRecovered = 0;
constexpr int kExitBlank = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInvalid = 3;

int listModules()
{
    crash::ModuleRegistry& registry = crash::moduleRegistry();
    registry.initialize();
    for (uint32_t i = 0; i < registry.count(); ++i) {
        const crash::ModuleEntry& entry = registry.entry(i);
        const crash::ModuleIdentity& module = entry.identity;
        fmt::print("{:<40} base=0x{:x} size={} build={} generation={}{}\n", module.name, module.base,
                   module.imageSize, module.pdbGuid[0] != '\0' ? module.pdbGuid : "-", entry.generation,
                   entry.present.load() ? "" : " (unloaded)");
    }
    fmt::print("{} modules, {} left out of a full registry\n", registry.count(), registry.missedLoads());
    return 0;
}

int parseRecord(const QString& path)
{
    static const QRegularExpression name(QStringLiteral("\\Acrash_fallback_(.*)\\.bin\\z"));
    const QRegularExpressionMatch match = name.match(QFileInfo(path).fileName());
    if (!match.hasMatch()) {
        std::fprintf(stderr, "%s is not named crash_fallback_<report ID>.bin: the name says which report it is.\n",
                     qPrintable(path));
        return kExitUsage;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return kExitUsage;
    }
    // One byte past the limit at most: a larger file is refused without reading it whole.
    const QByteArray bytes = file.read(static_cast<qint64>(crash::kFallbackRecordBytes) + 1);
    const crash::FallbackParseResult result = crash::parseFallbackRecord(bytes, match.captured(1));
    switch (result.status) {
    case crash::FallbackParseStatus::Recovered:
        std::fputs(QJsonDocument(result.record).toJson(QJsonDocument::Indented).constData(), stdout);
        return kExitRecovered;
    case crash::FallbackParseStatus::Blank:
        fmt::print("blank: no crash was recorded in that run\n");
        return kExitBlank;
    case crash::FallbackParseStatus::Invalid:
        break;
    }
    fmt::print("invalid: not a fallback record of report {} that can be read: it names another report, a line is "
               "missing or broken, or the file holds more than {} bytes\n",
               match.captured(1).toStdString(), crash::kFallbackRecordBytes);
    return kExitInvalid;
}

const char* stateName(CrashReportStore::EntryState state)
{
    switch (state) {
    case CrashReportStore::EntryState::Ready:
        return "ready";
    case CrashReportStore::EntryState::Damaged:
        return "damaged";
    case CrashReportStore::EntryState::Held:
        return "held";
    }
    return "?";
}

int showStore(const QString& folder)
{
    // A run ID of no earlier run: every report in the folder is another run's.
    CrashReportStore store(QDir(folder).absolutePath(), QUuid::createUuid().toString(QUuid::WithoutBraces));
    store.refresh(QDateTime::currentDateTimeUtc());
    for (const QString& message : store.takeMessages())
        fmt::print("{}\n", message.toStdString());
    for (const CrashReportStore::Entry& entry : store.entries()) {
        const QJsonObject& record = entry.record;
        QStringList folded;
        for (const QJsonValue& id : record.value(QStringLiteral("pendingFold")).toArray())
            folded.append(id.toString());
        fmt::print("{} {} type={} crashCount={} capturedAt={}{}{}{}\n", entry.id.toStdString(), stateName(entry.state),
                   record.value(QStringLiteral("type")).toString().toStdString(),
                   record.value(QStringLiteral("crashCount")).toInteger(),
                   record.value(QStringLiteral("capturedAt")).toString().toStdString(),
                   record.contains(QStringLiteral("retentionStartedAt"))
                       ? " retentionStartedAt=" + record.value(QStringLiteral("retentionStartedAt")).toString().toStdString()
                       : std::string(),
                   record.contains(QStringLiteral("submittedAt"))
                       ? " submittedAt=" + record.value(QStringLiteral("submittedAt")).toString().toStdString()
                       : std::string(),
                   folded.isEmpty() ? std::string() : " pendingFold=" + folded.join(QLatin1Char(',')).toStdString());
    }
    fmt::print("{} reports{}\n", store.entries().size(),
               store.incomplete() ? ", incomplete: work was left for a later refresh" : "");
    return 0;
}

int failUsage(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "%s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows what Vantorel's crash capture knows and writes.\n"
        "Exit codes: 0 done (a record recovered), 1 a blank record, 2 bad usage, 3 a record refused."));
    parser.addHelpOption();
    const QCommandLineOption modules(QStringLiteral("modules"),
                                     QStringLiteral("List the module registry: each module's range and build id."));
    const QCommandLineOption parse(QStringLiteral("parse"),
                                   QStringLiteral("Read the fallback crash record <file> into its JSON record."),
                                   QStringLiteral("file"));
    const QCommandLineOption storeOption(
        QStringLiteral("store"),
        QStringLiteral("Refresh the crash report store on <folder> once, as a start would (it changes the folder), "
                       "and list its reports."),
        QStringLiteral("folder"));
    parser.addOptions({modules, parse, storeOption});
    if (!parser.parse(app.arguments()))
        return failUsage(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (int(parser.isSet(modules)) + int(parser.isSet(parse)) + int(parser.isSet(storeOption)) != 1
        || !parser.positionalArguments().isEmpty())
        return failUsage(parser, QStringLiteral("Give exactly one of --modules, --parse FILE and --store FOLDER."));
    if (parser.isSet(storeOption))
        return showStore(parser.value(storeOption));
    return parser.isSet(modules) ? listModules() : parseRecord(parser.value(parse));
}

// What a crash costs on the crashing thread and after: a module lookup in a full registry (512
// entries, the address in the last one, and an address in none), formatting a fallback record
// with every optional line at its longest, reading back a 65536-byte fallback file (a record
// followed by its reserved zeros, and a file of text lines throughout), and one write of the
// reserved file with its data sync, against the 2000 ms the crashing thread waits for it.

#include "diagnostics/crash/fallback_file_writer.h"
#include "diagnostics/crash/fallback_record.h"
#include "diagnostics/crash/module_registry.h"
#include "support/percentile.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Measures the stages of a fallback record one by one on the same data. The widest fields and one
// fixed identity go through the record writer, and its output is timed by itself, laid into
// 65536-byte files for the parser, and written to disk by the file writer. The report id in the
// identity is the one the parser is given. The module lookup stands apart, on a registry of
// made-up modules. Each benchmark checks its result and skips with an error, so a failing path
// cannot pass for a fast one.
const QString kReportId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Fills every slot with modules 0x1000000 apart and 0x800000 long, so that no two overlap and a
// gap as long as a module follows each one.
std::unique_ptr<crash::ModuleRegistry> fullRegistry()
{
    auto registry = std::make_unique<crash::ModuleRegistry>();
    for (uint32_t i = 0; i < crash::ModuleRegistry::kCapacity; ++i) {
        crash::ModuleIdentity module;
        module.base = 0x7f0000000000 + 0x1000000ull * i;
        module.imageSize = 0x800000;
        std::snprintf(module.name, sizeof module.name, "libmodule%u.so.1", i);
        // Padded to 32 digits, so each module has its own: entry 255 gives 30 zeros and then FF.
        std::snprintf(module.pdbGuid, sizeof module.pdbGuid, "%032X", i);
        registry->add(module);
    }
    return registry;
}

void BM_LookupModuleInAFullRegistry(benchmark::State& state)
{
    const std::unique_ptr<crash::ModuleRegistry> registry = fullRegistry();
    const bool mapped = state.range(0) != 0;
    // Entry 511 starts at 0x7f01ff000000, and the offset 0x1234 lies well within its size. The
    // address 0x1000 is below every base. The 511 is tied to a capacity of 512: with fewer entries
    // the lookup finds nothing and the benchmark stops with an error, with more it is no longer
    // the last entry.
    const uint64_t address = mapped ? 0x7f0000000000 + 0x1000000ull * 511 + 0x1234 : 0x1000;
    for (auto _ : state) {
        const crash::ModuleLookup lookup = crash::lookupModule(*registry, address);
        if (lookup.mapped != mapped) {
            state.SkipWithError("wrong lookup");
            return;
        }
        benchmark::DoNotOptimize(lookup);
    }
}
BENCHMARK(BM_LookupModuleInAFullRegistry)->ArgName("mapped")->Arg(1)->Arg(0);

// Gives the numbers large values and fills the texts to their limits, so that the record written
// from them is a long one. A field added to the record needs a wide value here too, or the
// measured record is no longer the full one.
crash::FallbackFields fullFields()
{
    crash::FallbackFields fields;
    fields.type = "terminate";
    fields.forceStop = "acknowledged";
    fields.nativeLock = "released";
    fields.capturedAtMs = 1718000000123;
    fields.exceptionCode = 0xE06D7363;
    fields.threadId = 4194303;
    fields.fault.mapped = true;
    // Leaves the last byte alone for the terminator.
    std::memset(fields.fault.name, 'n', sizeof fields.fault.name - 1);
    fields.fault.name[10] = ' '; // escaped
    fields.fault.imageSize = 0xFFFFFFFF;
    std::snprintf(fields.fault.pdbGuid, sizeof fields.fault.pdbGuid, "00112233445566778899AABBCCDDEEFF");
    fields.fault.address = 0x7fffffffffff;
    fields.fault.rva = 0xFFFFFFFF;
    // No terminator is written here: the length set next tells where the name ends.
    std::memset(fields.exception.typeName, 'T', crash::kTypeNameBytes);
    fields.exception.typeNameLength = crash::kTypeNameBytes;
    // Every 32nd character is a line break and the others run through the alphabet: index 30 is e,
    // 31 the break, 32 g. The message thus holds line breaks that must not end its line in the
    // record.
    for (std::size_t i = 0; i < crash::kMessageBytes; ++i)
        fields.exception.message[i] = i % 32 == 31 ? '\n' : static_cast<char>('a' + i % 26);
    fields.exception.messageLength = crash::kMessageBytes;
    fields.exception.hasMessage = true;
    fields.exception.messageTruncated = true;
    for (uint64_t& value : fields.registers)
        value = 0xFFFFFFFFFFFFFFFF;
    return fields;
}

crash::FallbackIdentity identity()
{
    return crash::fallbackIdentityOf(kReportId.toLatin1(), "0.2.5", "89abcdef0123456789abcdef0123456789abcdef");
}

void BM_WriteFallbackRecordOfAFullRecord(benchmark::State& state)
{
    const crash::FallbackFields fields = fullFields();
    const crash::FallbackIdentity writerIdentity = identity();
    // Allocated once before the loop, so only the formatting is timed.
    std::vector<char> buffer(crash::kFallbackRecordBytes);
    std::size_t length = 0;
    for (auto _ : state) {
        length = crash::writeFallbackRecord(writerIdentity, fields, buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    // Zero means that no record was written. The length is that of the last run, which had the
    // same input as the others.
    if (length == 0)
        state.SkipWithError("the record was not written");
    state.counters["bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_WriteFallbackRecordOfAFullRecord);

// Returns the whole reserved size and not just the record's length, so the parser also meets the
// zeros behind it. An empty array stands for a failed write.
QByteArray reservedFileWithRecord()
{
    QByteArray file(crash::kFallbackRecordBytes, '\0');
    const std::size_t length = crash::writeFallbackRecord(identity(), fullFields(), file.data(), file.size());
    return length != 0 ? file : QByteArray();
}

// A whole file of text: the record's lines and then unknown keys up to 65536 bytes, no end line.
QByteArray fileOfTextLines()
{
    QByteArray file = reservedFileWithRecord();
    // Drops the rip line and all that follows, the zeros included, so the added text joins the
    // remaining lines directly.
    file.truncate(file.indexOf("rip="));
    // Each line is a key of its own: the first, note0, takes 47 bytes with its line break. The
    // last one may run past the limit, and the cut below then leaves it incomplete.
    for (int line = 0; file.size() < static_cast<qsizetype>(crash::kFallbackRecordBytes); ++line)
        file += "note" + QByteArray::number(line) + "=" + QByteArray(40, 'x') + "\n";
    file.truncate(crash::kFallbackRecordBytes);
    return file;
}

void BM_ParseFallbackRecordOf65536Bytes(benchmark::State& state)
{
    const QByteArray file = state.range(0) == 0 ? reservedFileWithRecord() : fileOfTextLines();
    for (auto _ : state) {
        const crash::FallbackParseResult result = crash::parseFallbackRecord(file, kReportId);
        // Expected of both inputs, so the file without an end line must be recovered as well.
        if (result.status != crash::FallbackParseStatus::Recovered) {
            state.SkipWithError("the record was not recovered");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ParseFallbackRecordOf65536Bytes)->ArgName("textThroughout")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Each write needs a writer of its own (one write per run), made outside the measured time.
void BM_FallbackFileWriterWrite(benchmark::State& state)
{
    QTemporaryDir folder;
    const crash::FallbackFields fields = fullFields();
    const crash::FallbackIdentity writerIdentity = identity();
    std::vector<int64_t> samples;
    int file = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto writer = std::make_unique<crash::FallbackFileWriter>();
        // The counter gives each run a new file name: record_0.bin, then record_1.bin.
        if (!writer->open(folder.filePath(QStringLiteral("record_%1.bin").arg(file++)), nullptr)) {
            state.SkipWithError("the file could not be reserved");
            return;
        }
        // Formats straight into the writer's own buffer, still outside the measured time.
        const std::size_t length =
            crash::writeFallbackRecord(writerIdentity, fields, writer->buffer(), writer->capacity());
        state.ResumeTiming();
        // Timed a second time by hand because the counters need the single samples, above all the
        // slowest, and the benchmark itself reports an average.
        const auto start = std::chrono::steady_clock::now();
        const bool written = writer->write(length, crash::kFallbackWriteLimitMs);
        samples.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        // Destroyed while the timing is paused, so the clean-up does not count as part of the
        // write.
        writer.reset();
        state.ResumeTiming();
        if (!written) {
            state.SkipWithError("the write failed");
            return;
        }
    }
    const double worstMs = benchsupport::percentile(samples, 1.0) * 1e-6;
    state.counters["p50_ms"] = benchsupport::percentile(samples, 0.5) * 1e-6;
    state.counters["max_ms"] = worstMs;
    // Against a limit of 2000 ms, a slowest write of 50 ms shows as 2.5.
    state.counters["max_of_bound_%"] = 100.0 * worstMs / crash::kFallbackWriteLimitMs;
}
// Real time, since the wait for the disk uses hardly any processor time.
BENCHMARK(BM_FallbackFileWriterWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

} // namespace

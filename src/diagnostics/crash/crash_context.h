#pragma once

// The crash context of the run: its run ID (which is also the ID of its crash report), the
// crash folder and the path of the run's JSON record, made once per process and never changed.
// And the fixed identity block that the fallback record begins with, kept in plain buffers so
// that a crashing thread reads it without a lock.

#include <QByteArrayView>
#include <QString>

namespace crash {

// Makes the context on the first call: a new run ID, and the crash folder, created or tightened to
// this user alone (0700; another user's folder is not used). In Qt's standard-paths test mode the
// folder may come from VANTOREL_CRASH_DIR; otherwise it is the application's "crashes" folder.
// Without a folder it says so on stderr; the run ID exists anyway. Any thread but a crashing one
// (it takes a mutex).
void initializeContext();

// Each makes the context first when needed.
QString runId();          // 36 lower-case characters
QString crashDirectory(); // absolute; empty when crash storage is unavailable
QString jsonRecordPath(); // the folder's "crash_<run ID>.json"; empty likewise

// The lower-case UUID form without braces that every run ID and report ID has.
bool isCrashReportId(const QString& text);

struct FallbackIdentity
{
    char reportId[37] = {};   // the run ID and a zero
    char appVersion[64] = {}; // zero-terminated
    char buildId[64] = {};    // zero-terminated
};

// The buffers filled from the texts, each cut to fit with its zero.
FallbackIdentity fallbackIdentityOf(QByteArrayView runId, QByteArrayView appVersion, QByteArrayView buildId);

// The process-wide identity: written once by the installation before any handler can run, read
// by the fallback record writer.
FallbackIdentity& fallbackIdentity();

// The build identifier: the git commit the build was configured at, 40 lower-case hexadecimal
// digits (all zeros when it was built outside a checkout).
const char* buildIdentifier();

} // namespace crash

// A copy of "the program" for the single-instance tests: it acquires the instance like start-up
// does and reports on stdout, one line per event:
//   primary | handedoff | refused <reason> <path>   the outcome of acquire
//   show                                            showRequested on the primary
//   log <level> <message>                           every Logger line
// A primary serves until its stdin closes. With --raw it skips acquire and speaks the wire
// format by hand (steps below), printing "reply <byte>" or "closed", then "after <ms>" since it
// began to connect.
//
// Usage: vantorel_single_instance_peer <lock folder> [--deadline-ms N] [--busy] [--quit-first]
//        vantorel_single_instance_peer <lock folder> --raw <step>...
//   steps: bytes:<hex>  text:<utf8>  frame:<json, length-prefixed>  padded:<body size>  sleep:<ms>

#include "../probe_output.h"
#include "app/bootstrap_aware_application.h"
#include "app/core/logger.h"
#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

using vantorel::utils::BootstrapAwareApplication;
using vantorel::utils::SingleInstance;

namespace {

using testsupport::say;
using testsupport::sayLogs;

QByteArray framed(const QByteArray& body)
{
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
    return frame + body;
}

// A valid message of exactly size body bytes, filled up with a member the receiver ignores.
QByteArray paddedMessage(int size)
{
    const QByteArray head = R"({"pad":")";
    const QByteArray tail =
        R"(","session":)" + QByteArray::number(SingleInstance::currentSessionId()) + R"(,"version":1})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

int runRaw(const QString& channel, const QStringList& steps)
{
    // Counted from before the connection, which the primary's frame time-out counts from: a
    // stall here only lengthens what is reported.
    QElapsedTimer sinceConnecting;
    sinceConnecting.start();
    QLocalSocket socket;
    socket.connectToServer(channel);
    if (!socket.waitForConnected(5000)) {
        say(QStringLiteral("no-connection"));
        return 3;
    }
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1String("bytes:"))) {
            socket.write(QByteArray::fromHex(step.mid(6).toLatin1()));
        } else if (step.startsWith(QLatin1String("text:"))) {
            socket.write(step.mid(5).toUtf8());
        } else if (step.startsWith(QLatin1String("frame:"))) {
            socket.write(framed(step.mid(6).toUtf8()));
        } else if (step.startsWith(QLatin1String("padded:"))) {
            socket.write(framed(paddedMessage(step.mid(7).toInt())));
        } else if (step.startsWith(QLatin1String("sleep:"))) {
            socket.flush();
            QThread::msleep(step.mid(6).toULong());
        }
        socket.waitForBytesWritten(1000);
    }
    const QDeadlineTimer patience(20000);
    while (socket.bytesAvailable() == 0 && socket.state() == QLocalSocket::ConnectedState && !patience.hasExpired())
        socket.waitForReadyRead(static_cast<int>(patience.remainingTime()));
    char reply = 0;
    say(socket.getChar(&reply) ? QStringLiteral("reply %1").arg(QLatin1Char(reply)) : QStringLiteral("closed"));
    say(QStringLiteral("after %1").arg(sinceConnecting.elapsed()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    BootstrapAwareApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 64;
    SingleInstance instance(args.takeFirst());

    const qsizetype raw = args.indexOf(QStringLiteral("--raw"));
    if (raw >= 0)
        return runRaw(instance.channelPath(), args.mid(raw + 1));

    const qsizetype deadline = args.indexOf(QStringLiteral("--deadline-ms"));
    if (deadline >= 0 && deadline + 1 < args.size())
        instance.setHandoffDeadlineMs(args.at(deadline + 1).toInt());
    if (args.contains(QStringLiteral("--busy")))
        instance.setBusyPredicate([] { return true; });

    const SingleInstance::AcquireResult result = instance.acquire();
    sayLogs();
    switch (result.outcome) {
    case SingleInstance::Outcome::HandedOff:
        say(QStringLiteral("handedoff"));
        return 0;
    case SingleInstance::Outcome::Refused:
        say(QStringLiteral("refused %1 %2").arg(static_cast<int>(result.reason)).arg(result.path));
        return 1;
    case SingleInstance::Outcome::Primary:
        say(QStringLiteral("primary"));
        break;
    }

    QObject::connect(&instance, &SingleInstance::showRequested, [] { say(QStringLiteral("show")); });
    QTimer logs;
    QObject::connect(&logs, &QTimer::timeout, sayLogs);
    logs.start(10);

    QFile input;
    input.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered);
    QSocketNotifier notifier(0, QSocketNotifier::Read);
    QEventLoop serving;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        if (input.read(256).isEmpty())
            serving.quit();
    });

    if (args.contains(QStringLiteral("--quit-first"))) {
        // Let the application's own loop end (aboutToQuit), then go on serving, as shut-down
        // code that still processes events would.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
        say(QStringLiteral("quit"));
    }
    serving.exec();
    sayLogs();
    return 0;
}

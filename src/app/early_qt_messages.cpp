/*
 * Buffers Qt's messages behind a temporary handler and replays them through the handler installed
 * afterwards. The constructor starts the holding, and either handOver or the destructor ends it.
 * The state is at file scope because a Qt message handler is a plain function without a user
 * pointer. gMutex guards the flag and the buffer, since Qt may call the handler from any thread.
 */
#include "app/early_qt_messages.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Owns copies of the context's strings, because the pointers in a QMessageLogContext need not
// outlive the handler call.
struct HeldMessage
{
    QtMsgType type = QtDebugMsg;
    QByteArray file;
    QByteArray function;
    QByteArray category;
    int line = 0;
    QString text;
};

std::mutex gMutex;
bool gHolding = false;
std::vector<HeldMessage> gHeld;
QtMessageHandler gPrevious = nullptr; // null: Qt's own

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        // The lock covers only the buffering: a previous handler that logs again would otherwise
        // block on this non-recursive mutex.
        const std::lock_guard lock(gMutex);
        if (gHolding && type != QtFatalMsg) {
            gHeld.push_back({type, QByteArray(context.file), QByteArray(context.function),
                             QByteArray(context.category), context.line, text});
            return;
        }
    }
    if (gPrevious != nullptr) {
        gPrevious(type, context, text);
    } else {
        // What Qt's own handler prints; Qt ends the process after a fatal message.
        std::fputs(qPrintable(qFormatLogMessage(type, context, text) + QLatin1Char('\n')), stderr);
        std::fflush(stderr);
    }
}

// Ends the holding and passes what was held to the handler installed now.
void passHeld()
{
    std::vector<HeldMessage> held;
    {
        const std::lock_guard lock(gMutex);
        gHolding = false;
        // Moved out so that the replay below runs without the lock.
        held = std::exchange(gHeld, {});
    }
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.file.constData(), message.line, message.function.constData(),
                                         message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

} // namespace

EarlyQtMessages::EarlyQtMessages()
{
    {
        const std::lock_guard lock(gMutex);
        // Set before the handler is installed, so that the first message to reach holdMessage is
        // already held.
        gHolding = true;
    }
    gPrevious = qInstallMessageHandler(&holdMessage);
}

EarlyQtMessages::~EarlyQtMessages()
{
    {
        const std::lock_guard lock(gMutex);
        if (!gHolding)
            return; // handed over: the Logger stays Qt's handler
    }
    qInstallMessageHandler(gPrevious);
    passHeld();
}

void EarlyQtMessages::handOver(QtMessageHandler handler)
{
    // Must come before the replay, because qt_message_output passes each message to the handler
    // installed at that moment.
    qInstallMessageHandler(handler);
    passHeld();
}

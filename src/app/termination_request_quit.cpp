#include "app/termination_request_quit.h"

#include "app/core/logger.h"
#include "platform/termination_signal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>

std::unique_ptr<QSocketNotifier> quitOnTerminationRequest(QObject* context)
{
    const int descriptor = platform::terminationRequestDescriptor();
    if (descriptor < 0) {
        logWarning("Cannot watch the system's requests to end Vantorel (errno {}); they end it at once", errno);
        return nullptr;
    }
    auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, context, [] {
        const int signal = platform::takeTerminationRequest();
        if (signal == 0)
            return;
        logInfo("Closing: the system asked Vantorel to end (signal {})", signal);
        QCoreApplication::quit();
    });
    return notifier;
}

/*
 * Connects the platform's termination descriptor to the application's quit through a watcher that
 * the caller must keep alive.
 */
#include "app/termination_request_quit.h"

#include "app/core/descriptor_watch.h"
#include "app/core/logger.h"
#include "platform/termination_signal.h"

#include <QCoreApplication>

#include <cerrno>

std::unique_ptr<DescriptorWatch> quitOnTerminationRequest(QObject* context)
{
    const int descriptor = platform::terminationRequestDescriptor();
    // Watched off the GUI thread, whose event loop wakes a thousand times a second.
    auto notifier = descriptor >= 0 ? std::make_unique<DescriptorWatch>(descriptor) : nullptr;
    // Covers both failures, no descriptor at all and a watcher that could not start.
    if (!notifier || !notifier->isWatching()) {
        logWarning("Cannot watch the system's requests to end Vantorel (errno {}); they end it at once", errno);
        return nullptr;
    }
    QObject::connect(notifier.get(), &DescriptorWatch::activated, context, [] {
        const int signal = platform::takeTerminationRequest();
        // A wake-up that finds no pending signal does nothing, so only a real request quits.
        if (signal == 0)
            return;
        logInfo("Closing: the system asked Vantorel to end (signal {})", signal);
        QCoreApplication::quit();
    });
    return notifier;
}

#pragma once

// Qt's messages from before the Logger takes over: constructing the application object may
// already warn about the environment (a missing XDG_RUNTIME_DIR, for one). They are held and
// handed to the Logger once it is installed, so they reach the log view like every later message
// instead of the terminal. Messages still held when the object ends (start-up stopped before the
// Logger, as after a command-line error) go to the handler that was there before, so none is
// lost. A fatal message is never held: the process ends with it.

#include <QtGlobal>

class EarlyQtMessages
{
public:
    EarlyQtMessages(); // from here on Qt's messages are held
    ~EarlyQtMessages();
    EarlyQtMessages(const EarlyQtMessages&) = delete;
    EarlyQtMessages& operator=(const EarlyQtMessages&) = delete;

    // Installs handler as Qt's message handler and passes it every held message, in order.
    void handOver(QtMessageHandler handler);
};

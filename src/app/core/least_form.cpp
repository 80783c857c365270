/*
 * Sends one Debug entry with an empty category to the shared logger.
 */
#include "app/core/least_form.h"

#include "app/core/logger.h"

void logNotAvailable(std::string_view operation)
{
    Logger::instance().logFormatted(kLogDebug, QString(), "{} is not available in this version", operation);
}

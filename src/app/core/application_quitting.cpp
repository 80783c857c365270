#include "app/core/application_quitting.h"

#include <QCoreApplication>
#include <QVariant>

namespace vantorel::utils {

bool applicationIsQuitting()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && application->property("quitting").toBool();
}

} // namespace vantorel::utils

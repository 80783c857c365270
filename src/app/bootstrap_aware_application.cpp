#include "app/bootstrap_aware_application.h"

#include "app/core/application_identity.h"
#include "app/core/application_quitting.h"

#include <QEvent>
#include <QIcon>

namespace vantorel::utils {

BootstrapAwareApplication::BootstrapAwareApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationVersion(QString::fromLatin1(kDefaultApplicationVersion));
    setWindowIcon(QIcon(QStringLiteral(":/images/Vantorel_logo_split.png")));
    quitting_ = false;
    setApplicationQuittingProbe(&BootstrapAwareApplication::isQuitting);
}

BootstrapAwareApplication::~BootstrapAwareApplication()
{
    setApplicationQuittingProbe(nullptr);
}

bool BootstrapAwareApplication::isQuitting()
{
    const auto* app = qobject_cast<const BootstrapAwareApplication*>(QCoreApplication::instance());
    return app && app->quitting_;
}

bool BootstrapAwareApplication::event(QEvent* event)
{
    if (event->type() != QEvent::Quit)
        return QApplication::event(event);

    // Nested quits leave the flag as the outer one set it, also when the base call throws.
    struct Restore
    {
        bool& flag;
        bool saved;
        ~Restore() { flag = saved; }
    } restore{quitting_, quitting_};
    quitting_ = true;
    return QApplication::event(event);
}

} // namespace vantorel::utils

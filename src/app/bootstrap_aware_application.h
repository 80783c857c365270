#pragma once

// The application object. It sets the version and window icon and knows whether a quit is
// being processed right now, so close handlers can tell a real quit from a user closing a
// window, and the single-instance server can refuse hand-offs while the program quits.

#include <QApplication>

namespace vantorel::utils {

class BootstrapAwareApplication : public QApplication
{
    Q_OBJECT

public:
    BootstrapAwareApplication(int& argc, char** argv);
    ~BootstrapAwareApplication() override;

    // True while the application object is a BootstrapAwareApplication handling a Quit event.
    static bool isQuitting();

protected:
    bool event(QEvent* event) override;

private:
    bool quitting_ = false;
};

} // namespace vantorel::utils

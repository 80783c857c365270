#pragma once

// The application object. It sets the version and window icon and knows whether a quit is
// being processed right now, so close handlers can tell a real quit from a user closing a
// window, and the single-instance server can refuse hand-offs while the program quits.

#include <QApplication>

namespace vantorel::utils {

class BootstrapAwareApplication : public QApplication
{
    Q_OBJECT
    // Read by the libraries below start-up through applicationIsQuitting (app/core).
    Q_PROPERTY(bool quitting READ quitting)

public:
    BootstrapAwareApplication(int& argc, char** argv);
    ~BootstrapAwareApplication() override;

    // True while the application object is a BootstrapAwareApplication handling a Quit event.
    static bool isQuitting();
    bool quitting() const { return quitting_; }

protected:
    bool event(QEvent* event) override;

private:
    bool quitting_ = false;
};

} // namespace vantorel::utils

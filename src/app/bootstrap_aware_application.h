#pragma once

// The application object. It sets the version and window icon and knows whether a quit is
// being processed right now, so close handlers can tell a real quit from a user closing a
// window, and the single-instance server can refuse hand-offs while the program quits.

#include <QApplication>

#include <memory>

namespace vantorel::utils {

class ApplicationFontList;
class ApplicationIconPicture;

class BootstrapAwareApplication : public QApplication
{
    Q_OBJECT

public:
    BootstrapAwareApplication(int& argc, char** argv);
    ~BootstrapAwareApplication() override;

    // True while the application object is a BootstrapAwareApplication handling a Quit event.
    static bool isQuitting();

    // Has the window icon's picture read and Qt's font list filled on helper threads from now on;
    // without this call each is done where it is first needed. Not before the process may end by
    // exit(), as help does. Calls after the first change nothing.
    void readAhead();

protected:
    bool event(QEvent* event) override;

private:
    std::shared_ptr<ApplicationIconPicture> iconPicture_;
    std::unique_ptr<ApplicationFontList> fontList_;
    bool quitting_ = false;
};

} // namespace vantorel::utils

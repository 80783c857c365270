#pragma once

// Setup's request that this running copy close itself (setup was started by hand while the
// program runs). Setup sets a named event; the program watches it from a thread of its own and
// emits closeRequested() on the GUI thread each time it is set. When the event cannot be made (a
// second copy already owns the name, or the platform refuses), the object stays unarmed for its
// whole life and setup falls back to asking the user to quit. GUI thread only.

#include <QObject>
#include <QString>

#include <memory>

class DescriptorWatch;

namespace platform {
class PrivateNamedEvent;
}

namespace vantorel::updates {

class SetupCloseRequest : public QObject
{
    Q_OBJECT

public:
    explicit SetupCloseRequest(const QString& eventName, QObject* parent = nullptr);
    ~SetupCloseRequest() override; // stops watching and frees the name

    bool isArmed() const { return notifier_ != nullptr; }

signals:
    void closeRequested();

private:
    void onEventReadable();

    std::unique_ptr<platform::PrivateNamedEvent> event_;
    DescriptorWatch* notifier_ = nullptr;
};

} // namespace vantorel::updates

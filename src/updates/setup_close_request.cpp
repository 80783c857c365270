#include "updates/setup_close_request.h"

#include "app/core/descriptor_watch.h"
#include "platform/private_named_event.h"

namespace vantorel::updates {

SetupCloseRequest::SetupCloseRequest(const QString& eventName, QObject* parent)
    : QObject(parent)
    , event_(std::make_unique<platform::PrivateNamedEvent>())
{
    // Only a new event is ours: an existing one belongs to another copy of the program.
    if (event_->create(eventName.toStdString()) != 0)
        return;
    // Off the GUI thread's event loop, which would poll it at each of its thousand wake-ups a second.
    auto* watch = new DescriptorWatch(event_->descriptor(), this);
    if (!watch->isWatching()) {
        delete watch;
        event_->close();
        return;
    }
    notifier_ = watch;
    connect(notifier_, &DescriptorWatch::activated, this, &SetupCloseRequest::onEventReadable);
}

SetupCloseRequest::~SetupCloseRequest()
{
    delete notifier_;
    notifier_ = nullptr;
    event_->close();
}

void SetupCloseRequest::onEventReadable()
{
    if (event_->takeSets())
        emit closeRequested();
}

} // namespace vantorel::updates

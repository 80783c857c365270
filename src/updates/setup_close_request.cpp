#include "updates/setup_close_request.h"

#include "platform/private_named_event.h"

#include <QSocketNotifier>

namespace vantorel::updates {

SetupCloseRequest::SetupCloseRequest(const QString& eventName, QObject* parent)
    : QObject(parent)
    , event_(std::make_unique<platform::PrivateNamedEvent>())
{
    // Only a new event is ours: an existing one belongs to another copy of the program.
    if (event_->create(eventName.toStdString()) != 0)
        return;
    notifier_ = new QSocketNotifier(event_->descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SetupCloseRequest::onEventReadable);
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

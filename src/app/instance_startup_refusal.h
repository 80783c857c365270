#pragma once

// What a later launch tells the user when the running copy refused the hand-off (or no lock
// could be had), so that the user knows why nothing came to the front.

#include "app/message_box_presenter.h"
#include "app/single_instance.h"

#include <QString>

// The sentence for the result's refusal reason.
QString instanceStartupRefusalText(const vantorel::utils::SingleInstance::AcquireResult& result);

// Logs "Startup refused: <text>" as a Warning and shows a warning box "Vantorel" with the text
// (selectable, one Ok button, no parent) through present.
void showInstanceStartupRefusal(const vantorel::utils::SingleInstance::AcquireResult& result,
                                const MessageBoxPresenter& present = execMessageBox);

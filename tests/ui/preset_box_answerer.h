#pragma once

// Answers the preset panels' modal boxes and name dialog as a person would, after first running
// what changes the world meanwhile (a file, the profile, the library lock), and records what was
// asked.

#include "support/modal_handler.h"

#include <QAbstractButton>
#include <QInputDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

struct PresetBoxAnswerer
{
    // Every modal box gets the button whose text is label ("" closes it with Escape), after first
    // running before; the name dialog gets the next typed name, or is cancelled.
    void answer(QString label, std::function<void()> before = {}, QStringList names = {})
    {
        handler = std::make_unique<testsupport::ModalHandler>([this, label, before, names](QWidget* widget) mutable {
            ++asked;
            if (before)
                std::exchange(before, {})();
            if (auto* dialog = qobject_cast<QInputDialog*>(widget)) {
                dialogLabels.append(dialog->labelText());
                dialogStarts.append(dialog->textValue());
                if (names.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->setTextValue(names.takeFirst());
                    dialog->accept();
                }
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr)
                return;
            questions.append(box->text());
            for (QAbstractButton* button : box->buttons()) {
                if (!label.isEmpty() && button->text() == label) {
                    button->click();
                    return;
                }
            }
            box->reject();
        });
    }

    std::unique_ptr<testsupport::ModalHandler> handler;
    int asked = 0;
    QStringList questions;
    QStringList dialogLabels;
    QStringList dialogStarts;
};

#pragma once

// The demo's stand-in for the profile editor's value column: it stages a pending (unapplied) edit
// of one key of the active profile in the editor's model and lists the edits still pending, or
// applies a value at once (the settings controller puts it into its control, checks it and saves
// the profile). A change of the control that owns a pending key saves the control and drops the
// edit it supersedes.

#include "ui/settings_editor/settings_editor_widget.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

class DemoEditorRow : public QWidget
{
    Q_OBJECT

public:
    DemoEditorRow(SettingsEditorWidget& editor, std::vector<QWidget*> widgets, QWidget* parent = nullptr);

    // key is relative to the profile group ("Demo/numbers/forceGain/value"); the text is converted
    // as the store would read it. False, with a sentence in status(), when it does not fit.
    bool stage(const QString& key, const QString& text);
    // Commits the value to the profile shown, as the editor's Apply does; true when written.
    bool apply(const QString& key, const QString& text);
    // "key = value" of each pending edit, or a sentence saying there is none.
    QString pendingText() const;
    QString status() const;

private:
    void refresh();
    // The value converted for its control, or nothing with a sentence in status().
    std::optional<QVariant> valueFor(const QString& key, const QString& text);

    SettingsEditorWidget& editor_;
    std::vector<QWidget*> widgets_;
    QComboBox* key_;
    QLineEdit* value_;
    QLabel* pending_;
    QLabel* status_;
};

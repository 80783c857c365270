#pragma once

// Binds the panels' widgets to the settings store and runs the profile lifecycle. GUI thread
// only.
//
// Least form: only what the main window calls at its construction. It binds nothing, so it has
// no profile to activate and no control to watch; the settings controller work completes this
// class in place.

#include <QObject>
#include <QString>

class SettingsController : public QObject
{
    Q_OBJECT

public:
    explicit SettingsController(QObject* parent = nullptr);

    // Connects the value-change signals of every bound widget to the edit tracking; called last
    // by the main window, after all initial values are set.
    void watchBoundControls();

signals:
    // After any profile became the active one.
    void profileActivated(const QString& key);
};

#pragma once

// Owns the main window's game FFB rate selector: shows the rate the game is configured for and
// the rate it actually sends, and runs a user's rate change. Lives on the user-interface thread.
//
// Least form: only the type the main window holds and deletes first when it goes; the game
// installation work builds the controller, and the window's game-folder controls create it.

#include <QObject>

class LmuInputRateController : public QObject
{
    Q_OBJECT

public:
    explicit LmuInputRateController(QObject* parent = nullptr);
};

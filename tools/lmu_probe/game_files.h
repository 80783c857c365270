#pragma once

// The probe's game-files mode: Steam's libraries, the folder Steam launches the game from, the
// configured FFB rate and, when asked, a rate change that waits for the game to close.

// Runs the mode with the arguments after "--game-files"; the process's exit status.
int runGameFilesMode(int argc, char** argv);

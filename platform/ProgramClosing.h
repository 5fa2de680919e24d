#pragma once

namespace kelvane::platform {

/// Whether the program has begun to close: its main window is going away (its close button,
/// "Exit", a termination signal, a quit, the session ending) and only waits for whatever runs
/// to unwind. From then on a question has no answer and nothing new may start; every loop
/// that would ask again ends.
bool ProgramClosing();

/// Set by the main window when its close goes ahead; a new main window starts with it clear.
void SetProgramClosing(bool closing);

} // namespace kelvane::platform

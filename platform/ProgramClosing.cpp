#include "ProgramClosing.h"

namespace kelvane::platform {

namespace {
// Everything that reads it runs on the GUI thread.
bool Closing = false;
} // namespace

bool ProgramClosing()
{
    return Closing;
}

void SetProgramClosing(bool closing)
{
    Closing = closing;
}

} // namespace kelvane::platform

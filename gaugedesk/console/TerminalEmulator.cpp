#include "TerminalEmulator.h"

#include "Console.h"

namespace Console
{
TerminalEmulator::TerminalEmulator(Console *console) : QObject(console), console_(console) {}
} // namespace Console

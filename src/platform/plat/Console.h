// The process console that error notices are written to. On Linux the console is standard error:
// "creating" it the first time writes its title line, and a Ctrl-C detaches it so that the next
// notice opens it again. Tests install a sink to read what was written.
#pragma once

#include <string_view>

namespace plat {

enum class ConsoleEvent { CtrlC, CtrlBreak, Close, Logoff, Shutdown };
// Returns true when the handler dealt with the event.
using ConsoleHandler = bool (*)(ConsoleEvent event);

// Opens a console for the process; false when it already has one.
bool consoleCreate();
void consoleSetTitle(std::string_view title);
void consoleWrite(std::string_view text);
void consoleSetHandler(ConsoleHandler handler);
// Closes the console (what a handled Ctrl-C does).
void consoleDetach();
// Hands an event to the installed handler, as the system does on a key press in the console window;
// true when the handler took it.
bool consoleDeliver(ConsoleEvent event);

using ConsoleSink = void (*)(std::string_view text);
void setConsoleSink(ConsoleSink sink); // nullptr writes to standard error again

} // namespace plat

// What the program's standard streams are connected to: a terminal, or a
// pipe, file or device.
#pragma once

namespace quorrin::platform {

enum class StandardStream { In, Out, Err };

// Whether `s` is a terminal.
bool IsTerminal(StandardStream s);

// The width in columns of the terminal `s` is connected to; 0 when it is
// no terminal or the width is unknown.
int TerminalColumns(StandardStream s);

}  // namespace quorrin::platform

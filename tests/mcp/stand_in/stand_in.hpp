// The few system services the stand-in MCP server needs, one file per
// system (stand_in_<system>.cpp).
#pragma once

#include <string>

namespace quorrin::mcp_stand_in {

// This process's id, as the tests look for it.
int OwnPid();
// Standard input and output carry bytes as they are (no newline
// translation), so frames read and written are exactly the protocol's.
void BinaryStdio();
// Starts a helper process that holds this process's standard output open
// and sleeps; its id, or -1.
int StartOutputHolder();
// Sleeps for good (a helper started by StartOutputHolder).
[[noreturn]] void SleepForever();
// Ends the process at once, without flushing or running destructors.
[[noreturn]] void ExitNow(int code);
// Makes the polite termination request do nothing (where there is one).
void IgnoreTermination();

}  // namespace quorrin::mcp_stand_in

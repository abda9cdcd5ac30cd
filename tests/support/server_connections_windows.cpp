#include "support/fake_chat_server.hpp"

namespace quorrin::test {

// A process cannot list its own sockets here: stopping a server waits for
// its idle keep-alive connections to time out instead.
void ShutdownServerConnections(int) {}

}  // namespace quorrin::test

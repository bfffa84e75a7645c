#pragma once
// The socket options of the test doubles' listening sockets. cpp-httplib's
// default sets SO_REUSEPORT, which lets a second double bind a port another
// one listens on, so the two share its connections and a caller's fallback
// to a free port never fires. SO_REUSEADDR alone still lets a double bind a
// port that a former one left in TIME_WAIT.

#include <sys/socket.h>

namespace brulon {

inline void ExclusivePortOptions(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace brulon

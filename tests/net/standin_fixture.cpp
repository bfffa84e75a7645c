#include "standin_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace brulon::test {

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is still 0 here, so the system picks a free one and getsockname reads it back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind");
  }
  close(fd);  // bound but never listened on: connections are refused
  return ntohs(address.sin_port);
}

TRecordedCall StandinTest::OnlyCall() const {
  auto calls = standin.Calls();
  EXPECT_EQ(calls.size(), 1u);
  // EXPECT_EQ doesn't stop the function, and front() of an empty list is undefined.
  return calls.empty() ? TRecordedCall{} : calls.front();
}

}  // namespace brulon::test

// The back-end process server. The service host is not built yet: this
// program only reports that and ends.
#include <cstdio>

int main() {
  std::fprintf(stderr, "brulon-backend: the service runtime is not built yet\n");
  return 1;
}

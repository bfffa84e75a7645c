#pragma once
// A stand-in API server on a free loopback port and a REST client aimed at
// it, with time-outs short enough for tests.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api_standin/api_standin.h"
#include "net/rest_client.h"

namespace brulon::test {

// Generous: a handshake on a loaded CI machine can take over a second; the
// time-out tests set their own short limits.
inline constexpr std::chrono::milliseconds kTestTimeout{4000};

// A loopback port with nothing listening on it.
int ClosedPort();

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin.Start();
    client.SetSettings({kTestTimeout, kTestTimeout * 3});
    client.SetHost(standin.Host());
  }

  // The one recorded call; fails the test when there is not exactly one.
  TRecordedCall OnlyCall() const;

  TApiStandin standin;
  TZRKRestClient client;
};

}  // namespace brulon::test

// The library expects its caller to have started the socket layer.
#include <gtest/gtest.h>

#include "quenmarHttp.h"

namespace {

struct SocketLayer : testing::Environment {
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};

testing::Environment* const socketLayer = testing::AddGlobalTestEnvironment(new SocketLayer);

}  // namespace

// The WebSocket handshake's SHA-1 and base64 are nettle's, loaded as a line
// loads them: once for the whole test program, before any test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/lines/line_ws.h"

namespace posix::testing_ws {

class LoadedLibraries : public testing::Environment {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(WsLoadLibrary(error)) << error;
  }
};
inline testing::Environment* const loaded = testing::AddGlobalTestEnvironment(new LoadedLibraries);

}  // namespace posix::testing_ws

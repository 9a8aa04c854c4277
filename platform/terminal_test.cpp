// Terminal detection: descriptors that are not open are never terminals (and do not crash).
#include "platform/terminal.h"

#include <gtest/gtest.h>

namespace korvel::platform {
namespace {

TEST(TerminalTest, DescriptorsThatAreNotOpenAreNoTerminals) {
  EXPECT_FALSE(IsTerminal(-1));
  EXPECT_FALSE(IsTerminal(4000));
}

}  // namespace
}  // namespace korvel::platform

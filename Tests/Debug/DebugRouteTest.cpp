// A debug line travels the real route: DEBUG macro, build and run-time filters,
// ReportStatusCodeEx, the SMM status code protocol, the listener's formatter.
#include <gtest/gtest.h>

#include "Library/DebugLib.h"
#include "Support/PlatformFixture.h"

namespace host {
namespace {

class DebugRouteTest : public PlatformTest {};

TEST_F(DebugRouteTest, LinePrintedInPiecesArrivesAsOneFormattedLine) {
  DEBUG((DEBUG_INFO, "[%a] Status %r, ", "Piece", EFI_TIMEOUT));
  EXPECT_FALSE(HasLine("[Piece] Status Time out, port 0ca3"));
  DEBUG((DEBUG_INFO, "port %04x\n", 0xCA3));
  EXPECT_TRUE(HasLine("[Piece] Status Time out, port 0ca3"));
  ASSERT_FALSE(Platform().StatusCodes.Lines().empty());
  EXPECT_EQ(Platform().StatusCodes.Lines().back().Level, DEBUG_INFO);
  EXPECT_GT(Platform().StatusCodes.SmmReports, 0u);
}

}  // namespace
}  // namespace host

// The rules every transport shares, called directly: the layout of the traffic dump
// and the wait under the attempt's time budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Support/PlatformFixture.h"
#include "Support/PortTrace.h"

namespace host {
namespace {

class TransportRules : public PlatformTest {};

TEST_F(TransportRules, DumpPutsTheSeventeenthDataByteOnAContinuationLine) {
  const UINT8 Header[2] = {0x1C, 0x01};
  UINT8 Data[17];
  for (UINTN Index = 0; Index < sizeof(Data); Index++) {
    Data[Index] = (UINT8)Index;
  }
  Platform().StatusCodes.ClearLines();

  IpmiDumpMessage(FALSE, Header, Data, sizeof(Data), EFI_SUCCESS);

  EXPECT_EQ(DebugLines(), (std::vector<std::string>{
                              "  Response (1c, 01)",
                              "    Status          : Success",
                              "    Network Function: 07",
                              "    LUN             : 00",
                              "    Command         : 01",
                              "    Data Size       : 11",
                              "    Data            : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
                              "                      10 ",
                          }));
  for (const DebugLine &Line : Platform().StatusCodes.Lines()) {
    EXPECT_EQ(Line.Level, DEBUG_INFO) << Line.Text;
  }
}

TEST_F(TransportRules, DumpOfANullDataPointerPrintsAnEmptyDataLine) {
  const UINT8 Header[2] = {0x19, 0x04};  // NetFn 06h, LUN 1, command 04h
  Platform().StatusCodes.ClearLines();

  IpmiDumpMessage(TRUE, Header, nullptr, 5, EFI_TIMEOUT);

  EXPECT_EQ(DebugLines(), (std::vector<std::string>{
                              "  Request (19, 04)",
                              "    Status          : " + StatusName(EFI_TIMEOUT),
                              "    Network Function: 06",
                              "    LUN             : 01",
                              "    Command         : 04",
                              "    Data Size       : 05",
                              "    Data            : ",
                          }));
}

// An unclaimed port reads all ones, so the awaited bit is there at once: only the
// budget test can make the wait fail, and it comes before the register is read.
TEST_F(TransportRules, WaitWithTheBudgetSpentFailsWithoutReadingTheRegister) {
  constexpr UINT16 Port = 0x80;
  IPMI_INTERFACE_PRIVATE *Record = NewRecord();
  ASSERT_NE(Record, nullptr);
  PortTrace Trace(Platform().Ports, Port, 1);

  Record->Timeout = 1000;
  Record->ElapsedTime = 1000;
  EXPECT_EQ(IpmiWaitForRegister(Record, Port, 0x01, 0x01), EFI_TIMEOUT);
  EXPECT_TRUE(Trace.Ops().empty());

  Record->ElapsedTime = 999;
  EXPECT_EQ(IpmiWaitForRegister(Record, Port, 0x01, 0x01), EFI_SUCCESS);
  EXPECT_EQ(Trace.Ops(), (std::vector<PortOp>{In8(Port, 0xFF)}));
}

}  // namespace
}  // namespace host

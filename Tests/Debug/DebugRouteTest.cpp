// A debug line travels the real route: DEBUG macro, build and run-time filters,
// ReportStatusCodeEx, the SMM status code protocol, the listener's formatter and its
// sinks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "IpmiInterface.h"
#include "Library/DebugLib.h"
#include "Protocol/StatusCode.h"
#include "Support/PlatformFixture.h"

namespace host {
namespace {

// Prints through the DEBUG macro and checks what the status code listener then holds: raw reports,
// finished lines and text still waiting for a line break. The last fixture leaves the macro out
// and hands ReportStatusCode data blocks built by hand. Both fixtures run on the platform
// PlatformTest boots, and the expected lines and report counts are exact, so an extra print in a
// test body changes its result.
const EFI_GUID kDebugDataGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
const EFI_GUID kFileGuid = IPMI_INTERFACE_SMM_FILE_GUID;

// A byte comparison works because EFI_GUID is 4 + 2 + 2 + 8 = 16 bytes with no padding between its
// members.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

class DebugRouteTest : public PlatformTest {};

TEST_F(DebugRouteTest, LinePrintedInPiecesArrivesAsOneFormattedLine) {
  // Without a line break the text stays pending, so no line may show up until the next print
  // completes it.
  DEBUG((DEBUG_INFO, "[%a] Status %r, ", "Piece", EFI_TIMEOUT));
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_EQ(Platform().StatusCodes.PendingText(), "[Piece] Status Time out, ");
  DEBUG((DEBUG_INFO, "port %04x\n", 0xCA3));
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"[Piece] Status Time out, port 0ca3"});
  EXPECT_EQ(Platform().StatusCodes.Lines().back().Level, DEBUG_INFO);
  EXPECT_EQ(Platform().StatusCodes.PendingText(), "");
}

TEST_F(DebugRouteTest, RecordCarriesLevelFormatAndArgumentList) {
  static const char kFormat[] = "[Test] %d\n";
  DEBUG((DEBUG_ERROR, kFormat, 5));

  ASSERT_EQ(Platform().StatusCodes.Reports().size(), 1u);
  // R refers into the listener's stored reports. Nothing may print before its last use, as a new
  // report could move the storage.
  const StatusCodeReport &R = Platform().StatusCodes.Reports()[0];
  EXPECT_EQ(R.Type, EFI_DEBUG_CODE);
  EXPECT_EQ(R.Value, 0x03050000u);
  EXPECT_EQ(R.Instance, 0u);
  EXPECT_TRUE(SameGuid(R.CallerId, kFileGuid));
  EXPECT_TRUE(SameGuid(R.DataType, kDebugDataGuid));
  // This has to be an ASSERT: the memcpy below reads sizeof(Record) bytes and would run past a
  // shorter R.Data.
  ASSERT_EQ(R.Size, sizeof(EFI_DEBUG_LINE_RECORD));
  EFI_DEBUG_LINE_RECORD Record;
  std::memcpy(&Record, R.Data.data(), sizeof(Record));
  EXPECT_EQ(Record.ErrorLevel, DEBUG_ERROR);
  // The record carries the address of the format, not its text. That is why the test uses a named
  // static array it can compare against.
  EXPECT_EQ(Record.FormatAddress, reinterpret_cast<uintptr_t>(kFormat));
  EXPECT_NE(Record.VaListAddress, 0u);
  EXPECT_EQ(Record.BaseListAddress, 0u);
  EXPECT_TRUE(R.ViaSmm);
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"[Test] 5"});
}

TEST_F(DebugRouteTest, LineIsFormattedBeforeTheReportReturns) {
  // Writable arrays stand in for literals so that both can be overwritten after the print. A
  // listener that formatted later would show "later" or "changed" instead of "first". The new
  // strings are no longer than the old ones, so they fit.
  char Format[] = "[Test] %a\n";
  char Argument[] = "first";
  DEBUG((DEBUG_INFO, Format, Argument));
  std::strcpy(Argument, "later");
  std::strcpy(Format, "changed\n");
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"[Test] first"});
}

TEST_F(DebugRouteTest, TextIsSplitIntoLinesAtLineBreaks) {
  // The \r\n counts as one break and leaves no \r behind "two". The \n after it ends an empty
  // line, and "three" stays pending until the next print.
  DEBUG((DEBUG_INFO, "one\ntwo\r\n\nthree"));
  DEBUG((DEBUG_ERROR, " continued\n"));
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"one", "two", "", "three continued"}));
  // A line takes the level of the print that began it.
  EXPECT_EQ(Platform().StatusCodes.Lines().back().Level, DEBUG_INFO);
}

TEST_F(DebugRouteTest, DumpStyleContinuationLinesStaySeparate) {
  DEBUG((DEBUG_INFO, "    Data            : "));
  for (int Index = 0; Index < 17; Index++) {
    // True only at Index 16, so sixteen bytes stay on the first line and byte 10 starts the
    // second. The blank printed after each byte remains at the end of both lines.
    if (Index != 0 && Index % 16 == 0) {
      DEBUG((DEBUG_INFO, "\n                      "));
    }
    DEBUG((DEBUG_INFO, "%02x ", Index));
  }
  DEBUG((DEBUG_INFO, "\n"));
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{
                              "    Data            : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
                              "                      10 "}));
}

TEST_F(DebugRouteTest, SinksReceiveEveryCompletedLine) {
  std::vector<std::string> Captured;
  Platform().StatusCodes.AddSink([&Captured](const DebugLine &Line) { Captured.push_back(Line.Text); });
  const std::string Path = ::testing::TempDir() + "DebugRouteTest.log";
  // Starting without a file keeps the exact comparison below independent of whether the sink
  // appends or overwrites.
  std::remove(Path.c_str());
  Platform().StatusCodes.AddSink(FileSink(Path));

  // Only "first" is complete here. "second " reaches the sinks later, joined with "half", as one
  // line.
  DEBUG((DEBUG_INFO, "first\nsecond "));
  EXPECT_EQ(Captured, std::vector<std::string>{"first"});
  DEBUG((DEBUG_INFO, "half\n"));
  EXPECT_EQ(Captured, (std::vector<std::string>{"first", "second half"}));

  // The sink is still registered while the file is read, so a line must be readable in the file by
  // the time DEBUG returns.
  std::ifstream File(Path);
  std::stringstream Text;
  Text << File.rdbuf();
  EXPECT_EQ(Text.str(), "first\nsecond half\n");
  std::remove(Path.c_str());
}

// Records that do not come from this driver's DebugPrint, straight to the protocol.
class ListenerRobustnessTest : public PlatformTest {
 protected:
  // Sends one block with instance 0 and no caller id. The protocol takes a non-const data pointer,
  // so it gets a copy, and an empty Block is passed as a null pointer.
  EFI_STATUS Send(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const std::vector<uint8_t> &Block) {
    EFI_SMM_STATUS_CODE_PROTOCOL *Protocol = nullptr;
    EFI_GUID Guid = EFI_SMM_STATUS_CODE_PROTOCOL_GUID;
    EXPECT_EQ(Platform().Services.SmmProtocols.Locate(Guid, reinterpret_cast<void **>(&Protocol)), EFI_SUCCESS);
    std::vector<uint8_t> Copy = Block;
    return Protocol->ReportStatusCode(Protocol, Type, Value, 0, nullptr,
                                      Copy.empty() ? nullptr : reinterpret_cast<EFI_STATUS_CODE_DATA *>(Copy.data()));
  }
  // Builds header plus data in one buffer. HeaderSize is only written into the header, so a test
  // can claim a size other than the real 20 bytes. Size is both recorded and copied, so Data must
  // hold at least that many bytes.
  static std::vector<uint8_t> Block(uint16_t HeaderSize, const EFI_GUID &Type, const void *Data, uint16_t Size) {
    EFI_STATUS_CODE_DATA Header = {HeaderSize, Size, Type};
    std::vector<uint8_t> Bytes(sizeof(Header) + Size);
    std::memcpy(Bytes.data(), &Header, sizeof(Header));
    std::memcpy(Bytes.data() + sizeof(Header), Data, Size);
    return Bytes;
  }
};

TEST_F(ListenerRobustnessTest, MalformedRecordsAreKeptButNotFormatted) {
  static const char kFormat[] = "[Other] %a %d\n";
  EFI_DEBUG_LINE_RECORD Record = {DEBUG_INFO, 0, reinterpret_cast<uintptr_t>(kFormat), 0, 0};
  // No argument list at all: arguments read as NULL and 0.
  EXPECT_EQ(Send(EFI_DEBUG_CODE, 0, Block(20, kDebugDataGuid, &Record, sizeof(Record))), EFI_SUCCESS);
  // A record shorter than its layout, a header too short, no data at all.
  EXPECT_EQ(Send(EFI_DEBUG_CODE, 0, Block(20, kDebugDataGuid, &Record, 16)), EFI_SUCCESS);
  // The header claims 8 bytes although it takes 20, so the listener can't rely on it to find the
  // data.
  EXPECT_EQ(Send(EFI_DEBUG_CODE, 0, Block(8, kDebugDataGuid, &Record, sizeof(Record))), EFI_SUCCESS);
  EXPECT_EQ(Send(EFI_DEBUG_CODE, 0, {}), EFI_SUCCESS);
  // An assertion record cut short: the texts stop at the data's end.
  std::vector<uint8_t> Assert(44, 0);
  // "File" fills bytes 40 to 43, the last four, with no terminator after it. The zeros before it
  // give line number 0, and nothing is left for the description, hence "ASSERT File(0): ".
  std::memcpy(Assert.data() + 40, "File", 4);
  EXPECT_EQ(Send(EFI_ERROR_CODE, 0x03050007, Block(20, EFI_GUID(EFI_STATUS_CODE_SPECIFIC_DATA_GUID), Assert.data(),
                                                      static_cast<uint16_t>(Assert.size()))),
            EFI_SUCCESS);

  // All five sends are stored, yet only the first and the last produce a line.
  EXPECT_EQ(Platform().StatusCodes.Reports().size(), 5u);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"[Other] <null string> 0", "ASSERT File(0): "}));
}

}  // namespace
}  // namespace host

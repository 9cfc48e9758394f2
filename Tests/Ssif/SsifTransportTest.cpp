// The SSIF transport through slot 0, against the SSIF BMC target on the SMBus host
// controller: framing into parts, reassembly, retries, time budget and trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Platform/SmbusHostController.h"
#include "Simulator/SsifModel.h"
#include "Support/PlatformFixture.h"
#include "Support/TransportTestSupport.h"

namespace host {
namespace {

constexpr UINT16 GetDeviceId = IPMI_NETFN_LUN_CMD(0x06, 0, 0x01);
constexpr UINT16 GetMessage = IPMI_NETFN_LUN_CMD(0x06, 0, 0x33);
constexpr UINT16 UnknownAppCommand = IPMI_NETFN_LUN_CMD(0x06, 0, 0x99);

const std::vector<uint8_t> kDeviceId = OtherDeviceId();

std::vector<uint8_t> Counting(size_t Length, uint8_t First = 1) {
  std::vector<uint8_t> Bytes(Length);
  for (size_t Index = 0; Index < Length; Index++) {
    Bytes[Index] = static_cast<uint8_t>(First + Index);
  }
  return Bytes;
}

class SsifTransportTest : public PlatformTest {
 protected:
  // A simulated BMC with another Device ID behind an SSIF model on the SMBus host
  // controller, from the platform builder; the record binds the controller itself.
  SsifTransportTest() {
    Description.Bmcs.resize(1);
    Description.Bmcs[0].DeviceId = kDeviceId;
    Description.Interfaces = {SsifAt()};
    Description.SmbusController = ProtocolArrival::Absent;
  }

  void SetUp() override {
    PlatformTest::SetUp();
    Bmc = Built().Bmcs[0].get();
    Controller = &Built().Smbus;
    Model = Built().Ssif[0].get();
    Record = NewRecord();
    ASSERT_NE(Record, nullptr);
    BindSsifTransport(Record);
    Record->SmbusProtocol = Controller->Protocol();
  }

  // One request through slot 0; Last keeps what it left behind.
  EFI_STATUS Send(UINT16 NetFnLunCmd, std::vector<uint8_t> Request, UINT8 Capacity = 255) {
    Last = CallSlot(Record->Protocol.ExecuteIpmiCmd, &Record->Protocol, NetFnLunCmd, Request, Capacity, 0xEE, 0xBEEF);
    return Last.Status;
  }
  // The SSIF parts written, as (command, length).
  std::vector<std::pair<uint8_t, size_t>> WrittenParts() const {
    std::vector<std::pair<uint8_t, size_t>> Parts;
    for (const auto &Record : Controller->Log()) {
      if (Record.Operation == EfiSmbusWriteBlock) {
        Parts.emplace_back(Record.Command, Record.Written.size());
      }
    }
    return Parts;
  }
  void ShowVerboseLines() { Platform().FixedAtBuild.PcdFixedDebugPrintErrorLevel |= DEBUG_VERBOSE; }

 public:
  SimulatedBmc *Bmc = nullptr;
  SmbusHostController *Controller = nullptr;
  SsifModel *Model = nullptr;
  IPMI_INTERFACE_PRIVATE *Record = nullptr;
  SlotCall Last{};
};

TEST_F(SsifTransportTest, GetDeviceIdThroughSlotZeroIsOneSinglePartExchange) {
  ASSERT_EQ(Send(GetDeviceId, {}, 32), EFI_SUCCESS);

  EXPECT_EQ(Last.Response, WithCompletionCode(kDeviceId));
  EXPECT_EQ(Last.ErrorStatus, 0);
  const auto &Log = Controller->Log();
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log[0].Address, 0x12);  // 0x24 in its 7-bit form
  EXPECT_EQ(Log[0].Command, ssif::SinglePartWrite);
  EXPECT_EQ(Log[0].Written, (std::vector<uint8_t>{0x18, 0x01}));
  EXPECT_TRUE(Log[0].Pec);
  // The read start is polled while the BMC works, then answered once.
  EXPECT_GT(Controller->CountOf(ssif::ReadStart, EFI_DEVICE_ERROR), 0u);
  EXPECT_EQ(Controller->CountOf(ssif::ReadStart, EFI_SUCCESS), 1u);
  EXPECT_EQ(Controller->CountOf(ssif::ReadMiddle), 0u);
  EXPECT_EQ(Model->ProtocolErrors, 0u);
}

TEST_F(SsifTransportTest, LongRequestAndLongResponseGoMultiPartAndArriveIntact) {
  std::vector<uint8_t> Request = Counting(40);
  EXPECT_EQ(Send(UnknownAppCommand, Request), EFI_LOAD_ERROR);  // the BMC does not know it...
  ASSERT_EQ(Bmc->Requests.size(), 1u);
  EXPECT_EQ(Bmc->Requests[0].Data, Request);  // ...but got every byte of it
  EXPECT_EQ(Bmc->Requests[0].Command, 0x99);
  EXPECT_EQ(WrittenParts(), (std::vector<std::pair<uint8_t, size_t>>{{0x06, 32}, {0x08, 10}}));

  Controller->ClearLog();
  std::vector<uint8_t> Message = Counting(60, 0x40);
  Bmc->ReceiveQueue.push_back(Message);
  ASSERT_EQ(Send(GetMessage, {}), EFI_SUCCESS);
  EXPECT_EQ(Last.Response, WithCompletionCode(Message));
  EXPECT_EQ(Controller->CountOf(ssif::ReadMiddle, EFI_SUCCESS), 2u);  // one middle, one end block
  EXPECT_EQ(Model->ProtocolErrors, 0u);
}

// How many parts a request of each size takes.
struct WriteCase {
  const char *Shows;
  size_t DataSize;
  std::vector<std::pair<uint8_t, size_t>> Parts;
};

class SsifWritePartsTest : public SsifTransportTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SsifWritePartsTest, SplitsTheRequest) {
  std::vector<uint8_t> Request = Counting(GetParam().DataSize);
  Send(UnknownAppCommand, Request);
  EXPECT_EQ(WrittenParts(), GetParam().Parts);
  ASSERT_EQ(Bmc->Requests.size(), 1u);
  EXPECT_EQ(Bmc->Requests[0].Data, Request);
}

std::vector<std::pair<uint8_t, size_t>> StartMiddlesEnd(size_t Middles, size_t EndLength) {
  std::vector<std::pair<uint8_t, size_t>> Parts = {{0x06, 32}};
  Parts.insert(Parts.end(), Middles, {0x07, 32});
  Parts.emplace_back(0x08, EndLength);
  return Parts;
}

INSTANTIATE_TEST_SUITE_P(Cases, SsifWritePartsTest,
                         ::testing::Values(WriteCase{"NoData", 0, {{0x02, 2}}},
                                           WriteCase{"ThirtyFillOneBlock", 30, {{0x02, 32}}},
                                           WriteCase{"ThirtyOneNeedStartAndEnd", 31, StartMiddlesEnd(0, 1)},
                                           WriteCase{"SixtyTwoEndWithAFullEndPart", 62, StartMiddlesEnd(0, 32)},
                                           WriteCase{"SixtyThreeNeedAMiddle", 63, StartMiddlesEnd(1, 1)},
                                           WriteCase{"TwoHundredFiftyFive", 255, StartMiddlesEnd(7, 1)}),
                         RowName);

// How responses of each size come back.
struct ReadCase {
  const char *Shows;
  size_t DataSize;  // Get Message data; the body is 1 + DataSize
  size_t BlocksAfterStart;
  EFI_STATUS Expected;
};

class SsifReadBlocksTest : public SsifTransportTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SsifReadBlocksTest, ReassemblesWithinTheResponseBuffer) {
  const ReadCase &Case = GetParam();
  std::vector<uint8_t> Message = Counting(Case.DataSize);
  Bmc->ReceiveQueue.push_back(Message);
  EFI_SMBUS_HC_PROTOCOL *Smbus = Record->SmbusProtocol;

  EXPECT_EQ(Send(GetMessage, {}), Case.Expected);

  EXPECT_EQ(Controller->CountOf(ssif::ReadMiddle, EFI_SUCCESS), Case.BlocksAfterStart);
  if (Case.Expected == EFI_SUCCESS) {
    EXPECT_EQ(Last.Response, WithCompletionCode(Message));
  } else {
    EXPECT_EQ(Last.Count, 255);                                // the caller's capacity, untouched
    EXPECT_EQ(Last.Buffer, std::vector<uint8_t>(256, 0xEE));  // nothing copied
  }
  EXPECT_EQ(Record->SmbusProtocol, Smbus);  // the field behind ResponseBuffer is intact
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SsifReadBlocksTest,
    ::testing::Values(ReadCase{"FullSinglePartBlock", 29, 0, EFI_SUCCESS},
                      ReadCase{"StartAndShortEnd", 30, 1, EFI_SUCCESS},
                      ReadCase{"StartMiddleAndEnd", 62, 2, EFI_SUCCESS},
                      ReadCase{"FillsTheResponseBufferExactly", 251, 8, EFI_SUCCESS},
                      ReadCase{"EndBlockDoesNotFit", 252, 8, EFI_BUFFER_TOO_SMALL}),
    RowName);

// The edge cases: status, what the SMBus saw, and that ErrorStatus stays 0.
struct EdgeCase {
  const char *Shows;
  std::function<void(SsifTransportTest &)> Arrange;
  EFI_STATUS Expected;
  uint8_t CountedCommand;
  size_t Counted;  // transactions with CountedCommand
};

class SsifEdgeTest : public SsifTransportTest, public ::testing::WithParamInterface<EdgeCase> {};

SmbusFaultRule FailCommand(SmbusFault Fault, uint8_t Command, uint64_t Count = UINT64_MAX) {
  SmbusFaultRule Rule;
  Rule.Fault = Fault;
  Rule.Command = Command;
  Rule.Count = Count;
  return Rule;
}

TEST_P(SsifEdgeTest, EndsAsExpected) {
  const EdgeCase &Case = GetParam();
  Bmc->ReceiveQueue.push_back(Counting(62));  // a multi-part answer for Get Message
  Case.Arrange(*this);

  EXPECT_EQ(Send(GetMessage, {}), Case.Expected);

  EXPECT_EQ(Last.ErrorStatus, 0);
  EXPECT_EQ(Controller->CountOf(Case.CountedCommand), Case.Counted);
  if (Case.Expected == EFI_SUCCESS) {
    EXPECT_EQ(Last.Response, WithCompletionCode(Counting(62)));
  } else {
    EXPECT_EQ(Last.Buffer, std::vector<uint8_t>(256, 0xEE));
  }
}

using T = SsifTransportTest;
INSTANTIATE_TEST_SUITE_P(
    Cases, SsifEdgeTest,
    ::testing::Values(
        EdgeCase{"WriteNackedEveryTimeIsTriedFourTimes",
                 [](T &t) { t.Controller->Faults.push_back(FailCommand(SmbusFault::Nack, ssif::SinglePartWrite)); },
                 EFI_DEVICE_ERROR, ssif::SinglePartWrite, 4},
        EdgeCase{"WriteCrcErrorsAreRetried",
                 [](T &t) { t.Controller->Faults.push_back(FailCommand(SmbusFault::CrcError, ssif::SinglePartWrite, 2)); },
                 EFI_SUCCESS, ssif::SinglePartWrite, 3},
        EdgeCase{"WriteCrcErrorEveryTimeEndsAsCrcError",
                 [](T &t) { t.Controller->Faults.push_back(FailCommand(SmbusFault::CrcError, ssif::SinglePartWrite)); },
                 EFI_CRC_ERROR, ssif::SinglePartWrite, 4},
        EdgeCase{"WriteTimeoutIsNotRetried",
                 [](T &t) { t.Controller->Faults.push_back(FailCommand(SmbusFault::Timeout, ssif::SinglePartWrite)); },
                 EFI_TIMEOUT, ssif::SinglePartWrite, 1},
        EdgeCase{"BmcThatStaysBusyTimesOutWithoutASecondAttempt", [](T &t) { t.Model->Faults.StayBusy = true; },
                 EFI_TIMEOUT, ssif::SinglePartWrite, 1},
        EdgeCase{"ShortStartBlockIsReadAgain",
                 [](T &t) {
                   t.Model->Faults.ShortStartBlocks = 3;
                   t.Model->Faults.ShortStartLength = 2;
                 },
                 EFI_SUCCESS, ssif::SinglePartWrite, 1},
        EdgeCase{"OneByteStartBlockIsReadAgain",
                 [](T &t) {
                   t.Model->Faults.ShortStartBlocks = 1;
                   t.Model->Faults.ShortStartLength = 1;
                 },
                 EFI_SUCCESS, ssif::SinglePartWrite, 1},
        EdgeCase{"EmptyStartBlockIsReadAgain",
                 [](T &t) {
                   t.Model->Faults.ShortStartBlocks = 1;
                   t.Model->Faults.ShortStartLength = 0;
                 },
                 EFI_SUCCESS, ssif::SinglePartWrite, 1},
        EdgeCase{"ShortStartBlocksForeverTimeOut",
                 [](T &t) {
                   t.Model->Faults.ShortStartBlocks = UINT64_MAX;
                   t.Model->Faults.ShortStartLength = 2;
                 },
                 EFI_TIMEOUT, ssif::SinglePartWrite, 1},
        EdgeCase{"EmptyMiddleBlockIsReadAgain", [](T &t) { t.Model->Faults.EmptyMiddleBlocks = 2; }, EFI_SUCCESS,
                 ssif::ReadMiddle, 4},
        EdgeCase{"EmptyMiddleBlocksForeverTimeOut",
                 [](T &t) { t.Model->Faults.EmptyMiddleBlocks = UINT64_MAX; }, EFI_TIMEOUT,
                 ssif::SinglePartWrite, 1},
        EdgeCase{"FailedMiddleReadIsReadAgain",
                 [](T &t) { t.Controller->Faults.push_back(FailCommand(SmbusFault::BusError, ssif::ReadMiddle, 1)); },
                 EFI_SUCCESS, ssif::ReadMiddle, 3},
        EdgeCase{"DamagedReadStartIsReadAgain",
                 [](T &t) { t.Controller->Faults.push_back(FailCommand(SmbusFault::CrcError, ssif::ReadStart, 1)); },
                 EFI_SUCCESS, ssif::SinglePartWrite, 1},
        EdgeCase{"BlockNumbersOutOfOrderAreNotUsed",
                 [](T &t) { t.Model->Faults.OutOfOrderBlockNumbers = true; }, EFI_SUCCESS, ssif::ReadMiddle, 2},
        EdgeCase{"EndlessMiddleBlocksStopAtTheBuffer", [](T &t) { t.Model->Faults.EndlessMiddleBlocks = true; },
                 EFI_BUFFER_TOO_SMALL, ssif::ReadMiddle, 8},
        EdgeCase{"MiddleBlockCountBeyondTheBlockLimitIsReadAgain",
                 [](T &t) { t.Model->Faults.MiddleByteCount = 33; }, EFI_TIMEOUT, ssif::SinglePartWrite, 1},
        EdgeCase{"ResetMidTransferTimesOut", [](T &t) { t.Model->Faults.ResetAfterMiddleBlocks = 1; },
                 EFI_TIMEOUT, ssif::SinglePartWrite, 1}),
    RowName);

TEST_F(SsifTransportTest, BmcThatNeverAnswersSpendsTheWholeBudgetOnce) {
  Model->Faults.StayBusy = true;
  uint64_t Before = Platform().Clock.NowNs();

  EXPECT_EQ(Send(GetDeviceId, {}), EFI_TIMEOUT);

  uint64_t Spent = Platform().Clock.NowNs() - Before;
  EXPECT_GE(Spent, IPMI_DEFAULT_TIMEOUT_NS);
  // Only the transactions are timed; the counter reads between them add a little.
  EXPECT_LT(Spent, IPMI_DEFAULT_TIMEOUT_NS + IPMI_DEFAULT_TIMEOUT_NS / 100);
  EXPECT_EQ(Controller->CountOf(ssif::SinglePartWrite), 1u);
  EXPECT_EQ(Last.Count, 255);  // the count keeps the caller's capacity
}

// An SSIF model whose answer is readable at once.
class SsifTransportAtOnce : public SsifTransportTest {
 protected:
  SsifTransportAtOnce() { AnswerAtOnce(Description.Interfaces[0]); }
};

TEST_F(SsifTransportAtOnce, EachAttemptStartsWithAFreshBudget) {
  // A 63-byte request: start, middle and end part, 100 us each. The end part is
  // NACKed three times. The budget holds one attempt's parts and read start but not
  // two attempts' worth, so the fourth attempt is made only if each began at 0.
  Controller->Faults.push_back(FailCommand(SmbusFault::Nack, ssif::MultiPartWriteEnd, 3));
  Record->Timeout = 450000;

  EXPECT_EQ(Send(UnknownAppCommand, Counting(63)), EFI_LOAD_ERROR);  // answered: invalid command
  EXPECT_EQ(Last.Response, (std::vector<uint8_t>{0xC1}));
  EXPECT_EQ(Controller->CountOf(ssif::MultiPartWriteStart), 4u);
  EXPECT_EQ(Controller->CountOf(ssif::MultiPartWriteEnd, EFI_SUCCESS), 1u);
}

TEST_F(SsifTransportTest, BudgetThatEndsBetweenWritePartsStopsTheWrite) {
  // A 63-byte request: start, middle and end part, 100 us each. The budget is gone
  // after the middle part: the end part is never sent, nor anything read, and a
  // time-out is not tried again.
  Record->Timeout = 150000;

  EXPECT_EQ(Send(UnknownAppCommand, Counting(63)), EFI_TIMEOUT);
  EXPECT_EQ(WrittenParts(), (std::vector<std::pair<uint8_t, size_t>>{{0x06, 32}, {0x07, 32}}));
  EXPECT_EQ(Controller->CountOf(ssif::ReadStart), 0u);
  EXPECT_TRUE(Bmc->Requests.empty());
  EXPECT_EQ(Last.Buffer, std::vector<uint8_t>(256, 0xEE));
}

TEST_F(SsifTransportTest, CompletionCodeAndNetFnRules) {
  Bmc->Faults.CompletionCodeFor[0x0601] = 0xC1;
  EXPECT_EQ(Send(GetDeviceId, {}), EFI_LOAD_ERROR);
  EXPECT_EQ(Last.Response, (std::vector<uint8_t>{0xC1}));

  Bmc->Faults.CompletionCodeFor.clear();
  Bmc->Faults.WrongNetFn = 0x0B;
  EXPECT_EQ(Send(GetDeviceId, {}), EFI_NO_MAPPING);
  EXPECT_EQ(Last.Count, 16);  // the body is copied all the same
  EXPECT_EQ(Last.Buffer[1], kDeviceId[0]);
}

TEST_F(SsifTransportTest, CapacityRule) {
  EXPECT_EQ(Send(GetDeviceId, {}, 16), EFI_SUCCESS);
  EXPECT_EQ(Last.Count, 16);

  EXPECT_EQ(Send(GetDeviceId, {}, 15), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Last.Count, 16);  // the size needed
  EXPECT_EQ(Last.Buffer, std::vector<uint8_t>(256, 0xEE));
}

TEST_F(SsifTransportTest, ShortStartBlockNeverShowsAnEarlierResponse) {
  // An earlier response left a completion code of 0 and data in the buffer.
  ASSERT_EQ(Send(GetDeviceId, {}), EFI_SUCCESS);
  // Now the BMC answers a 2-byte block (header only) forever.
  Model->Faults.ShortStartBlocks = UINT64_MAX;
  Model->Faults.ShortStartLength = 2;

  EXPECT_EQ(Send(GetDeviceId, {}, 32), EFI_TIMEOUT);
  EXPECT_EQ(Last.Count, 32);
  EXPECT_EQ(Last.Buffer, std::vector<uint8_t>(256, 0xEE));
}

TEST_F(SsifTransportTest, NoSmbusProtocolIsUnsupportedWithoutTraffic) {
  ShowVerboseLines();
  Record->SmbusProtocol = nullptr;

  EXPECT_EQ(Send(GetDeviceId, {}), EFI_UNSUPPORTED);
  EXPECT_TRUE(Controller->Log().empty());
  EXPECT_TRUE(HasLine("[IpmiInterfacePei] SsifExecuteIpmiCmd Start:"));
  EXPECT_TRUE(HasLine("[IpmiInterfacePei] SsifExecuteIpmiCmd End. Status: Unsupported"));
}

TEST_F(SsifTransportTest, ArgumentChecksComeBeforeAnyTraffic) {
  UINT8 Data[4] = {};
  UINT8 Size = 16;
  UINT8 Buffer[16];
  IPMI_EXECUTE_IPMI_CMD Execute = Record->Protocol.ExecuteIpmiCmd;
  EXPECT_EQ(Execute(nullptr, GetDeviceId, nullptr, 0, Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Execute(&Record->Protocol, GetDeviceId, nullptr, 0, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Execute(&Record->Protocol, GetDeviceId, nullptr, 0, Buffer, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Execute(&Record->Protocol, GetDeviceId, nullptr, 1, Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Controller->Log().empty());
  EXPECT_EQ(Execute(&Record->Protocol, GetDeviceId, Data, 0, Buffer, &Size, nullptr), EFI_SUCCESS);
}

TEST_F(SsifTransportTest, TraceLinesOfASinglePartRequest) {
  ShowVerboseLines();
  Platform().StatusCodes.ClearLines();

  ASSERT_EQ(Send(IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), {}, 32), EFI_SUCCESS);

  std::vector<std::string> Expected = {
      "",
      "[IpmiInterfacePei] SsifExecuteIpmiCmd Start:",
      "[IpmiInterfaceSsif] Write Data!",
      "18 01 ",
      "[IpmiInterfaceSsif] Write Data Status Success!",
      "[IpmiInterfaceSsif] Get Response Data Length12!",
      "1c 01 00 20 81 05 10 02 bf 57 01 00 34 12 a1 a2 a3 a4 ",
      "[IpmiInterfaceSsif] DataLength 32 TotalLength 16",
      "  Response (1c, 01)",
      "    Status          : Success",
      "    Network Function: 07",
      "    LUN             : 00",
      "    Command         : 01",
      "    Data Size       : 10",
      "    Data            : 00 20 81 05 10 02 bf 57 01 00 34 12 a1 a2 a3 a4 ",
      "[IpmiInterfacePei] SsifExecuteIpmiCmd End. Status: Success",
  };
  EXPECT_EQ(DebugLines(), Expected);
}

TEST_F(SsifTransportTest, TraceLinesOfAMultiPartRequest) {
  std::vector<uint8_t> Request = Counting(31, 0x10);
  Bmc->ReceiveQueue.push_back(Counting(30, 0x80));
  Platform().StatusCodes.ClearLines();

  Send(GetMessage, Request);  // Get Message takes no data: the answer does not matter here

  std::vector<std::string> Lines = DebugLines();
  auto Start = std::find(Lines.begin(), Lines.end(), "[IpmiInterfaceSsif]Dxe Write Data!");
  ASSERT_NE(Start, Lines.end());
  ASSERT_GE(Lines.end() - Start, 5);
  EXPECT_EQ(Start[1],
            "18 33 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d ");
  EXPECT_EQ(Start[2], "[IpmiInterfaceSsif] Dxe Write Data!");
  EXPECT_EQ(Start[3], "2e ");
  EXPECT_EQ(Start[4], "[IpmiInterfaceSsif] Write Data Status Success!");
}

TEST_F(SsifTransportTest, TraceLinesOfAMultiPartResponse) {
  Bmc->ReceiveQueue.push_back(Counting(30, 0x80));
  Platform().StatusCodes.ClearLines();

  ASSERT_EQ(Send(GetMessage, {}), EFI_SUCCESS);

  std::vector<std::string> Lines = DebugLines();
  auto Middle = std::find(Lines.begin(), Lines.end(), "Get Response Data!");
  ASSERT_NE(Middle, Lines.end());
  ASSERT_GE(Middle - Lines.begin(), 2);
  ASSERT_GE(Lines.end() - Middle, 3);
  EXPECT_EQ(Middle[-2], "[IpmiInterfaceSsif] Get Response Data Length20!");
  EXPECT_EQ(Middle[1], "ff 9b 9c 9d ");
  EXPECT_EQ(Middle[2], "[IpmiInterfaceSsif] DataLength 255 TotalLength 31");
}

TEST_F(SsifTransportTest, TypeNameAndAttention) {
  CHAR16 Name[8];
  std::fill(std::begin(Name), std::end(Name), u'#');
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceType(&Record->Protocol), 4u);
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceName(&Record->Protocol, 4, Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Name[0], u'#');
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceName(&Record->Protocol, 5, Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"SSIF");
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceName(&Record->Protocol, 5, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Record->CheckSmsAttention(Record));
  EXPECT_TRUE(Controller->Log().empty());  // the probe never touches the bus
}

// An SMBus controller that misreports lengths: the transport must not trust them.
struct LyingSmbus {
  EFI_SMBUS_HC_PROTOCOL Protocol;
  UINTN ReportedLength;
  size_t Calls = 0;
  // The read start answers a true multi-part start block; only the middle read lies,
  // and it marks itself as the end block.
  bool TrueReadStart = false;
  // Middle reads that fail first, leaving the block full of AAh.
  size_t FailedMiddleReads = 0;
  // The length the true read start reports.
  UINTN StartLength = EFI_SMBUS_MAX_BLOCK_LENGTH;
};

EFI_STATUS EFIAPI LyingExecute(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS,
                               EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION, BOOLEAN, UINTN *Length,
                               VOID *Buffer) {
  auto *Self = reinterpret_cast<LyingSmbus *>(const_cast<EFI_SMBUS_HC_PROTOCOL *>(This));
  auto *Block = static_cast<uint8_t *>(Buffer);
  Self->Calls++;
  if (Self->TrueReadStart && (Command == ssif::ReadStart)) {
    std::fill(Block, Block + EFI_SMBUS_MAX_BLOCK_LENGTH, 0x00);
    Block[1] = 0x01;  // start marker 00h 01h, then NetFn/LUN 1Ch, command 01h, completion code 00h
    Block[2] = 0x1C;
    Block[3] = 0x01;
    for (size_t Index = 5; Index < EFI_SMBUS_MAX_BLOCK_LENGTH; Index++) {
      Block[Index] = static_cast<uint8_t>(Index - 4);  // data 01h..1Bh
    }
    *Length = Self->StartLength;
    return EFI_SUCCESS;
  }
  if (Self->TrueReadStart && (Command == ssif::ReadMiddle)) {
    if (Self->FailedMiddleReads != 0) {
      Self->FailedMiddleReads--;
      std::fill(Block, Block + EFI_SMBUS_MAX_BLOCK_LENGTH, 0xAA);
      *Length = EFI_SMBUS_MAX_BLOCK_LENGTH;
      return EFI_DEVICE_ERROR;
    }
    Block[0] = ssif::EndBlockNumber;
  }
  *Length = Self->ReportedLength;
  return EFI_SUCCESS;
}

TEST_F(SsifTransportTest, LengthsBeyondTheBlockAreNeverTrusted) {
  LyingSmbus Lying{{LyingExecute, nullptr, nullptr, nullptr}, 40, 0};
  Record->SmbusProtocol = &Lying.Protocol;

  // A read start that claims 40 bytes in a 32-byte block.
  EXPECT_EQ(Send(GetDeviceId, {}), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Lying.Calls, 2u);  // the write, then one read
  EXPECT_EQ(Last.Buffer, std::vector<uint8_t>(256, 0xEE));

  // A multi-part write whose parts claim more bytes than they carried: 40, or just one
  // more than the 32 of the start part.
  for (UINTN Claimed : {40u, 33u}) {
    Lying.ReportedLength = Claimed;
    Lying.Calls = 0;
    EXPECT_EQ(Send(UnknownAppCommand, Counting(40)), EFI_DEVICE_ERROR) << Claimed;
    EXPECT_EQ(Lying.Calls, 4u) << Claimed;  // the start part of each of four attempts
  }
  Lying.ReportedLength = 40;

  // A middle block that claims 40 bytes after a true start block.
  Lying.Calls = 0;
  Lying.TrueReadStart = true;
  EXPECT_EQ(Send(GetDeviceId, {}), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Lying.Calls, 3u);  // the write, the read start, one middle read
  EXPECT_EQ(Last.Buffer, std::vector<uint8_t>(256, 0xEE));
}

TEST_F(SsifTransportTest, OnlyAFullStartBlockBeginsAMultiPartResponse) {
  // 00h 01h 1Ch 01h 00h in a 5-byte block: a single-part answer (NetFn 0 with completion
  // code 1Ch), never the start marker of a multi-part one.
  LyingSmbus Lying{{LyingExecute, nullptr, nullptr, nullptr}, 4, 0, true, 0, 5};
  Record->SmbusProtocol = &Lying.Protocol;

  EXPECT_EQ(Send(GetDeviceId, {}), EFI_LOAD_ERROR);
  EXPECT_EQ(Lying.Calls, 2u);  // the write and the read start, no middle read
  EXPECT_EQ(Last.Response, (std::vector<uint8_t>{0x1C}));
}

TEST_F(SsifTransportTest, AMultiPartWriteStopsOnceTheBudgetIsSpent) {
  // A 63-byte request: start, middle and end part, 100 us each; the budget is spent
  // after the middle part, so the end part is never written.
  Record->Timeout = 150000;

  EXPECT_EQ(Send(UnknownAppCommand, Counting(63)), EFI_TIMEOUT);
  EXPECT_EQ(Controller->CountOf(ssif::MultiPartWriteStart), 1u);
  EXPECT_EQ(Controller->CountOf(ssif::MultiPartWriteMiddle), 1u);
  EXPECT_EQ(Controller->CountOf(ssif::MultiPartWriteEnd), 0u);
  EXPECT_EQ(Controller->CountOf(ssif::ReadStart), 0u);
}

TEST_F(SsifTransportTest, AFailedMiddleReadLeavesNothingInTheNextBlock) {
  // The failed read fills the block; the next one writes only its block number (the end)
  // and claims 4 bytes: the 3 it never wrote must read as zeros.
  LyingSmbus Lying{{LyingExecute, nullptr, nullptr, nullptr}, 4, 0, true, 1};
  Record->SmbusProtocol = &Lying.Protocol;

  EXPECT_EQ(Send(GetDeviceId, {}), EFI_SUCCESS);
  EXPECT_EQ(Lying.Calls, 4u);  // the write, the read start, two middle reads
  std::vector<uint8_t> Expected = WithCompletionCode(Counting(27));
  Expected.insert(Expected.end(), 3, 0x00);
  EXPECT_EQ(Last.Response, Expected);
}

TEST_F(SsifTransportTest, StartPartThatClaimsLessThanItsHeaderIsAFailedWrite) {
  // A controller that says it wrote one byte of a start part: the next part would
  // begin inside the header.
  LyingSmbus Lying{{LyingExecute, nullptr, nullptr, nullptr}, 1, 0};
  Record->SmbusProtocol = &Lying.Protocol;

  EXPECT_EQ(Send(UnknownAppCommand, Counting(40)), EFI_DEVICE_ERROR);
  EXPECT_EQ(Lying.Calls, 4u);  // the start part of each of four attempts
  EXPECT_EQ(Last.Buffer, std::vector<uint8_t>(256, 0xEE));
}

}  // namespace
}  // namespace host

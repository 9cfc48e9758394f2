// The BT transport against the BT interface model and the simulated BMC: a Get
// Device ID through slot 0, its exact register trace, the error exits, sequence
// numbers, the length decisions, and the bits that must survive a request.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Simulator/BtModel.h"
#include "Support/PlatformFixture.h"
#include "Support/PortTrace.h"
#include "Support/TransportTestSupport.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
// Sends IPMI commands through the BT transport to a simulated BMC and compares status, data, port
// accesses and debug output. The fixture builds the platform, binds the transport to a fresh
// record and offers Execute for one request through slot 0. The record carries the sequence number
// and the time budget from one request to the next, and the model keeps the messages it took, so
// tests look at both ends. One table sets up BMC and interface faults; another passes arguments
// that must be refused before any port access.
constexpr uint16_t Base = 0xE4;
constexpr uint16_t Ctrl = Base;
constexpr uint16_t Buffer = Base + 1;
// NetFn 06h, LUN 0 and command 01h go out as the bytes 18h and 01h.
constexpr UINT16 GetDeviceId = IPMI_NETFN_LUN_CMD(0x06, 0, 0x01);

class BtTransport : public PlatformTest {
 protected:
  // A simulated BMC behind a BT model, from the platform builder.
  BtTransport() {
    // The description has to be complete before SetUp. BtTransportAtOnce changes Interfaces[0] in
    // its own constructor, which relies on this one having run first.
    Description.Bmcs.resize(1);
    Description.Interfaces = {BtAt(Base)};
  }

  void SetUp() override {
    PlatformTest::SetUp();
    // Adds verbose messages for the tests that compare the transport's debug lines.
    Platform().FixedAtBuild.PcdFixedDebugPrintErrorLevel |= DEBUG_VERBOSE;
    Bmc = Built().Bmcs[0].get();
    Bt = Built().Bt[0].get();
    Record = NewRecord();
    ASSERT_NE(Record, nullptr);
    // The record is given its address and bound by hand, without the interface selection, so no
    // detection traffic comes before a test's own request.
    Record->BaseAddress = Base;
    BindBtTransport(Record);
  }

  using Result = SlotCall;
  // One request through slot 0 with a response buffer of Capacity bytes (BT takes no ErrorStatus here).
  Result Execute(UINT16 NetFnLunCmd, Bytes Request = {}, UINT8 Capacity = 255) {
    // 0xEE is the fill of the response buffer, which lets a test recognise bytes that the
    // transport left alone.
    return CallSlot(Record->Protocol.ExecuteIpmiCmd, &Record->Protocol, NetFnLunCmd, Request, Capacity, 0xEE,
                    std::nullopt);
  }
  SimulatedBmc *Bmc = nullptr;
  BtModel *Bt = nullptr;
  IPMI_INTERFACE_PRIVATE *Record = nullptr;
};

TEST_F(BtTransport, GetDeviceIdThroughSlotZeroReturnsTheBmcsAnswer) {
  Result R = Execute(GetDeviceId);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Response, DeviceIdAnswer());
  // The first request went out with number 0; the record holds the number for the next one.
  EXPECT_EQ(Record->BtSequence, 1);

  const std::vector<std::string> Lines = DebugLines();
  EXPECT_TRUE(HasBlock(Lines, {"[IpmiInterfaceDxeSmm] BtExecuteIpmiCmd Start:", "  Request (18, 01)",
                               "    Status          : Success", "    Network Function: 06",
                               "    LUN             : 00", "    Command         : 01", "    Data Size       : 00",
                               "    Data            : "}));
  // Sizes print in hex: 10 stands for 16 bytes, the response's length byte 19 less its 3 header
  // bytes.
  EXPECT_TRUE(HasBlock(Lines, {"  Response (1c, 01)", "    Status          : Success", "    Network Function: 07",
                               "    LUN             : 00", "    Command         : 01", "    Data Size       : 10",
                               "    Data            : 00 20 01 02 10 02 bf d9 7e 00 01 00 00 00 00 00 ",
                               "[IpmiInterfaceDxeSmm] BtExecuteIpmiCmd End. Status: Success"}));
}

TEST_F(BtTransport, TypeNameAndAttentionProbe) {
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceType(&Record->Protocol), 3u);

  CHAR16 Name[4] = {u'x', u'x', u'x', u'x'};
  // The size counts characters including the terminator: "BT" needs 3, so 2 is refused.
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceName(&Record->Protocol, 2, Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Name[0], u'x') << "nothing written";
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceName(&Record->Protocol, 3, Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"BT");

  // The window spans the three BT registers, so a stray write to one of them would show up in the
  // trace. The value 10h in the second read is SMS_ATN.
  PortTrace Trace(Platform().Ports, Base, 3);
  EXPECT_FALSE(Record->CheckSmsAttention(Record));
  Bt->RaiseSmsAttention();
  EXPECT_TRUE(Record->CheckSmsAttention(Record));
  EXPECT_EQ(Trace.Ops(), (std::vector<PortOp>{In8(Ctrl, 0x00), In8(Ctrl, 0x10)})) << "one read each, no write";
}

// A BT model that takes the request and answers at once.
class BtTransportAtOnce : public BtTransport {
 protected:
  BtTransportAtOnce() { AnswerAtOnce(Description.Interfaces[0]); }
};

// The whole register traffic of one Get Device ID, with a BMC that answers at once.
TEST_F(BtTransportAtOnce, GetDeviceIdRegisterTrace) {
  PortTrace Trace(Platform().Ports, Base, 3);
  ASSERT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);

  // Each control action writes its own bit alone, not the value just read. After reading 48h, for
  // example, only 08h is written to acknowledge B2H_ATN; writing 48h back would toggle H_BUSY off
  // as well. H_BUSY is set before the acknowledgement and released after the last buffer read.
  std::vector<PortOp> Expected = {
      In8(Ctrl, 0x00),                     // B_BUSY and H2B_ATN clear
      In8(Ctrl, 0x00), Out8(Ctrl, 0x01),   // CLR_WR_PTR
      Out8(Buffer, 0x03), Out8(Buffer, 0x18), Out8(Buffer, 0x00), Out8(Buffer, 0x01),
      In8(Ctrl, 0x00), Out8(Ctrl, 0x04),   // H2B_ATN
      In8(Ctrl, 0x08),                     // B2H_ATN
      In8(Ctrl, 0x08), Out8(Ctrl, 0x40),   // H_BUSY set
      In8(Ctrl, 0x48), Out8(Ctrl, 0x08),   // B2H_ATN acknowledged
      In8(Ctrl, 0x40), Out8(Ctrl, 0x02),   // CLR_RD_PTR
      In8(Buffer, 0x13), In8(Buffer, 0x1C), In8(Buffer, 0x00), In8(Buffer, 0x01),
  };
  // The 16 body bytes follow the length byte 13h and the three header bytes.
  for (uint8_t Byte : DeviceIdAnswer()) {
    Expected.push_back(In8(Buffer, Byte));
  }
  Expected.push_back(In8(Ctrl, 0x40));  // H_BUSY cleared by writing its bit
  Expected.push_back(Out8(Ctrl, 0x40));
  EXPECT_EQ(Trace.Ops(), Expected) << "the interrupt mask register is never touched either";
}

TEST_F(BtTransport, SmsAttentionSurvivesARequest) {
  Bmc->ReceiveQueue.push_back({0x00, 0x01});
  ASSERT_TRUE(Record->CheckSmsAttention(Record));

  // SMS_ATN is cleared by writing 1, so a transport that wrote back the control value it read
  // would wipe out the announcement.
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);
  EXPECT_TRUE(Record->CheckSmsAttention(Record)) << "the message for system software is still announced";
  EXPECT_EQ(Bt->Control() & bt::HBusy, 0) << "H_BUSY is left clear";
}

TEST_F(BtTransport, HostBusyIsHeldWhileTheResponseIsRead) {
  size_t BufferReads = 0;
  size_t ReadsWithoutHostBusy = 0;
  // The check runs at the moment of each read from the buffer port, which the state after the
  // request could not show.
  Platform().Ports.AddObserver([&](const PortAccess &Access) {
    if (Access.Port == Buffer && !Access.IsWrite) {
      BufferReads++;
      ReadsWithoutHostBusy += (Bt->Control() & bt::HBusy) ? 0 : 1;
    }
  });
  ASSERT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);
  // 1 length byte, 3 header bytes and 16 body bytes make 20 reads. This count also proves that the
  // observer ran, without which the zero below would mean nothing.
  EXPECT_EQ(BufferReads, 1u + 3u + DeviceIdAnswer().size());
  EXPECT_EQ(ReadsWithoutHostBusy, 0u);
  EXPECT_EQ(Bt->Control() & bt::HBusy, 0);
}

TEST_F(BtTransport, SequenceNumbersFollowEachOtherAndWrap) {
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);
  // Starting again at 254 reaches the wrap within three requests: 254, 255, 0, and then 1 is next.
  Record->BtSequence = 254;
  for (int Request = 0; Request < 3; Request++) {
    EXPECT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);
  }
  ASSERT_EQ(Bt->RequestsTaken.size(), 4u);
  std::vector<uint8_t> Sequences;
  for (const Bytes &Taken : Bt->RequestsTaken) {
    // Byte 2 is the sequence number, after the length and NetFn/LUN bytes.
    Sequences.push_back(Taken[2]);
  }
  EXPECT_EQ(Sequences, (std::vector<uint8_t>{0, 254, 255, 0}));
  EXPECT_EQ(Record->BtSequence, 1);
}

// ---- Outcomes of one request, by what the BMC or the interface does ----

struct OutcomeCase {
  const char *Shows;
  std::function<void(SimulatedBmc &, BtModel &)> Arrange;
  // The size of the caller's response buffer, passed in as its capacity.
  UINT8 Capacity;
  EFI_STATUS Status;
  // The response size after the call. A buffer that is too small gets the size it needs, 16 for a
  // capacity of 15, while a timeout leaves the 255 passed in.
  UINT8 Count;
  Bytes Response;  // expected leading bytes of the caller's buffer
  // Whether the closing debug line appears; the timeout and buffer-too-small rows end without it.
  bool EndLine;
};

class BtOutcome : public BtTransport, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(BtOutcome, StatusCountAndData) {
  const OutcomeCase &Case = GetParam();
  Case.Arrange(*Bmc, *Bt);
  // Drops earlier debug lines so that the search below sees only this request.
  Platform().StatusCodes.ClearLines();
  Result R = Execute(GetDeviceId, {}, Case.Capacity);

  EXPECT_EQ(R.Status, Case.Status);
  EXPECT_EQ(R.Count, Case.Count);
  // Guards the next line, which takes that many bytes from the front of the response.
  ASSERT_GE(R.Response.size(), Case.Response.size());
  EXPECT_EQ(Bytes(R.Response.begin(), R.Response.begin() + static_cast<std::ptrdiff_t>(Case.Response.size())),
            Case.Response);
  EXPECT_EQ(Record->BtSequence, 1) << "the sequence number is consumed";
  EXPECT_EQ(HasLine("[IpmiInterfaceDxeSmm] BtExecuteIpmiCmd End. Status: " + StatusName(Case.Status)),
            Case.EndLine);
}

Bytes Filled(size_t Count, uint8_t Value) { return Bytes(Count, Value); }

// The count is the length byte less 3, so 255 gives 252 and 3 gives 0; a length of 0 also gives 0
// and does not wrap. A nonzero completion code returns that one byte with EFI_LOAD_ERROR, which is
// why a dropped 00h makes the following 20h look like an error. With a wrong NetFn the body is
// still copied, so a caller must check the status before using the data.
INSTANTIATE_TEST_SUITE_P(
    Table, BtOutcome,
    ::testing::Values(
        OutcomeCase{"capacity equal to the body", [](SimulatedBmc &, BtModel &) {}, 16, EFI_SUCCESS, 16,
                    DeviceIdAnswer(), true},
        OutcomeCase{"capacity one byte short", [](SimulatedBmc &, BtModel &) {}, 15, EFI_BUFFER_TOO_SMALL, 16,
                    Filled(15, 0xEE), false},
        OutcomeCase{"completion code C0h", [](SimulatedBmc &B, BtModel &) { B.Faults.CompletionCodeFor[0x0601] = 0xC0; },
                    255, EFI_LOAD_ERROR, 1, {0xC0}, true},
        OutcomeCase{"wrong NetFn with the body copied", [](SimulatedBmc &B, BtModel &) { B.Faults.WrongNetFn = 0x0B; },
                    255, EFI_NO_MAPPING, 16, DeviceIdAnswer(), true},
        OutcomeCase{"other sequence number is accepted", [](SimulatedBmc &, BtModel &M) { M.Faults.Sequence = 0x55; },
                    255, EFI_SUCCESS, 16, DeviceIdAnswer(), true},
        OutcomeCase{"length byte 3: no completion code, count 0",
                    [](SimulatedBmc &, BtModel &M) { M.Faults.LengthByte = 3; }, 255, EFI_SUCCESS, 0, {}, true},
        OutcomeCase{"length byte 0: no header, NetFn check fails",
                    [](SimulatedBmc &, BtModel &M) { M.Faults.LengthByte = 0; }, 255, EFI_NO_MAPPING, 0, {}, true},
        OutcomeCase{"length byte 255: count 252", [](SimulatedBmc &, BtModel &M) { M.Faults.LengthByte = 255; },
                    255, EFI_SUCCESS, 252, DeviceIdAnswer(), true},
        OutcomeCase{"length byte 255 beyond the caller's capacity",
                    [](SimulatedBmc &, BtModel &M) { M.Faults.LengthByte = 255; }, 251, EFI_BUFFER_TOO_SMALL, 252,
                    Filled(251, 0xEE), false},
        OutcomeCase{"dropped completion code: the next byte reads as one",
                    [](SimulatedBmc &, BtModel &M) { M.Faults.DropByte = 4; }, 255, EFI_LOAD_ERROR, 1, {0x20}, true},
        OutcomeCase{"B_BUSY never clears", [](SimulatedBmc &, BtModel &M) { M.Faults.NeverReady = true; }, 255,
                    EFI_TIMEOUT, 255, {}, false},
        OutcomeCase{"B2H_ATN never raised", [](SimulatedBmc &, BtModel &M) { M.Faults.NeverSignalResponse = true; },
                    255, EFI_TIMEOUT, 255, {}, false},
        OutcomeCase{"BMC not started", [](SimulatedBmc &B, BtModel &) { B.Faults.NeverStarted = true; }, 255,
                    EFI_TIMEOUT, 255, {}, false}),
    RowName);

TEST_F(BtTransport, StuckBmcTimesOutOnTheBudgetWithoutWritingTheBuffer) {
  Bt->Faults.NeverReady = true;
  // Time here is virtual, so the five-second budget costs no real waiting.
  const uint64_t Start = Platform().Clock.NowNs();
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_TIMEOUT);
  const uint64_t Spent = Platform().Clock.NowNs() - Start;

  // Both fields count in nanoseconds.
  EXPECT_GE(Record->ElapsedTime, Record->Timeout);
  EXPECT_GE(Spent, 5'000'000'000ull);
  EXPECT_LT(Spent, 5'000'100'000ull) << "no more than one poll beyond the budget";
  EXPECT_TRUE(Bt->RequestsTaken.empty());
  // The number is used up although the BMC took no message.
  EXPECT_EQ(Record->BtSequence, 1);
}

TEST_F(BtTransport, BothWaitsShareTheBudget) {
  // B_BUSY for 3 s, then a response that never comes: the second wait has 2 s left.
  Bt->Faults.BusyUntilNs = Platform().Clock.NowNs() + 3'000'000'000ull;
  Bt->Faults.NeverSignalResponse = true;
  const uint64_t Start = Platform().Clock.NowNs();
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_TIMEOUT);
  const uint64_t Spent = Platform().Clock.NowNs() - Start;
  // If the second wait began with a fresh budget, the total would be about 8 s.
  EXPECT_GE(Spent, 5'000'000'000ull);
  EXPECT_LT(Spent, 5'000'100'000ull);
  EXPECT_EQ(Bt->RequestsTaken.size(), 1u) << "the request went out after 3 s";
}

TEST_F(BtTransport, NotStartedBmcLeavesH2bAtnSetSoTheNextRequestTimesOutBeforeWriting) {
  Bmc->Faults.NeverStarted = true;
  Record->Timeout = 1'000'000;  // 1 ms keeps this short
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_TIMEOUT);
  // The BMC never took the message, so H2B_ATN stays set and blocks the next request in its first
  // wait.
  EXPECT_EQ(Bt->Control() & bt::H2bAtn, bt::H2bAtn);

  // The trace starts after the first request, which did write to the buffer, so it holds only the
  // second one's accesses.
  PortTrace Trace(Platform().Ports, Buffer, 1);
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_TIMEOUT);
  EXPECT_TRUE(Trace.Ops().empty()) << "nothing written to the buffer port";
  EXPECT_EQ(Record->BtSequence, 2);
}

// ---- Request length and arguments ----

TEST_F(BtTransport, LargestRequestThatTheLengthByteDescribesGoesOutWhole) {
  // 252 data bytes and 3 header bytes make 255, the most the length byte can hold; with the length
  // byte itself, 256 bytes cross the interface.
  Bytes Data(252);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    // Rising values make a lost, repeated or swapped byte visible.
    Data[Index] = static_cast<uint8_t>(Index);
  }
  // The simulated BMC answers command 99h with completion code C1h. The status is therefore an
  // error, yet the answer shows that the message arrived.
  Result R = Execute(IPMI_NETFN_LUN_CMD(0x06, 0, 0x99), Data);
  EXPECT_EQ(R.Status, EFI_LOAD_ERROR);
  EXPECT_EQ(R.Response, (Bytes{0xC1})) << "the BMC read the whole request and answered it";
  ASSERT_EQ(Bt->RequestsTaken.size(), 1u);
  const Bytes &Taken = Bt->RequestsTaken[0];
  ASSERT_EQ(Taken.size(), 256u);
  EXPECT_EQ(Taken[0], 255);
  // Skips the length, NetFn/LUN, sequence and command bytes.
  EXPECT_EQ(Bytes(Taken.begin() + 4, Taken.end()), Data);
}

struct RejectedCase {
  const char *Shows;
  bool NullThis;
  bool NullRequestData;
  bool NullResponse;
  bool NullCount;
  UINT8 RequestDataSize;
};

class BtRejected : public BtTransport, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(BtRejected, InvalidParameterBeforeAnyIo) {
  const RejectedCase &Case = GetParam();
  // As long as the largest size in the table, so the pointer and size passed always agree.
  Bytes Data(255, 0x11);
  UINT8 Response[256];
  UINT8 Count = 255;
  Platform().StatusCodes.ClearLines();
  const uint64_t Accesses = Platform().Ports.AccessCount();

  // Called by name because Execute has no way to pass the null pointers.
  EFI_STATUS Status = BtExecuteIpmiCmd(Case.NullThis ? nullptr : &Record->Protocol, GetDeviceId,
                                       Case.NullRequestData ? nullptr : Data.data(), Case.RequestDataSize,
                                       Case.NullResponse ? nullptr : Response, Case.NullCount ? nullptr : &Count,
                                       nullptr);
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Platform().Ports.AccessCount(), Accesses);
  // Unlike a timeout, a refused call keeps its number: the arguments are checked before one is
  // taken.
  EXPECT_EQ(Record->BtSequence, 0) << "the sequence number is not consumed";
  EXPECT_TRUE(HasLine("[IpmiInterfaceDxeSmm] BtExecuteIpmiCmd End. Status: " + StatusName(EFI_INVALID_PARAMETER)));
}

// A null data pointer is refused only when the size is not 0. From 253 data bytes on, the length
// would not fit its byte: 253 + 3 = 256 would wrap to 0.
INSTANTIATE_TEST_SUITE_P(Table, BtRejected,
                         ::testing::Values(RejectedCase{"null This", true, false, false, false, 0},
                                           RejectedCase{"null ResponseData", false, false, true, false, 0},
                                           RejectedCase{"null ResponseDataSize", false, false, false, true, 0},
                                           RejectedCase{"null RequestData with one byte", false, true, false, false, 1},
                                           RejectedCase{"253 data bytes", false, false, false, false, 253},
                                           RejectedCase{"254 data bytes", false, false, false, false, 254},
                                           RejectedCase{"255 data bytes", false, false, false, false, 255}),
                         RowName);

TEST_F(BtTransport, NullRequestDataWithoutDataIsAcceptedAndErrorStatusLeftAlone) {
  UINT8 Response[32];
  UINT8 Count = sizeof(Response);
  UINT16 ErrorStatus = 0x1234;
  // With no data the message is only its header: length 3, NetFn/LUN, sequence 0 and the command.
  EXPECT_EQ(BtExecuteIpmiCmd(&Record->Protocol, GetDeviceId, nullptr, 0, Response, &Count, &ErrorStatus),
            EFI_SUCCESS);
  // The caller's value must survive even though a valid pointer was given.
  EXPECT_EQ(ErrorStatus, 0x1234);
  ASSERT_EQ(Bt->RequestsTaken.size(), 1u);
  EXPECT_EQ(Bt->RequestsTaken[0], (Bytes{0x03, 0x18, 0x00, 0x01}));
}

}  // namespace
}  // namespace host

// The SMIC transport against the SMIC interface model and the simulated BMC: a Get
// Device ID through slot 0, its exact register trace, the error codes and retries,
// the time budget, the 253/254/255-byte decisions and over-long responses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Simulator/SmicModel.h"
#include "Support/PlatformFixture.h"
#include "Support/PortTrace.h"
#include "Support/TransportTestSupport.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t Base = 0xCA9;
// The three registers sit on consecutive ports from 0xCA9: data, then control/status, then flags.
// The control port takes a control code when written and gives the status code when read, so one
// port shows both in a trace.
constexpr uint16_t Data = Base;
constexpr uint16_t Control = Base + 1;
constexpr uint16_t Flags = Base + 2;
// NetFn 06h with LUN 0 goes out as the first byte 18h (06h << 2), and the answer comes back under
// NetFn 07h as 1Ch.
constexpr UINT16 GetDeviceId = IPMI_NETFN_LUN_CMD(0x06, 0, 0x01);
// The simulated BMC answers this command with completion code C1h and takes request data of any
// length tested here, so it serves wherever a request must carry data bytes.
constexpr UINT16 UnknownAppCommand = IPMI_NETFN_LUN_CMD(0x06, 0, 0x99);

// Derived fixtures change Description in their constructors, because SetUp runs after construction
// and works on the platform already built.
class SmicTransport : public PlatformTest {
 protected:
  // A simulated BMC behind a SMIC model, from the platform builder.
  SmicTransport() {
    Description.Bmcs.resize(1);
    Description.Interfaces = {SmicAt(Base)};
  }

  void SetUp() override {
    PlatformTest::SetUp();
    Platform().FixedAtBuild.PcdFixedDebugPrintErrorLevel |= DEBUG_VERBOSE;
    // Borrowed pointers: the built platform keeps ownership, so Bmc and Smic must not be deleted
    // or used after it is gone.
    Bmc = Built().Bmcs[0].get();
    Smic = Built().Smic[0].get();
    Record = NewRecord();
    // A fatal failure here leaves SetUp early and the test body is skipped, so no test runs with a
    // null Record.
    ASSERT_NE(Record, nullptr);
    Record->BaseAddress = Base;
    BindSmicTransport(Record);
  }

  using Result = SlotCall;
  // One request through slot 0 with a response buffer of Capacity bytes.
  Result Execute(UINT16 NetFnLunCmd, Bytes Request = {}, UINT8 Capacity = 255) {
    // 0xEE fills the response buffer and 0x1234 presets the error status, so that a buffer or
    // status word the driver left alone can be told from one it wrote.
    return CallSlot(Record->Protocol.ExecuteIpmiCmd, &Record->Protocol, NetFnLunCmd, Request, Capacity, 0xEE, 0x1234);
  }
  std::string EndLine(EFI_STATUS Status) const {
    return "[IpmiInterfaceDxeSmm] SmicExecuteIpmiCmd End. Status: " + StatusName(Status);
  }

  SimulatedBmc *Bmc = nullptr;
  SmicModel *Smic = nullptr;
  IPMI_INTERFACE_PRIVATE *Record = nullptr;
};

TEST_F(SmicTransport, GetDeviceIdThroughSlotZeroReturnsTheBmcsAnswer) {
  Result R = Execute(GetDeviceId);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Response, DeviceIdAnswer());
  EXPECT_EQ(R.ErrorStatus, 0x8000) << "error code 00h read after WR_END";

  const std::vector<std::string> Lines = DebugLines();
  EXPECT_TRUE(HasBlock(Lines, {"[IpmiInterfaceDxeSmm] SmicExecuteIpmiCmd Start:", "  Request (18, 01)",
                               "    Status          : Success", "    Network Function: 06",
                               "    LUN             : 00", "    Command         : 01", "    Data Size       : 00",
                               "    Data            : "}));
  // The data size is printed in hex: 10 stands for 16 body bytes, counted from the completion
  // code. The NetFn/LUN and command bytes appear in the heading and are not part of that size.
  EXPECT_TRUE(HasBlock(Lines, {"  Response (1c, 01)", "    Status          : Success", "    Network Function: 07",
                               "    LUN             : 00", "    Command         : 01", "    Data Size       : 10",
                               "    Data            : 00 20 01 02 10 02 bf d9 7e 00 01 00 00 00 00 00 ",
                               EndLine(EFI_SUCCESS)}));
}

TEST_F(SmicTransport, TypeNameAndAttentionProbe) {
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceType(&Record->Protocol), 2u);

  // The filler shows whether a refused call wrote anything. "SMIC" needs five CHAR16 with its
  // terminator, so a size of 4 is refused and 5 is just enough.
  CHAR16 Name[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceName(&Record->Protocol, 4, Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Name[0], u'x') << "nothing written";
  EXPECT_EQ(Record->Protocol.GetIpmiInterfaceName(&Record->Protocol, 5, Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"SMIC");

  PortTrace Trace(Platform().Ports, Base, 3);
  EXPECT_FALSE(Record->CheckSmsAttention(Record));
  // A message waiting in the BMC's receive queue raises bit 04h in the flags register, which turns
  // the idle value 40h into 44h; the probe's answer follows that bit.
  Bmc->ReceiveQueue.push_back({0x00, 0x01});
  EXPECT_TRUE(Record->CheckSmsAttention(Record));
  EXPECT_EQ(Trace.Ops(), (std::vector<PortOp>{In8(Flags, 0x40), In8(Flags, 0x44)})) << "one read each, no write";
}

// A SMIC model that finishes each step and answers at once.
class SmicTransportAtOnce : public SmicTransport {
 protected:
  // With no step left pending, BUSY is already clear at the first flags read after each hand-over.
  // The trace then holds a fixed number of reads instead of one that depends on poll timing.
  SmicTransportAtOnce() { AnswerAtOnce(Description.Interfaces[0]); }
};

// The whole register traffic of one Get Device ID, with a BMC that answers each step at once.
TEST_F(SmicTransportAtOnce, GetDeviceIdRegisterTrace) {
  PortTrace Trace(Platform().Ports, Base, 3);
  ASSERT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);

  // Each hand-over writes the control code and the data byte before it sets BUSY (01h in flags),
  // since BUSY is what gives the step to the BMC. The status is read once BUSY is clear again.
  std::vector<PortOp> Expected = {
      // NetFn/LUN with WR_START; no TX_DATA_RDY wait for the first byte.
      In8(Flags, 0x40), Out8(Control, 0x41), Out8(Data, 0x18), Out8(Flags, 0x01), In8(Flags, 0x40),
      In8(Control, 0xC1),
      // The command with WR_END; the BMC's error code 00h follows the WR_END status.
      In8(Flags, 0x40), Out8(Control, 0x43), In8(Flags, 0x40), Out8(Data, 0x01), Out8(Flags, 0x01),
      In8(Flags, 0x80), In8(Control, 0xC3), In8(Data, 0x00),
  };
  // The answer starts with the response NetFn/LUN and the echoed command, so 18 bytes are read for
  // a body of 16. At seven accesses a byte that makes 126, plus 14 for the request.
  Bytes Response = {0x1C, 0x01};
  const Bytes Body = DeviceIdAnswer();
  Response.insert(Response.end(), Body.begin(), Body.end());
  for (size_t Index = 0; Index < Response.size(); Index++) {
    const bool First = Index == 0;
    const bool Last = Index + 1 == Response.size();
    Expected.push_back(In8(Flags, 0x80));
    // The last byte is also asked for with 45h: the driver learns that it was the last one from
    // the status C6h that comes back with it.
    Expected.push_back(Out8(Control, First ? 0x44 : 0x45));
    Expected.push_back(In8(Flags, 0x80));
    Expected.push_back(Out8(Flags, 0x01));
    // Once the last byte is handed over, no more data is waiting, so the flags show 40h (ready to
    // be written) instead of 80h (data to read).
    Expected.push_back(In8(Flags, Last ? 0x40 : 0x80));
    Expected.push_back(In8(Control, First ? 0xC4 : (Last ? 0xC6 : 0xC5)));
    Expected.push_back(In8(Data, Response[Index]));
  }
  EXPECT_EQ(Trace.Ops(), Expected) << "RD_END and GET_STATUS are never written";
}

// ---- Outcomes of one request ----

struct OutcomeCase {
  const char *Shows;
  // Runs after SetUp and before the request, so a row injects its faults into a platform that is
  // already built.
  std::function<void(SimulatedBmc &, SmicModel &)> Arrange;
  UINT16 NetFnLunCmd;
  Bytes Request;
  UINT8 Capacity;
  EFI_STATUS Status;
  // The caller's size variable after the call. A buffer that is too small gets the needed size, 16
  // for a capacity of 15; a body of 256 bytes does not fit in a UINT8 and is reported as 255.
  UINT8 Count;
  Bytes Response;  // expected leading bytes of the caller's buffer
  // Counted by the WR_START codes the model took: 0 means the request got stuck before its first
  // byte, and 4 is the first attempt plus three retries.
  size_t Attempts;
  // Bit 15 marks that an error code was read and the low byte holds it, so code 05h gives 0x8005.
  // 0x0000 means that no code was read, and that the preset 0x1234 was cleared.
  UINT16 ErrorStatus;
  // Some failures return without the closing debug line, among them the rows that use up their
  // retries and the buffer that is one byte short.
  bool EndLine;
};

class SmicOutcome : public SmicTransport, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SmicOutcome, StatusCountAttemptsAndErrorStatus) {
  const OutcomeCase &Case = GetParam();
  Case.Arrange(*Bmc, *Smic);
  // Drops the lines logged during setup, so that the search for the end line sees this request
  // alone.
  Platform().StatusCodes.ClearLines();
  Result R = Execute(Case.NetFnLunCmd, Case.Request, Case.Capacity);

  EXPECT_EQ(R.Status, Case.Status);
  EXPECT_EQ(R.Count, Case.Count);
  // Stops the test before the next check could form an iterator beyond the end of a shorter
  // response.
  ASSERT_GE(R.Response.size(), Case.Response.size());
  // Compares a prefix, so a row with an empty Response checks no bytes, and the row with a
  // 255-byte body checks the first 16.
  EXPECT_EQ(Bytes(R.Response.begin(), R.Response.begin() + static_cast<std::ptrdiff_t>(Case.Response.size())),
            Case.Response);
  EXPECT_EQ(Smic->WriteStarts, Case.Attempts) << "attempts that reached the BMC";
  EXPECT_EQ(R.ErrorStatus, Case.ErrorStatus);
  EXPECT_EQ(HasLine(EndLine(Case.Status)), Case.EndLine);
}

void Nothing(SimulatedBmc &, SmicModel &) {}
// ByteIndex counts from the NetFn/LUN byte in both phases: 1 is the command, and 2 is the first
// data byte of a request or the completion code of a response. By default the fault strikes on
// every attempt; a smaller Times lets a later retry through.
auto ErrorAt(bool InReadPhase, size_t ByteIndex, uint8_t Code,
             size_t Times = std::numeric_limits<size_t>::max()) {
  return [=](SimulatedBmc &, SmicModel &M) { M.Faults.ErrorAt = SmicErrorInjection{InReadPhase, ByteIndex, Code, Times}; };
}
// With these two bytes the request is four bytes long, so index 1 lies in its middle and index 2
// is a data byte. A plain Get Device ID ends at index 1.
const Bytes TwoDataBytes = {0xA5, 0x5A};

// Among the error codes, 01h and 05h are retried, while 02h, 03h and 04h end the request at once.
// Timeouts are not retried either: their rows show one attempt, or none when the first byte could
// not be sent.
INSTANTIATE_TEST_SUITE_P(
    Table, SmicOutcome,
    ::testing::Values(
        OutcomeCase{"capacity equal to the body", Nothing, GetDeviceId, {}, 16, EFI_SUCCESS, 16, DeviceIdAnswer(),
                    1, 0x8000, true},
        OutcomeCase{"capacity one byte short", Nothing, GetDeviceId, {}, 15, EFI_BUFFER_TOO_SMALL, 16,
                    Bytes(15, 0xEE), 1, 0x8000, false},
        OutcomeCase{"completion code C0h",
                    [](SimulatedBmc &B, SmicModel &) { B.Faults.CompletionCodeFor[0x0601] = 0xC0; }, GetDeviceId,
                    {}, 255, EFI_LOAD_ERROR, 1, {0xC0}, 1, 0x8000, true},
        OutcomeCase{"wrong NetFn with the body copied",
                    [](SimulatedBmc &B, SmicModel &) { B.Faults.WrongNetFn = 0x0B; }, GetDeviceId, {}, 255,
                    EFI_NO_MAPPING, 16, DeviceIdAnswer(), 1, 0x8000, true},
        OutcomeCase{"error 01h at a middle request byte, retried to 4 attempts", ErrorAt(false, 1, 0x01),
                    UnknownAppCommand, TwoDataBytes, 255, EFI_ABORTED, 255, {}, 4, 0x8001, false},
        OutcomeCase{"error 01h twice, then through", ErrorAt(false, 1, 0x01, 2), GetDeviceId, {}, 255, EFI_SUCCESS,
                    16, DeviceIdAnswer(), 3, 0x8000, true},
        OutcomeCase{"error 05h buffer full, retried to 4 attempts", ErrorAt(false, 2, 0x05), UnknownAppCommand,
                    TwoDataBytes, 255, EFI_DEVICE_ERROR, 255, {}, 4, 0x8005, false},
        OutcomeCase{"error 02h illegal control code, not retried", ErrorAt(false, 1, 0x02), GetDeviceId, {}, 255,
                    EFI_INVALID_PARAMETER, 255, {}, 1, 0x8002, true},
        OutcomeCase{"error 03h no response, not retried", ErrorAt(false, 1, 0x03), GetDeviceId, {}, 255,
                    EFI_NO_RESPONSE, 255, {}, 1, 0x8003, true},
        OutcomeCase{"error 04h illegal command, not retried", ErrorAt(false, 0, 0x04), GetDeviceId, {}, 255,
                    EFI_INVALID_PARAMETER, 255, {}, 1, 0x8004, true},
        OutcomeCase{"error 01h at the completion code in the read phase", ErrorAt(true, 2, 0x01), GetDeviceId, {},
                    255, EFI_ABORTED, 255, {}, 4, 0x8001, false},
        OutcomeCase{"code 06h counts as success and ends the write early; no response ever becomes ready",
                    ErrorAt(false, 0, 0x06), GetDeviceId, {}, 255, EFI_TIMEOUT, 255, {}, 1, 0x8006, true},
        OutcomeCase{"RD_END on the first byte: count 0", [](SimulatedBmc &, SmicModel &M) { M.Faults.EndReadAt = 0; },
                    GetDeviceId, {}, 255, EFI_SUCCESS, 0, {}, 1, 0x8000, true},
        OutcomeCase{"RD_END on the completion code: count 1",
                    [](SimulatedBmc &, SmicModel &M) { M.Faults.EndReadAt = 2; }, GetDeviceId, {}, 255, EFI_SUCCESS,
                    1, {0x00}, 1, 0x8000, true},
        OutcomeCase{"255 body bytes fit", [](SimulatedBmc &B, SmicModel &) { B.Faults.ResponseLength = 255; },
                    GetDeviceId, {}, 255, EFI_SUCCESS, 255, DeviceIdAnswer(), 1, 0x8000, true},
        OutcomeCase{"256 body bytes: too long, count 255",
                    [](SimulatedBmc &B, SmicModel &) { B.Faults.ResponseLength = 256; }, GetDeviceId, {}, 255,
                    EFI_BUFFER_TOO_SMALL, 255, Bytes(255, 0xEE), 1, 0x8000, true},
        OutcomeCase{"256 body bytes into a 32-byte buffer: count 255, the buffer untouched",
                    [](SimulatedBmc &B, SmicModel &) { B.Faults.ResponseLength = 256; }, GetDeviceId, {}, 32,
                    EFI_BUFFER_TOO_SMALL, 255, Bytes(32, 0xEE), 1, 0x8000, true},
        OutcomeCase{"a BMC that never ends the response is stopped at the buffer's end",
                    [](SimulatedBmc &, SmicModel &M) {
                      // The status that ends a response does not arrive within the buffer's
                      // length, so the driver's own limit has to stop the read loop.
                      M.Faults.ExtraResponseBytes = std::numeric_limits<size_t>::max();
                    },
                    GetDeviceId, {}, 255, EFI_BUFFER_TOO_SMALL, 255, Bytes(255, 0xEE), 1, 0x8000, true},
        OutcomeCase{"BUSY never clears", [](SimulatedBmc &, SmicModel &M) { M.Faults.BusyForever = true; },
                    GetDeviceId, {}, 255, EFI_TIMEOUT, 255, {}, 0, 0x0000, true},
        OutcomeCase{"TX_DATA_RDY never set", [](SimulatedBmc &, SmicModel &M) { M.Faults.NeverTxReady = true; },
                    GetDeviceId, {}, 255, EFI_TIMEOUT, 255, {}, 1, 0x0000, true},
        OutcomeCase{"RX_DATA_RDY never set", [](SimulatedBmc &, SmicModel &M) { M.Faults.NeverRxReady = true; },
                    GetDeviceId, {}, 255, EFI_TIMEOUT, 255, {}, 1, 0x8000, true},
        OutcomeCase{"BMC not started", [](SimulatedBmc &B, SmicModel &) { B.Faults.NeverStarted = true; },
                    GetDeviceId, {}, 255, EFI_TIMEOUT, 255, {}, 0, 0x0000, true}),
    RowName);

TEST_F(SmicTransport, StuckInterfaceTimesOutOnTheBudgetWithoutRetry) {
  Smic->Faults.BusyForever = true;
  // This is the simulated clock, so the five seconds cost no real waiting.
  const uint64_t Start = Platform().Clock.NowNs();
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_TIMEOUT);
  const uint64_t Spent = Platform().Clock.NowNs() - Start;
  EXPECT_GE(Record->ElapsedTime, Record->Timeout);
  EXPECT_GE(Spent, 5'000'000'000ull);
  // A second attempt would spend another 5 s; the 100 µs margin leaves room just for the final
  // poll.
  EXPECT_LT(Spent, 5'000'100'000ull) << "one attempt, no more than one poll beyond the budget";
}

// A SMIC model whose every step takes 1.5 s.
class SmicTransportSlowSteps : public SmicTransport {
 protected:
  SmicTransportSlowSteps() { Description.Interfaces[0].TakeNs = 1'500'000'000ull; }
};

TEST_F(SmicTransportSlowSteps, EveryRetriedAttemptHasItsOwnBudget) {
  // Each step takes 1.5 s and the second byte is aborted: every attempt spends
  // about 3 s of its own 5 s; all four run.
  Smic->Faults.ErrorAt = SmicErrorInjection{false, 1, smic::ErrAborted};
  // Four attempts of about 3 s add up to some 12 s. With one 5 s budget shared between them, the
  // second attempt would end in EFI_TIMEOUT instead.
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_ABORTED);
  EXPECT_EQ(Smic->WriteStarts, 4u);
}

TEST_F(SmicTransport, ReadyWithoutErrorInTheReadPhaseReportsOnlyTheBytesOfThisResponse) {
  // A full answer first leaves 16 bytes in the response buffer ...
  ASSERT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);
  // ... then READY with code 00h after the completion code ends the next read.
  Smic->Faults.ErrorAt = SmicErrorInjection{true, 3, smic::ErrNone};
  Result R = Execute(GetDeviceId);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  // Three bytes arrived before the early end, at indexes 0 to 2. Without the two header bytes that
  // leaves the completion code, hence 1.
  EXPECT_EQ(R.Count, 1) << "not the caller's capacity of stale bytes";
  EXPECT_EQ(R.Response, (Bytes{0x00}));
}

// An attempt that read a completion code and was then aborted leaves no code behind
// for the next attempt, whose answer carries none.
TEST_F(SmicTransport, RetryDoesNotReportTheAbortedAttemptsCompletionCode) {
  // The key holds the NetFn in the high byte and the command in the low byte.
  Bmc->Faults.CompletionCodeFor[0x0601] = 0xC0;
  Bmc->Faults.ResponseLength = 4;  // C0h and three more bytes
  Smic->Faults.ErrorAt = SmicErrorInjection{true, 3, smic::ErrAborted, 1};  // after the completion code
  Bmc->OnRequest = [&](const IpmiMessage &) {
    // Set from the start, this would end the first attempt at index 1, before its completion code
    // is read, and there would be nothing stale to find.
    if (Bmc->Requests.size() == 2) Smic->Faults.EndReadAt = 1;  // the retry's answer ends after its header
  };
  Result R = Execute(GetDeviceId);
  EXPECT_EQ(Smic->WriteStarts, 2u);
  // A C0h carried over from the first attempt would show up here as EFI_LOAD_ERROR with a count of
  // 1.
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Count, 0);
}

// ---- Request length ----

class SmicRequestLength : public SmicTransport, public ::testing::WithParamInterface<UINT8> {};

TEST_P(SmicRequestLength, GoesOutWholeWithWrStartWrNextAndWrEnd) {
  const UINT8 Size = GetParam();
  Bytes Request(Size);
  for (size_t Index = 0; Index < Request.size(); Index++) {
    // Values 1 to 255 differ from each other and do not wrap even at the largest size, so a lost,
    // repeated or swapped byte changes the comparison.
    Request[Index] = static_cast<uint8_t>(Index + 1);
  }
  Result R = Execute(UnknownAppCommand, Request);
  EXPECT_EQ(R.Status, EFI_LOAD_ERROR);
  EXPECT_EQ(R.Response, (Bytes{0xC1})) << "the BMC took the whole request and answered it";

  // Built by size: GCC 12 mistakes an insert behind a two-byte initializer list for an overrun.
  Bytes Sent(2 + Request.size());
  Sent[0] = 0x18;
  Sent[1] = 0x99;
  std::copy(Request.begin(), Request.end(), Sent.begin() + 2);
  // Must be fatal, since the next line takes the first element.
  ASSERT_EQ(Smic->RequestsTaken.size(), 1u);
  EXPECT_EQ(Smic->RequestsTaken[0], Sent);

  // The model logs control codes for both phases. The first Sent.size() belong to the write, one
  // for each byte, and the read codes follow them.
  std::vector<uint8_t> WriteCodes(Smic->ControlCodes.begin(), Smic->ControlCodes.begin() + Sent.size());
  // Even an empty request sends two bytes, so the first and last entries are distinct: size 0
  // gives WR_START and WR_END with no WR_NEXT between them.
  std::vector<uint8_t> Expected(Sent.size(), smic::CcWrNext);
  Expected.front() = smic::CcWrStart;
  Expected.back() = smic::CcWrEnd;
  EXPECT_EQ(WriteCodes, Expected);
}

// With the two header bytes, 253, 254 and 255 data bytes become 255, 256 and 257 on the wire, on
// both sides of what an 8-bit length can hold.
INSTANTIATE_TEST_SUITE_P(Table, SmicRequestLength, ::testing::Values(0, 1, 253, 254, 255),
                         [](const auto &Info) { return std::to_string(Info.param) + "DataBytes"; });

// ---- Arguments ----

struct RejectedCase {
  const char *Shows;
  bool NullThis;
  bool NullRequestData;
  bool NullResponse;
  bool NullCount;
  // The null RequestData check returns without the closing debug line, unlike the other three
  // rejections.
  bool EndLine;
};

class SmicRejected : public SmicTransport, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(SmicRejected, InvalidParameterBeforeAnyIo) {
  const RejectedCase &Case = GetParam();
  UINT8 Request[1] = {0};
  UINT8 Response[256];
  UINT8 Count = 255;
  UINT16 ErrorStatus = 0x1234;
  Platform().StatusCodes.ClearLines();
  // Taken after SetUp, so that port accesses made while building the platform do not count.
  const uint64_t Accesses = Platform().Ports.AccessCount();

  // The request size is fixed at 1, which is what makes a null RequestData invalid here; with size
  // 0 the same null pointer is accepted.
  EFI_STATUS Status = SmicExecuteIpmiCmd(Case.NullThis ? nullptr : &Record->Protocol, GetDeviceId,
                                         Case.NullRequestData ? nullptr : Request, 1,
                                         Case.NullResponse ? nullptr : Response, Case.NullCount ? nullptr : &Count,
                                         &ErrorStatus);
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Platform().Ports.AccessCount(), Accesses);
  EXPECT_EQ(ErrorStatus, 0x1234) << "left alone before the checks pass";
  EXPECT_EQ(HasLine(EndLine(EFI_INVALID_PARAMETER)), Case.EndLine);
}

// Each row makes a single pointer null, so a rejection can be put down to that argument.
INSTANTIATE_TEST_SUITE_P(Table, SmicRejected,
                         ::testing::Values(RejectedCase{"null This", true, false, false, false, true},
                                           RejectedCase{"null ResponseData", false, false, true, false, true},
                                           RejectedCase{"null ResponseDataSize", false, false, false, true, true},
                                           RejectedCase{"null RequestData with one byte", false, true, false, false,
                                                        false}),
                         RowName);

TEST_F(SmicTransport, NullErrorStatusAndNullRequestDataWithoutDataAreAccepted) {
  UINT8 Response[32];
  // Goes in as the capacity, 32, and comes back as the body length, 16.
  UINT8 Count = sizeof(Response);
  EXPECT_EQ(SmicExecuteIpmiCmd(&Record->Protocol, GetDeviceId, nullptr, 0, Response, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 16);
}

}  // namespace
}  // namespace host

// The KCS transport against the KCS model and the simulated BMC: the request through
// slot 0, its register traffic, the error exits and retries, the time budget, the
// sizes at the edges and the buffers it must not overrun.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "Simulator/KcsModel.h"
#include "Support/PlatformFixture.h"
#include "Support/PortTrace.h"
#include "Support/TransportTestSupport.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
// The transport learns these two ports from the record: BaseAddress, and BaseAddress plus
// AddressOffset.
constexpr uint16_t KcsBase = 0xCA2;
constexpr uint16_t KcsStatus = 0xCA3;
// NetFn, LUN and command packed into one value. On the wire NetFn 06h with LUN 0 is the byte 0x18,
// followed by the command 0x01.
constexpr uint16_t GetDeviceId = IPMI_NETFN_LUN_CMD(0x06, 0, 0x01);
// The virtual clock and the record's Timeout both count nanoseconds, so this constant can be used
// with either.
constexpr uint64_t Second = 1000000000ULL;

class KcsTransport : public PlatformTest {
 protected:
  // A simulated BMC behind a KCS model, from the platform builder.
  KcsTransport() {
    // Derived fixtures change Description in their own constructors, which run after this one and
    // before SetUp. From SetUp on, the tests work with the platform that was built.
    Description.Bmcs.resize(1);
    Description.Interfaces = {KcsAt(KcsBase)};
  }

  void SetUp() override {
    // The base class has to go first: Built() is used right after it to find the BMC and the
    // model.
    PlatformTest::SetUp();
    // Bmc and Kcs are plain pointers to objects that Built() owns, so the fixture must not delete
    // them.
    Bmc = Built().Bmcs[0].get();
    Kcs = Built().Kcs[0].get();
    Private = NewRecord();
    Private->BaseAddress = KcsBase;
    Private->AddressOffset = 1;
    BindKcsTransport(Private);
  }

  // Takes the built KCS model off the bus: the ports read all ones.
  void RemoveKcs() {
    // Destroying the model is what releases its ports. Kcs is cleared with it so that it does not
    // dangle, and a test must not use Kcs after this call.
    Built().Kcs[0].reset();
    Kcs = nullptr;
  }

  using Outcome = SlotCall;
  // One request through slot 0 with a caller's buffer of 0xAA bytes.
  Outcome Execute(UINT16 NetFnLunCmd, Bytes Request = {}, UINT8 Capacity = 255) {
    // The 0xAA fill lets a test see which bytes of the caller's buffer were written. The default
    // capacity of 255 is the largest an 8-bit count can express.
    return CallSlot(Private->Protocol.ExecuteIpmiCmd, &Private->Protocol, NetFnLunCmd, Request, Capacity, 0xAA,
                    0x1234);
  }

  SimulatedBmc *Bmc = nullptr;
  KcsModel *Kcs = nullptr;
  IPMI_INTERFACE_PRIVATE *Private = nullptr;
};

TEST_F(KcsTransport, GetDeviceIdThroughSlotZeroAndTheDumpLines) {
  Outcome Result = Execute(GetDeviceId);
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  // The count covers the completion code and 15 bytes of device ID, but not the two header bytes.
  // The dump prints the same size in hex as 10.
  EXPECT_EQ(Result.Count, 16);
  EXPECT_EQ(Result.Response, DeviceIdAnswer());
  EXPECT_EQ(Result.ErrorStatus, 0);

  const std::vector<std::string> Expected = {
      "",
      "[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd Start:",
      "  Request (18, 01)",
      "    Status          : Success",
      "    Network Function: 06",
      "    LUN             : 00",
      "    Command         : 01",
      "    Data Size       : 00",
      "    Data            : ",
      "  Response (1c, 01)",
      "    Status          : Success",
      "    Network Function: 07",
      "    LUN             : 00",
      "    Command         : 01",
      "    Data Size       : 10",
      "    Data            : 00 20 01 02 10 02 bf d9 7e 00 01 00 00 00 00 00 ",
      "[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: Success",
  };
  std::vector<std::string> Lines = DebugLines();
  // Other lines may come before the request's own, so the dump is located by its start line. The
  // comparison begins one line earlier to include the blank line and runs to the end, so nothing
  // may be logged after the End line.
  auto Start = std::find(Lines.begin(), Lines.end(), Expected[1]);
  ASSERT_NE(Start, Lines.end());
  ASSERT_GE(Start - Lines.begin(), 1);
  EXPECT_EQ(std::vector<std::string>(Start - 1, Lines.end()), Expected);
}

TEST_F(KcsTransport, TypeNameAndAttentionProbe) {
  EXPECT_EQ(Private->Protocol.GetIpmiInterfaceType(&Private->Protocol), 1u);
  // Filled with x so that a write by the rejected call would show. Three characters have no room
  // for the terminator of "KCS"; four are just enough.
  CHAR16 Name[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(Private->Protocol.GetIpmiInterfaceName(&Private->Protocol, 3, Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Name[0], u'x');
  EXPECT_EQ(Private->Protocol.GetIpmiInterfaceName(&Private->Protocol, 4, Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"KCS");

  PortTrace Trace(Platform().Ports, KcsBase, 2);
  EXPECT_FALSE(Private->CheckSmsAttention(Private));
  Bmc->ReceiveQueue.push_back({0x00});
  EXPECT_TRUE(Private->CheckSmsAttention(Private));
  // Each probe is a single status read and leaves the data port alone, so asking for attention
  // cannot disturb a transfer. Bit 0x04 is SMS_ATN.
  EXPECT_EQ(Trace.Ops(), (std::vector<PortOp>{In8(KcsStatus, 0x00), In8(KcsStatus, 0x04)}));
}

// A KCS model that takes and offers bytes and answers at once.
class KcsTransportAtOnce : public KcsTransport {
 protected:
  KcsTransportAtOnce() { AnswerAtOnce(Description.Interfaces[0]); }
};

// With a BMC that takes and offers bytes at once, every wait succeeds on its first
// poll, so the trace is the message flow alone.
TEST_F(KcsTransportAtOnce, RegisterTraceOfGetDeviceId) {
  PortTrace Trace(Platform().Ports, KcsBase, 2);
  ASSERT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);

  // Before the first write the transport waits for IBF to clear and checks that no old byte is
  // waiting in the data register.
  std::vector<PortOp> Expected = {
      In8(KcsStatus, 0x00), In8(KcsStatus, 0x00),  // IBF clear; OBF clear
  };
  // Appends one write and the three status reads that follow it. All three see the same value
  // because the model has already taken the byte: 0x88 after a control code, 0x80 after data.
  auto Written = [&](PortOp Write, uint8_t Status) {
    Expected.push_back(Write);
    Expected.insert(Expected.end(), {In8(KcsStatus, Status), In8(KcsStatus, Status), In8(KcsStatus, Status)});
  };
  Written(Out8(KcsStatus, 0x61), 0x88);  // WRITE_START: WRITE, C/D#
  Written(Out8(KcsBase, 0x18), 0x80);    // NetFn/LUN
  Written(Out8(KcsStatus, 0x62), 0x88);  // WRITE_END
  // Not added through Written: the model answers at once, so the next status reads already show
  // READ with a byte on offer (0x41) and belong to the read loop.
  Expected.push_back(Out8(KcsBase, 0x01));  // the command goes last
  Bytes Response = {0x1C, 0x01};
  Bytes Body = DeviceIdAnswer();
  Response.insert(Response.end(), Body.begin(), Body.end());
  // Each of the 18 bytes, two of header and 16 of body, costs five accesses. The whole exchange is
  // 2 + 12 + 1 + 90 + 5 = 110 accesses.
  for (uint8_t Byte : Response) {
    // IBF clear, state READ, OBF set, the byte, READ
    Expected.insert(Expected.end(),
                    {In8(KcsStatus, 0x41), In8(KcsStatus, 0x41), In8(KcsStatus, 0x41), In8(KcsBase, Byte),
                     Out8(KcsBase, 0x68)});
  }
  // IBF clear and state IDLE ends the loop; IDLE again; OBF set; the dummy byte.
  Expected.insert(Expected.end(), {In8(KcsStatus, 0x01), In8(KcsStatus, 0x01), In8(KcsStatus, 0x01),
                                   In8(KcsStatus, 0x01), In8(KcsBase, 0x00)});
  EXPECT_EQ(Trace.Ops(), Expected);
}

// The order of the writes for requests of 0, 1 and 2 data bytes.
TEST_F(KcsTransport, WriteOrderPutsTheLastByteAfterWriteEnd) {
  struct Case {
    Bytes Data;
    std::vector<PortOp> Writes;
  };
  // With no data the command itself is the last byte and moves behind WRITE_END. With data, the
  // command goes before it and the final data byte after it.
  const Case Cases[] = {
      {{}, {Out8(KcsStatus, 0x61), Out8(KcsBase, 0x18), Out8(KcsStatus, 0x62), Out8(KcsBase, 0x04)}},
      {{0x11},
       {Out8(KcsStatus, 0x61), Out8(KcsBase, 0x18), Out8(KcsBase, 0x04), Out8(KcsStatus, 0x62), Out8(KcsBase, 0x11)}},
      {{0x11, 0x22},
       {Out8(KcsStatus, 0x61), Out8(KcsBase, 0x18), Out8(KcsBase, 0x04), Out8(KcsBase, 0x11), Out8(KcsStatus, 0x62),
        Out8(KcsBase, 0x22)}},
  };
  for (const Case &C : Cases) {
    PortTrace Trace(Platform().Ports, KcsBase, 2);
    // The result is ignored because only the writes matter here. A new trace for each case keeps
    // their writes apart.
    Execute(IPMI_NETFN_LUN_CMD(0x06, 0, 0x04), C.Data);
    std::vector<PortOp> Writes;
    for (const PortOp &Op : Trace.Ops()) {
      // Drops the READ acknowledges (0x68) of the response phase. This works because no request
      // byte in the table has that value.
      if (Op.IsWrite && Op.Value != 0x68) Writes.push_back(Op);
    }
    EXPECT_EQ(Writes, C.Writes) << C.Data.size() << " data bytes";
  }
}

struct SizeCase {
  const char *Shows;
  size_t DataBytes;
};

class KcsRequestSizes : public KcsTransport, public ::testing::WithParamInterface<SizeCase> {};

// Requests go to an unknown command, so the BMC answers C1h whatever their size.
TEST_P(KcsRequestSizes, ArriveWhole) {
  // Numbering the bytes from 1 gives every position its own value, up to 0xFF for 255 bytes, so a
  // lost, repeated or swapped byte shows in the comparison.
  Bytes Data(GetParam().DataBytes);
  for (size_t Index = 0; Index < Data.size(); Index++) Data[Index] = static_cast<uint8_t>(Index + 1);
  // Only the status port is traced. The longer requests also contain the data value 0x62, which
  // would otherwise be counted as a WRITE_END.
  PortTrace Trace(Platform().Ports, KcsStatus, 1);
  Outcome Result = Execute(IPMI_NETFN_LUN_CMD(0x06, 0, 0x99), Data);
  // A completion code other than zero turns into EFI_LOAD_ERROR, yet the code itself still reaches
  // the caller.
  EXPECT_EQ(Result.Status, EFI_LOAD_ERROR);
  EXPECT_EQ(Result.Response, Bytes{0xC1});
  ASSERT_EQ(Bmc->Requests.size(), 1u);
  EXPECT_EQ(Bmc->Requests[0].Command, 0x99);
  EXPECT_EQ(Bmc->Requests[0].Data, Data);
  // An error reported by the BMC is an answer, not a failed transfer, so it is not retried.
  EXPECT_EQ(Kcs->WriteStarts, 1u);
  size_t WriteEnds = 0;
  for (const PortOp &Op : Trace.Ops()) WriteEnds += (Op.IsWrite && Op.Value == 0x62);
  EXPECT_EQ(WriteEnds, 1u);
}

// The header adds two bytes: 253 data bytes make a message of 255, while 254 and 255 make 256 and
// 257, which an 8-bit position can no longer count.
INSTANTIATE_TEST_SUITE_P(Table, KcsRequestSizes,
                         ::testing::Values(SizeCase{"no data", 0}, SizeCase{"one byte", 1},
                                           SizeCase{"253 bytes, the most an 8-bit position reaches", 253},
                                           SizeCase{"254 bytes", 254}, SizeCase{"255 bytes", 255}),
                         RowName);

// One row of the error table: Set injects a fault or changes the record before a single Get Device
// ID request, and the other fields are what must come out.
struct ExitCase {
  const char *Shows;
  std::function<void(KcsTransport &, KcsModel &, SimulatedBmc &, IPMI_INTERFACE_PRIVATE &)> Set;
  EFI_STATUS Status;
  // Zero when the model never takes the WRITE_START, as in the time-out rows where IBF stays set.
  unsigned Attempts;     // write transfers that reached the model
  unsigned Aborts;       // GET_STATUS/ABORT codes the model took
  UINT16 ErrorStatus;
};

class KcsErrorExits : public KcsTransport, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(KcsErrorExits, StatusRetriesAndErrorStatus) {
  GetParam().Set(*this, *Kcs, *Bmc, *Private);
  // Noted before the call for the time limit checked below. That limit is multiplied by 1 +
  // RetryCount because the first attempt is not a retry.
  const uint64_t Before = Platform().Clock.NowNs();
  Outcome Result = Execute(GetDeviceId);
  EXPECT_EQ(Result.Status, GetParam().Status);
  EXPECT_EQ(Kcs->WriteStarts, GetParam().Attempts);
  EXPECT_EQ(Kcs->Aborts, GetParam().Aborts);
  EXPECT_EQ(Result.ErrorStatus, GetParam().ErrorStatus);
  // However it ends, it ends within the attempts' budgets of virtual time.
  EXPECT_LE(Platform().Clock.NowNs() - Before, (1 + Private->RetryCount) * (Private->Timeout + Second / 10));
  // The End line has to appear with the final status on each exit, not only on success.
  EXPECT_TRUE(HasLine("[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: " +
                      StatusName(GetParam().Status)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, KcsErrorExits,
    ::testing::Values(
        ExitCase{"ERROR at every write: aborted after four attempts",
                 [](auto &, KcsModel &K, auto &, auto &) {
                   // Write byte 1 is the NetFn byte, and the fault hits every transfer: one
                   // attempt and three retries. The code is reported in the low byte under 0x80,
                   // so 0xC5 becomes 0x80C5.
                   K.Faults.ErrorAtWriteByte = 1;
                   K.Faults.ErrorCode = 0xC5;
                 },
                 EFI_ABORTED, 4, 4, 0x80C5},
        ExitCase{"ERROR once: the second attempt succeeds and the code stays",
                 [](auto &, KcsModel &K, auto &, auto &) {
                   K.Faults.ErrorAtWriteByte = 2;
                   // Only the first transfer fails. The retry succeeds but ErrorStatus keeps
                   // 0x80FF, so a caller cannot take a non-zero ErrorStatus to mean that the call
                   // failed.
                   K.Faults.ErrorTransfers = 1;
                 },
                 EFI_SUCCESS, 2, 1, 0x80FF},
        ExitCase{"ERROR at WRITE_START",
                 [](auto &, KcsModel &K, auto &, auto &) { K.Faults.ErrorAtWriteByte = 0; },
                 EFI_ABORTED, 4, 4, 0x80FF},
        ExitCase{"ERROR during the read",
                 [](auto &, KcsModel &K, auto &, auto &) { K.Faults.ErrorAtReadByte = 3; },
                 EFI_ABORTED, 4, 4, 0x80FF},
        ExitCase{"no retries: one attempt",
                 [](auto &, KcsModel &K, auto &, IPMI_INTERFACE_PRIVATE &P) {
                   K.Faults.ErrorAtWriteByte = 1;
                   // RetryCount counts the attempts after the first, so zero still sends the
                   // request once.
                   P.RetryCount = 0;
                 },
                 EFI_ABORTED, 1, 1, 0x80FF},
        ExitCase{"abort sequence never back to IDLE: ten passes",
                 [](auto &, KcsModel &K, auto &, auto &) {
                   K.Faults.ErrorAtWriteByte = 1;
                   // Each pass reads a code but ends in ERROR, so the sequence starts again, ten
                   // times in all. The request is then given up with EFI_DEVICE_ERROR and not
                   // retried, hence a single attempt.
                   K.Faults.AbortNeverIdle = true;
                 },
                 EFI_DEVICE_ERROR, 1, 10, 0x8000},  // later passes read 00h: the code was read out
        ExitCase{"abort ignored, never READ: ten passes, no code read",
                 [](auto &, KcsModel &K, auto &, auto &) {
                   K.Faults.ErrorAtWriteByte = 1;
                   // No pass reaches READ, so no code is ever fetched and ErrorStatus stays 0
                   // without the 0x80 mark. The model counts the aborts even though it ignores
                   // them.
                   K.Faults.IgnoreAbort = true;
                 },
                 EFI_DEVICE_ERROR, 1, 10, 0x0000},
        ExitCase{"IBF never clears",
                 [](auto &, KcsModel &K, auto &, auto &) { K.Faults.NeverReady = true; },
                 EFI_TIMEOUT, 0, 0, 0x0000},
        ExitCase{"BMC never starts",
                 [](auto &, auto &, SimulatedBmc &B, auto &) { B.Faults.NeverStarted = true; },
                 EFI_TIMEOUT, 0, 0, 0x0000},
        ExitCase{"BMC starts after 2 s: within the budget",
                 [](auto &, auto &, SimulatedBmc &B, auto &) { B.Faults.NotStartedUntilNs = 2 * Second; },
                 EFI_SUCCESS, 1, 0, 0x0000},
        ExitCase{"busy for 6 s: beyond the budget",
                 [](auto &, KcsModel &K, auto &, auto &) { K.Faults.BusyUntilNs = 6 * Second; },
                 EFI_TIMEOUT, 0, 0, 0x0000},
        ExitCase{"read ends IDLE without the dummy byte",
                 [](auto &, KcsModel &K, auto &, auto &) { K.Faults.NoDummyByte = true; },
                 EFI_TIMEOUT, 1, 0, 0x0000}),
    RowName);

TEST_F(KcsTransport, NothingAttachedTimesOutInOneBudget) {
  RemoveKcs();  // the ports read all ones: IBF always set
  const uint64_t Before = Platform().Clock.NowNs();
  Outcome Result = Execute(GetDeviceId);
  EXPECT_EQ(Result.Status, EFI_TIMEOUT);
  const uint64_t Spent = Platform().Clock.NowNs() - Before;
  // ElapsedTime is the transport's own account of its waiting, and Spent is what the clock shows.
  // Both have to reach the budget.
  EXPECT_GE(Private->ElapsedTime, Private->Timeout);
  EXPECT_GE(Spent, 5 * Second);
  EXPECT_LT(Spent, 5 * Second + Second / 1000);  // one budget, not one per attempt
}

// A KCS model that takes 30 us for each byte.
class KcsTransportSlowBytes : public KcsTransport {
 protected:
  // With 30 us for each byte, a few bytes are enough to use up a small time budget.
  KcsTransportSlowBytes() { Description.Interfaces[0].TakeNs = 30000; }
};

// The error exit's waits draw on the budget the write phase already used.
TEST_F(KcsTransportSlowBytes, BudgetRunsOutInsideTheErrorExit) {
  // WRITE_START and the NetFn byte use about 60 us before ERROR appears. The abort command brings
  // that to about 90 us, so the wait after the 00h byte passes the limit.
  Private->Timeout = 100000;  // 100 us
  Kcs->Faults.AbortNeverIdle = true;
  Kcs->Faults.ErrorAtWriteByte = 1;
  PortTrace Trace(Platform().Ports, KcsBase, 2);
  Outcome Result = Execute(GetDeviceId);
  EXPECT_EQ(Result.Status, EFI_TIMEOUT);
  EXPECT_GE(Kcs->Aborts, 1u);
  // Staying below ten shows that the budget ended the sequence and not the limit on passes, which
  // AbortNeverIdle would otherwise run into.
  EXPECT_LT(Kcs->Aborts, 10u);
  EXPECT_EQ(Kcs->WriteStarts, 1u);  // a time-out is not retried
  EXPECT_GE(Private->ElapsedTime, Private->Timeout);
  // The failing wait was the last thing the transport did on the interface.
  ASSERT_FALSE(Trace.Ops().empty());
  // Ending on a status read means that no further byte was written once the wait had failed.
  EXPECT_EQ(Trace.Ops().back().Port, KcsStatus);
  EXPECT_FALSE(Trace.Ops().back().IsWrite);
}

TEST_F(KcsTransport, CapacityEqualToTheLengthCopiesOneLessIsTooSmall) {
  // The body is exactly 16 bytes, so this capacity leaves no room to spare.
  Outcome Fits = Execute(GetDeviceId, {}, 16);
  EXPECT_EQ(Fits.Status, EFI_SUCCESS);
  EXPECT_EQ(Fits.Response, DeviceIdAnswer());

  Outcome Short = Execute(GetDeviceId, {}, 15);
  // Count is raised from the 15 passed in to the size needed, so a caller can repeat the request
  // with a large enough buffer.
  EXPECT_EQ(Short.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Short.Count, 16);  // the size needed
  EXPECT_EQ(Short.Buffer, Bytes(256, 0xAA));  // nothing copied
}

// The BMC answers every request with completion code 0 and 299 more bytes: 1, 2, 3, ...
class KcsLongAnswer : public KcsTransport {
 protected:
  KcsLongAnswer() {
    BmcAnswer Long;
    // Together with the leading completion code 0, body byte N holds N modulo 256. The test can
    // therefore compare each byte with its own index.
    for (size_t Index = 1; Index < 300; Index++) Long.Data.push_back(static_cast<uint8_t>(Index));
    Description.Bmcs[0].Answers = {Long};
  }
};

TEST_F(KcsLongAnswer, MoreThan255BodyBytesKeepsTheFirst255) {
  // A marker just behind the 255 bytes the transport may use. Storing one byte too many would
  // overwrite it.
  Private->ResponseBuffer[255] = 0xEE;

  Outcome Result = Execute(GetDeviceId, {}, 255);
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Count, 255);
  for (size_t Index = 0; Index < 255; Index++) ASSERT_EQ(Result.Response[Index], static_cast<uint8_t>(Index));
  EXPECT_EQ(Private->ResponseBuffer[255], 0xEE);  // the record's buffer ends at 255 bytes used
  EXPECT_EQ(Result.Buffer[255], 0xAA);            // and so does the caller's
  // The 45 bytes that do not fit still have to be read and acknowledged. Stopping at 255 would
  // leave the model in READ.
  EXPECT_EQ(Kcs->CurrentState(), kcs::State::Idle);  // all 300 were read and acknowledged

  Outcome Small = Execute(GetDeviceId, {}, 254);
  EXPECT_EQ(Small.Status, EFI_BUFFER_TOO_SMALL);
  // The size reported is the 255 bytes kept, not the 300 the BMC sent.
  EXPECT_EQ(Small.Count, 255);
}

TEST_F(KcsTransport, EndlessResponseStopsAtTheBufferWithinTheBudget) {
  Kcs->Faults.EndlessResponse = true;
  // The model never leaves READ, so only the budget ends the read. 2 ms is enough to fill the
  // buffer first and keeps the number of polls small.
  Private->Timeout = 2000000;
  Private->ResponseBuffer[255] = 0xEE;
  Outcome Result = Execute(GetDeviceId);
  // Capacity is not the cause here, as the caller passed 255. This is how a response is reported
  // that filled the record's buffer and was still going when the budget ran out.
  EXPECT_EQ(Result.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Result.Count, 255);
  EXPECT_GE(Private->ElapsedTime, Private->Timeout);
  EXPECT_EQ(Private->ResponseBuffer[255], 0xEE);
  EXPECT_EQ(Result.Buffer, Bytes(256, 0xAA));
}

// One row of the rules by which a response that was read becomes a status and a body. Response is
// what the caller receives, starting with the completion code.
struct RuleCase {
  const char *Shows;
  std::function<void(KcsModel &, SimulatedBmc &)> Set;
  EFI_STATUS Status;
  Bytes Response;
};

class KcsResponseRules : public KcsTransport, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(KcsResponseRules, CompletionCodeAndNetFn) {
  GetParam().Set(*Kcs, *Bmc);
  Outcome Result = Execute(IPMI_NETFN_LUN_CMD(0x06, 0, 0x04));  // Get Self Test Results
  EXPECT_EQ(Result.Status, GetParam().Status);
  EXPECT_EQ(Result.Response, GetParam().Response);
}

// The completion code is judged before the NetFn. Without its first byte the response reads 04 00
// 55 00, so 0x55 counts as the code and gives EFI_LOAD_ERROR, although 04 is not the expected
// NetFn either. A non-zero code is returned alone, without the bytes behind it. A missing code
// counts as 0, so a response that ends within or after its header succeeds with an empty body.
INSTANTIATE_TEST_SUITE_P(
    Table, KcsResponseRules,
    ::testing::Values(
        RuleCase{"plain answer", [](KcsModel &, SimulatedBmc &) {}, EFI_SUCCESS, {0x00, 0x55, 0x00}},
        RuleCase{"node busy C0h whatever follows",
                 [](KcsModel &, SimulatedBmc &B) {
                   // The key holds the NetFn in its high byte and the command in its low byte: 06h
                   // and 04h, the request this test sends.
                   B.Faults.CompletionCodeFor[0x0604] = 0xC0;
                   B.Faults.ResponseLength = 4;
                 },
                 EFI_LOAD_ERROR, {0xC0}},
        RuleCase{"wrong NetFn: body copied", [](KcsModel &, SimulatedBmc &B) { B.Faults.WrongNetFn = 0x0B; },
                 EFI_NO_MAPPING, {0x00, 0x55, 0x00}},
        RuleCase{"dropped header byte: a data byte reads as the completion code",
                 [](KcsModel &K, SimulatedBmc &) { K.Faults.DropResponseByte = 0; }, EFI_LOAD_ERROR, {0x55}},
        RuleCase{"duplicated completion code is data", [](KcsModel &K, SimulatedBmc &) { K.Faults.DuplicateResponseByte = 2; },
                 EFI_SUCCESS, {0x00, 0x00, 0x55, 0x00}},
        RuleCase{"response of the header only: code 0, empty body",
                 [](KcsModel &K, SimulatedBmc &) { K.Faults.CutResponseAt = 2; }, EFI_SUCCESS, {}},
        RuleCase{"response of one byte: its NetFn answers",
                 [](KcsModel &K, SimulatedBmc &) { K.Faults.CutResponseAt = 1; }, EFI_SUCCESS, {}},
        RuleCase{"no response bytes at all fails the NetFn check",
                 [](KcsModel &K, SimulatedBmc &) { K.Faults.CutResponseAt = 0; }, EFI_NO_MAPPING, {}}),
    RowName);

// The BMC's Device ID answer comes back with LUN 3 and command 77h.
class KcsSwappedHeader : public KcsTransport {
 protected:
  KcsSwappedHeader() {
    BmcAnswer Swapped;
    // The data is the ordinary device ID and the NetFn is left alone, so the LUN and the command
    // are the only differences.
    Swapped.Data = SimulatedBmc::DefaultDeviceId();
    Swapped.Lun = 3;
    Swapped.Command = 0x77;
    Description.Bmcs[0].Answers = {Swapped};
  }
};

TEST_F(KcsSwappedHeader, DifferentLunOrCommandInTheAnswerSucceeds) {
  // Of the response header, only the NetFn is checked against the request.
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);
}

// An attempt that read a completion code and was then aborted leaves no code behind
// for the next attempt, whose answer carries none.
TEST_F(KcsTransport, RetryDoesNotReportTheAbortedAttemptsCompletionCode) {
  Bmc->Faults.CompletionCodeFor[0x0601] = 0xC0;
  // Response byte 2 is the completion code C0h, so an error at byte 3 comes just after the
  // transport has read it.
  Kcs->Faults.ErrorAtReadByte = 3;  // after the completion code
  Kcs->Faults.ErrorTransfers = 1;
  // The hook acts on the second request, the retry. Its answer is cut to the two header bytes and
  // so brings no completion code of its own.
  Bmc->OnRequest = [&](const IpmiMessage &) {
    if (Bmc->Requests.size() == 2) Kcs->Faults.CutResponseAt = 2;
  };
  Outcome Result = Execute(GetDeviceId);
  EXPECT_EQ(Kcs->WriteStarts, 2u);
  // Had C0h been kept from the first attempt, the result would be EFI_LOAD_ERROR with one byte. A
  // retry has to start with the code and length cleared.
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Count, 0);
}

// One row for each pointer the transport refuses. The request size is always 1, which is what
// makes a null request pointer invalid.
struct ArgumentCase {
  const char *Shows;
  bool NullThis, NullResponse, NullCount, NullRequest;
  UINT16 ErrorStatusAfter;  // KCS clears it after the first three checks only
};

class KcsArguments : public KcsTransport, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(KcsArguments, RejectedBeforeAnyIo) {
  const ArgumentCase &Case = GetParam();
  UINT8 Response[8] = {};
  UINT8 Count = sizeof(Response);
  UINT8 Request[1] = {0x01};
  UINT16 ErrorStatus = 0x1234;
  // Counts the accesses on the whole bus, so a touch of any port would show, not just of the two
  // KCS registers.
  const uint64_t Accesses = Platform().Ports.AccessCount();
  // The function is called directly so that each pointer can be null on its own, including the
  // protocol that would normally supply the slot.
  EFI_STATUS Status = KcsExecuteIpmiCmd(Case.NullThis ? nullptr : &Private->Protocol, GetDeviceId,
                                        Case.NullRequest ? nullptr : Request, 1, Case.NullResponse ? nullptr : Response,
                                        Case.NullCount ? nullptr : &Count, &ErrorStatus);
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Platform().Ports.AccessCount(), Accesses);
  EXPECT_EQ(ErrorStatus, Case.ErrorStatusAfter);
  EXPECT_TRUE(HasLine("[IpmiInterfaceDxeSmm] KcsExecuteIpmiCmd End. Status: Invalid Parameter"));
}

INSTANTIATE_TEST_SUITE_P(Table, KcsArguments,
                         ::testing::Values(ArgumentCase{"no protocol", true, false, false, false, 0x1234},
                                           ArgumentCase{"no response buffer", false, true, false, false, 0x1234},
                                           ArgumentCase{"no response count", false, false, true, false, 0x1234},
                                           ArgumentCase{"data size without data", false, false, false, true, 0x0000}),
                         RowName);

TEST_F(KcsTransport, NoDataWithNullPointerIsAccepted) {
  UINT8 Response[32];
  UINT8 Count = sizeof(Response);
  // With a size of 0 the request pointer does not matter. The error status pointer is null as
  // well, so that output is optional.
  EXPECT_EQ(KcsExecuteIpmiCmd(&Private->Protocol, GetDeviceId, nullptr, 0, Response, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 16);
}

// The only KCS model is at 0x62 with its status register at offset 4.
class KcsFarStatus : public KcsTransport {
 protected:
  // Replaces the interface list set by the base constructor, so nothing answers at 0xCA2 on this
  // platform.
  KcsFarStatus() { Description.Interfaces = {KcsAt(0x62, 4)}; }
};

TEST_F(KcsFarStatus, StatusRegisterAtAnotherOffset) {
  // SetUp has already bound the record with the usual address. Changing it here works because the
  // transport takes base and offset from the record for each request; the old ports would read all
  // ones and time out.
  Private->BaseAddress = 0x62;
  Private->AddressOffset = 4;
  EXPECT_EQ(Execute(GetDeviceId).Status, EFI_SUCCESS);
}

}  // namespace
}  // namespace host

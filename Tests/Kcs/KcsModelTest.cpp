// The KCS interface model seen from the host's side of the two registers: status bits,
// state transitions, the abort sequence with its error codes, timing and faults.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Simulator/KcsModel.h"
#include "Support/TransportTestSupport.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
// The model is attached at this base. With its default offset the next port, Cmd, gives the status
// when read and takes control codes when written.
constexpr uint16_t Data = 0xCA2;
constexpr uint16_t Cmd = 0xCA3;

// A bare host on the port bus: each step is one register access; Settle lets virtual
// time pass until the BMC has taken the last byte.
struct KcsBench : ::testing::Test {
  // Members are built in the order they are declared. The bus, the BMC and the model all take
  // Clock, and the model also takes Bmc, so Clock stays first and Kcs last.
  VirtualClock Clock;
  SimPortBus Bus{Clock};
  SimulatedBmc Bmc{Clock};
  KcsModel Kcs{Clock, Bmc};

  // A fatal failure here makes GoogleTest skip the test body, so no test runs against ports that
  // nothing claimed.
  void SetUp() override { ASSERT_TRUE(Kcs.AttachTo(Bus, Data)); }

  // This is a real register access and costs virtual time. The polling loops in the timing test
  // have empty bodies and rely on that to move the clock.
  uint8_t Status() { return static_cast<uint8_t>(Bus.Read(Cmd, 1)); }
  // The state sits above the flag bits: 0x80 is WRITE and 0x40 is READ. Shifting drops IBF, OBF,
  // SMS_ATN and C/D#, so 0x41 (READ with OBF set) still compares equal to READ.
  kcs::State State() { return static_cast<kcs::State>(Status() >> kcs::StateShift); }
  void Settle() { Clock.Advance(1000000); }  // 1 ms: longer than any delay the model takes
  void Command(uint8_t Code) {
    Bus.Write(Cmd, 1, Code);
    Settle();
  }
  void Put(uint8_t Byte) {
    Bus.Write(Data, 1, Byte);
    Settle();
  }
  // Reading the data register clears OBF but acknowledges nothing. During a response a READ byte
  // has to follow before the next byte is offered.
  uint8_t Take() { return static_cast<uint8_t>(Bus.Read(Data, 1)); }

  // Message must not be empty, because back() on an empty vector is undefined. The last byte goes
  // after WRITE_END: {0x18, 0x01} becomes WRITE_START, 0x18, WRITE_END, 0x01. Writing the loop
  // test as Index + 1 avoids subtracting from an unsigned size.
  void WriteMessage(const Bytes &Message) {
    Command(kcs::WriteStart);
    for (size_t Index = 0; Index + 1 < Message.size(); Index++) Put(Message[Index]);
    Command(kcs::WriteEnd);
    Put(Message.back());
  }
  // Reads while the state is READ; returns the bytes, leaving the dummy byte unread.
  Bytes ReadMessage() {
    Bytes Out;
    // The state is checked before each byte, so the loop also stops when the model falls into
    // ERROR. The cap turns a response that never ends into exactly 1000 bytes instead of a hang.
    while (State() == kcs::State::Read && Out.size() < 1000) {
      Out.push_back(Take());
      // The acknowledge asks for the next byte. After the last response byte it moves the model to
      // IDLE instead, which ends the loop with the dummy byte still on offer.
      Put(kcs::Read);
    }
    return Out;
  }
  // GET_STATUS/ABORT, the 00h byte, the error code, READ; returns the code.
  uint8_t AbortAndGetStatus() {
    // The checks in between are non-fatal, so the sequence runs to its end even from a wrong
    // state. The closing READ normally leaves a dummy byte pending, and tests that go on with
    // another command Take it first.
    Command(kcs::GetStatusAbort);
    EXPECT_EQ(State(), kcs::State::Write);
    Put(0x00);
    EXPECT_EQ(State(), kcs::State::Read);
    const uint8_t Code = Take();
    Put(kcs::Read);
    return Code;
  }
};

TEST_F(KcsBench, GetDeviceIdTransferFollowsTheInterfaceStates) {
  EXPECT_EQ(Status(), 0x00);  // IDLE, nothing pending

  // Written straight to the bus because Command would let 1 ms pass, and by then the model has
  // taken the byte and IBF is clear again.
  Bus.Write(Cmd, 1, kcs::WriteStart);
  EXPECT_EQ(Status() & (kcs::StatusIbf | kcs::StatusCommandData), kcs::StatusIbf | kcs::StatusCommandData);
  Settle();
  EXPECT_EQ(Status(), 0x80 | kcs::StatusCommandData);  // WRITE, IBF clear

  Put(0x18);
  EXPECT_EQ(Status(), 0x80);  // C/D# clear after a data byte
  Command(kcs::WriteEnd);
  // WRITE_END only announces that one more data byte follows. The model stays in WRITE until that
  // byte arrives, and the request is complete only then.
  EXPECT_EQ(State(), kcs::State::Write);
  Put(0x01);
  EXPECT_EQ(Status(), 0x40 | kcs::StatusObf);  // READ, first byte offered

  // The response header is the request's with the NetFn raised by one: 06h becomes 07h, and 07h
  // shifted left by two over LUN 0 gives 0x1C. The command 0x01 and completion code 0x00 follow,
  // then the device ID data.
  Bytes Expected = {0x1C, 0x01, 0x00};
  const Bytes DeviceId = SimulatedBmc::DefaultDeviceId();
  Expected.insert(Expected.end(), DeviceId.begin(), DeviceId.end());
  EXPECT_EQ(ReadMessage(), Expected);

  // After the last acknowledge: IDLE, and the dummy byte ends the read.
  EXPECT_EQ(Status(), 0x00 | kcs::StatusObf);
  Take();
  EXPECT_EQ(Status(), 0x00);
  EXPECT_EQ(Kcs.WriteStarts, 1u);
  EXPECT_EQ(Kcs.RequestsDelivered, 1u);
  ASSERT_EQ(Bmc.Requests.size(), 1u);
  EXPECT_EQ(Bmc.Requests[0].NetFn, 0x06);
  EXPECT_EQ(Bmc.Requests[0].Command, 0x01);
}

TEST_F(KcsBench, TheBmcTakesItsConfiguredTime) {
  Kcs.IbfDelayNs = 5000;
  Kcs.ResponseDelayNs = 50000;
  Bus.Write(Cmd, 1, kcs::WriteStart);
  const uint64_t WrittenAt = Clock.NowNs();
  // The status read in the condition moves the clock, so the loop needs no body. The limit of 100
  // polls makes a flag that never changes fail the checks below instead of hanging.
  for (int Polls = 0; Polls < 100 && (Status() & kcs::StatusIbf); Polls++) {
  }
  // Each status read costs one port access, so IBF clears within one access of 5 us.
  EXPECT_GE(Clock.NowNs() - WrittenAt, 5000u);
  // The + 1 makes the strict comparison allow exactly one port access beyond the delay, the
  // furthest a poll can overshoot.
  EXPECT_LT(Clock.NowNs() - WrittenAt, 5000u + Clock.PortAccessCostNs + 1);

  Put(0x18);
  Command(kcs::WriteEnd);
  // The last byte bypasses Put, whose 1 ms settle would run past both delays before the time is
  // noted.
  Bus.Write(Data, 1, 0x01);
  const uint64_t LastAt = Clock.NowNs();
  for (int Polls = 0; Polls < 100 && !(Status() & kcs::StatusObf); Polls++) {
  }
  // The delays add up: the BMC first takes the byte (5 us) and then prepares the answer (50 us),
  // so OBF cannot appear before 55 us.
  EXPECT_GE(Clock.NowNs() - LastAt, 5000u + 50000u);
  EXPECT_LT(Clock.NowNs() - LastAt, 5000u + 50000u + Clock.PortAccessCostNs + 1);
}

// One row of the abort table. Before brings a fresh bench into some state, and Code is what the
// abort sequence must then report.
struct ErrorCodeCase {
  const char *Shows;
  std::function<void(KcsBench &)> Before;
  uint8_t Code;
};

// KcsBench is a struct, so its members are public and the table's lambdas can drive the bench from
// outside the fixture.
class KcsErrorCodes : public KcsBench, public ::testing::WithParamInterface<ErrorCodeCase> {};

TEST_P(KcsErrorCodes, AbortSequenceReportsTheCodeAndEndsIdle) {
  GetParam().Before(*this);
  // The same sequence has to work from every state the rows leave behind: IDLE, WRITE, READ and
  // ERROR.
  EXPECT_EQ(AbortAndGetStatus(), GetParam().Code);
  EXPECT_EQ(Status(), 0x00 | kcs::StatusObf);  // IDLE with the dummy byte
  Take();
  // The code was read out: a second abort reports no error.
  EXPECT_EQ(AbortAndGetStatus(), kcs::NoError);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KcsErrorCodes,
    ::testing::Values(
        ErrorCodeCase{"abort while idle: no error", [](KcsBench &) {}, kcs::NoError},
        ErrorCodeCase{"abort in the middle of a write", [](KcsBench &B) {
                        B.Command(kcs::WriteStart);
                        B.Put(0x18);
                      }, kcs::AbortedByCommand},
        ErrorCodeCase{"abort in the middle of a read", [](KcsBench &B) {
                        // One byte is acknowledged, so the next response byte is already waiting
                        // when the abort arrives. The read inside the abort sequence must still
                        // return the error code and not that leftover.
                        B.WriteMessage({0x18, 0x01});
                        B.Take();
                        B.Put(kcs::Read);
                      }, kcs::AbortedByCommand},
        ErrorCodeCase{"unknown control code", [](KcsBench &B) {
                        B.Command(0x63);
                        EXPECT_EQ(B.State(), kcs::State::Error);
                      }, kcs::IllegalControlCode},
        ErrorCodeCase{"WRITE_END outside a write", [](KcsBench &B) {
                        B.Command(kcs::WriteEnd);
                        EXPECT_EQ(B.State(), kcs::State::Error);
                      }, kcs::IllegalControlCode},
        ErrorCodeCase{"a data byte other than READ during a read", [](KcsBench &B) {
                        B.WriteMessage({0x18, 0x01});
                        B.Take();
                        B.Put(0x55);
                        EXPECT_EQ(B.State(), kcs::State::Error);
                      }, kcs::IllegalControlCode},
        ErrorCodeCase{"a request of one byte", [](KcsBench &B) {
                        // With WRITE_END directly after WRITE_START, the one byte that follows is
                        // the whole request. It has a NetFn/LUN but no command, hence the length
                        // error.
                        B.Command(kcs::WriteStart);
                        B.Command(kcs::WriteEnd);
                        B.Put(0x18);
                        EXPECT_EQ(B.State(), kcs::State::Error);
                      }, kcs::LengthError},
        ErrorCodeCase{"a request longer than the BMC takes", [](KcsBench &B) {
                        // Five bytes against a limit of four: the smallest request that is too
                        // long.
                        B.Kcs.MaxRequestBytes = 4;
                        B.WriteMessage({0x18, 0x01, 0x00, 0x00, 0x00});
                        EXPECT_EQ(B.State(), kcs::State::Error);
                      }, kcs::LengthError},
        ErrorCodeCase{"error injected at the command byte", [](KcsBench &B) {
                        // Write bytes are counted from WRITE_START as 0, so 0x18 is byte 1 and the
                        // command byte is 2. That is why the model is still in WRITE after 0x18.
                        B.Kcs.Faults.ErrorAtWriteByte = 2;
                        B.Kcs.Faults.ErrorCode = 0xC5;
                        B.Command(kcs::WriteStart);
                        B.Put(0x18);
                        EXPECT_EQ(B.State(), kcs::State::Write);
                        B.Put(0x01);
                        EXPECT_EQ(B.State(), kcs::State::Error);
                      }, 0xC5},
        ErrorCodeCase{"error injected instead of the third response byte", [](KcsBench &B) {
                        // Response bytes are counted from 0, so 2 is the completion code and both
                        // header bytes still come through. No ErrorCode is set, so the model
                        // reports its default.
                        B.Kcs.Faults.ErrorAtReadByte = 2;
                        B.WriteMessage({0x18, 0x01});
                        EXPECT_EQ(B.ReadMessage(), (Bytes{0x1C, 0x01}));
                        EXPECT_EQ(B.State(), kcs::State::Error);
                      }, kcs::UnspecifiedError}),
    RowName);

TEST_F(KcsBench, InjectedErrorHitsOnlyTheChosenNumberOfTransfers) {
  Kcs.Faults.ErrorAtWriteByte = 0;
  // Limits the fault to one transfer. The second WRITE_START below therefore reaches WRITE
  // although ErrorAtWriteByte is still 0.
  Kcs.Faults.ErrorTransfers = 1;
  Command(kcs::WriteStart);
  EXPECT_EQ(State(), kcs::State::Error);
  EXPECT_EQ(AbortAndGetStatus(), kcs::UnspecifiedError);
  Take();
  Command(kcs::WriteStart);
  EXPECT_EQ(State(), kcs::State::Write);
}

// One row of the response table. Set changes only the fault settings, and Expected lists the bytes
// the host reads, without the dummy byte.
struct ResponseFaultCase {
  const char *Shows;
  std::function<void(KcsFaults &)> Set;
  Bytes Expected;  // header, completion code, data as read
};

class KcsResponseFaults : public KcsBench, public ::testing::WithParamInterface<ResponseFaultCase> {};

TEST_P(KcsResponseFaults, BytesAsOffered) {
  // The first data byte differs from completion code 0x00, so losing the code shows: 1C 04 00 55
  // 00 becomes 1C 04 55 00.
  Bmc.SelfTestResult = {0x55, 0x00};
  GetParam().Set(Kcs.Faults);
  WriteMessage({0x18, 0x04});  // Get Self Test Results
  EXPECT_EQ(ReadMessage(), GetParam().Expected);
  EXPECT_EQ(State(), kcs::State::Idle);
}

// Fault positions count from the first header byte as 0, which makes 2 the completion code.
// CutResponseAt is the number of bytes kept, so 2 leaves just the header.
INSTANTIATE_TEST_SUITE_P(
    Table, KcsResponseFaults,
    ::testing::Values(
        ResponseFaultCase{"no fault", [](KcsFaults &) {}, {0x1C, 0x04, 0x00, 0x55, 0x00}},
        ResponseFaultCase{"completion code dropped", [](KcsFaults &F) { F.DropResponseByte = 2; },
                          {0x1C, 0x04, 0x55, 0x00}},
        ResponseFaultCase{"header byte duplicated", [](KcsFaults &F) { F.DuplicateResponseByte = 0; },
                          {0x1C, 0x1C, 0x04, 0x00, 0x55, 0x00}},
        ResponseFaultCase{"extra bytes after the response", [](KcsFaults &F) { F.ExtraResponseBytes = {0xEE, 0xEF}; },
                          {0x1C, 0x04, 0x00, 0x55, 0x00, 0xEE, 0xEF}},
        ResponseFaultCase{"response cut after its header", [](KcsFaults &F) { F.CutResponseAt = 2; },
                          {0x1C, 0x04}}),
    RowName);

TEST_F(KcsBench, WithoutTheDummyByteTheReadEndsIdleWithObfClear) {
  Kcs.Faults.NoDummyByte = true;
  WriteMessage({0x18, 0x04});
  // The response itself is complete: two header bytes, the completion code and two self-test
  // bytes. Only the OBF that normally follows the last acknowledge is missing.
  EXPECT_EQ(ReadMessage().size(), 5u);
  EXPECT_EQ(Status(), 0x00);
}

TEST_F(KcsBench, EndlessResponseNeverLeavesRead) {
  Kcs.Faults.EndlessResponse = true;
  WriteMessage({0x18, 0x04});
  EXPECT_EQ(ReadMessage().size(), 1000u);  // the bench's own cap
  EXPECT_EQ(State(), kcs::State::Read);
}

TEST_F(KcsBench, NeverReadyHoldsIbfAndTakesNothing) {
  Kcs.Faults.NeverReady = true;
  // IBF is set before the host has written anything, so a host that waits for it to clear never
  // gets to send WRITE_START.
  EXPECT_TRUE(Status() & kcs::StatusIbf);
  Command(kcs::WriteStart);
  Clock.Advance(10ULL * 1000000000ULL);
  EXPECT_TRUE(Status() & kcs::StatusIbf);
  EXPECT_EQ(State(), kcs::State::Idle);
  EXPECT_EQ(Kcs.WriteStarts, 0u);
}

TEST_F(KcsBench, BusyUntilHoldsTheFirstByte) {
  Kcs.Faults.BusyUntilNs = 300000;
  Bus.Write(Cmd, 1, kcs::WriteStart);
  Clock.Advance(290000);
  // The two advances add up to 300 us. IBF is looked at once shortly before the limit and once
  // past it, when the held byte has been taken.
  EXPECT_TRUE(Status() & kcs::StatusIbf);
  Clock.Advance(10000);
  EXPECT_FALSE(Status() & kcs::StatusIbf);
  EXPECT_EQ(State(), kcs::State::Write);
}

TEST_F(KcsBench, BmcWarmUpHoldsIbfUntilItStarts) {
  Bmc.Faults.NotStartedUntilNs = 2ULL * 1000000000ULL;
  Command(kcs::WriteStart);
  EXPECT_TRUE(Status() & kcs::StatusIbf);
  // WRITE_START was written during the warm-up and is not sent again. Reaching WRITE shows that
  // the model kept the byte and took it once the BMC had started.
  Clock.Advance(2ULL * 1000000000ULL);
  EXPECT_FALSE(Status() & kcs::StatusIbf);
  EXPECT_EQ(State(), kcs::State::Write);
}

TEST_F(KcsBench, AbortNeverIdleEndsTheSequenceInError) {
  Kcs.Faults.AbortNeverIdle = true;
  Command(kcs::WriteStart);
  // The error code can still be read. Only the last step differs: the closing READ leads to ERROR
  // instead of IDLE and no dummy byte is offered, so no Take follows.
  EXPECT_EQ(AbortAndGetStatus(), kcs::AbortedByCommand);
  EXPECT_EQ(State(), kcs::State::Error);
  EXPECT_FALSE(Status() & kcs::StatusObf);
}

TEST_F(KcsBench, IgnoredAbortLeavesTheStateAsItWas) {
  Kcs.Faults.IgnoreAbort = true;
  Command(0x63);
  // The steps are written out because AbortAndGetStatus expects WRITE and then READ, which an
  // ignored abort never reaches. The abort still counts in Kcs.Aborts.
  Command(kcs::GetStatusAbort);
  Put(0x00);
  EXPECT_EQ(State(), kcs::State::Error);
  EXPECT_EQ(Kcs.Aborts, 1u);
}

TEST_F(KcsBench, SmsAttentionFollowsTheReceiveQueue) {
  EXPECT_FALSE(Status() & kcs::StatusSmsAtn);
  // Nothing is written to the interface between the two reads, so the attention bit follows the
  // queue by itself and needs no transfer.
  Bmc.ReceiveQueue.push_back({0x00});
  EXPECT_TRUE(Status() & kcs::StatusSmsAtn);
}

// A backend that has started but gives no answer (an empty response).
struct SilentBackend : BmcBackend {
  // The header is echoed but the data is empty, without even a completion code. The model takes
  // that as no answer.
  IpmiMessage Handle(const IpmiMessage &Request) override { return {Request.NetFn, Request.Lun, Request.Command, {}}; }
  bool SmsAttention() const override { return false; }
  bool Started() const override { return true; }
};

TEST(KcsModelBackend, UnansweredRequestStaysInWriteWithNothingOffered) {
  VirtualClock Clock;
  SimPortBus Bus{Clock};
  SilentBackend Silent;
  KcsModel Kcs{Clock, Silent};
  ASSERT_TRUE(Kcs.AttachTo(Bus, Data));
  // Only the first element names std::pair. The list's element type is deduced from it, and the
  // others convert to that type.
  for (auto [Port, Value] : {std::pair{Cmd, kcs::WriteStart}, {Data, 0x18}, {Cmd, kcs::WriteEnd}, {Data, 0x01}}) {
    Bus.Write(Port, 1, Value);
    // Gives the model time to take each byte, as Settle does on the bench.
    Clock.Advance(1000000);
  }
  EXPECT_EQ(Bus.Read(Cmd, 1), 0x80u);  // WRITE, IBF and OBF clear
  EXPECT_EQ(Kcs.RequestsDelivered, 1u);
}

TEST(KcsModelPorts, StatusRegisterAtItsOffsetAndNothingBetween) {
  VirtualClock Clock;
  SimPortBus Bus{Clock};
  SimulatedBmc Bmc{Clock};
  // The third argument is the distance from the data port to the status port: base 0x62 puts the
  // status at 0x66 and leaves the ports between unclaimed.
  KcsModel Kcs{Clock, Bmc, 4};
  ASSERT_TRUE(Kcs.AttachTo(Bus, 0x62));
  EXPECT_EQ(Bus.Read(0x66, 1), 0x00u);  // status: IDLE
  EXPECT_EQ(Bus.Read(0x64, 1), 0xFFu);  // not ours
  Bus.Write(0x66, 1, kcs::WriteStart);
  Clock.Advance(100000);
  EXPECT_EQ(Bus.Read(0x66, 1), 0x88u);  // WRITE, C/D#

  // Its data port 0x65 is free but its status port is taken, so the attach must fail as a whole
  // and give back whatever it had claimed.
  KcsModel Overlapping{Clock, Bmc, 1};
  EXPECT_FALSE(Overlapping.AttachTo(Bus, 0x65));  // its status port would be 0x66
  EXPECT_EQ(Bus.Read(0x65, 1), 0xFFu);           // and its data port was not left claimed
}

TEST(KcsModelPorts, NothingAttachedReadsAllOnes) {
  VirtualClock Clock;
  SimPortBus Bus{Clock};
  // IBF is among the set bits, so to a host an empty port looks like a BMC that is busy forever.
  EXPECT_EQ(Bus.Read(0xCA3, 1), 0xFFu);  // every state and status bit set
}

}  // namespace
}  // namespace host

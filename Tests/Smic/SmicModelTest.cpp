// The SMIC interface model on its own, driven step by step the way the SMIC
// definition describes the host's side: control codes handed over with BUSY,
// status codes and error codes back, the data-ready flags and every fault.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Simulator/SmicModel.h"
#include "Support/TransportTestSupport.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
// Plays the host's side of a SMIC transfer against the model and compares each status, data byte
// and flag in virtual time. The bench owns clock, bus, BMC and model; its Step hands over one
// control code with a data byte and waits out the model's step time, and Write, Read and Transfer
// are loops over Step. A request must be written completely, and the response time must pass,
// before reading can start. The tests go from a full Get Device ID exchange through protocol
// errors to injected faults.
constexpr uint16_t Base = 0xCA9;
// Model times are in nanoseconds, so this is one microsecond.
constexpr uint64_t Us = 1000;

// NetFn/LUN, command, completion code and the default BMC's Get Device ID data.
const Bytes GetDeviceIdResponse = {0x1C, 0x01, 0x00, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF,
                                   0xD9, 0x7E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// What the model leaves after a step: the status code from the register that took the control
// code, and the data register, which holds an error code when the status is READY.
struct StepResult {
  uint8_t Status;
  uint8_t Data;
  bool operator==(const StepResult &) const = default;
};

// The members are built in declaration order, and the bus, BMC and model each need the clock, the
// model also the BMC.
struct SmicBench {
  VirtualClock Clock;
  SimPortBus Bus{Clock};
  SimulatedBmc Bmc{Clock};
  SmicModel Smic{Clock, Bmc};

  SmicBench() {
    // Short fixed times, with a response ten times slower than a step, so a test can act after
    // WR_END and still be ahead of the response.
    Smic.StepNs = 10 * Us;
    Smic.ResponseNs = 100 * Us;
    EXPECT_TRUE(Smic.AttachTo(Bus, Base));
  }
  uint8_t Flags() { return static_cast<uint8_t>(Bus.Read(Base + 2, 1)); }
  // One handed-over step, answered after the BMC's step time.
  StepResult Step(uint8_t ControlCode, uint8_t Data = 0) {
    // Setting BUSY hands the step to the BMC, so the control code and data must be in their
    // registers before it.
    Bus.Write(Base + 1, 1, ControlCode);
    Bus.Write(Base, 1, Data);
    Bus.Write(Base + 2, 1, smic::FlagBusy);
    Clock.Advance(Smic.StepNs);
    return {static_cast<uint8_t>(Bus.Read(Base + 1, 1)), static_cast<uint8_t>(Bus.Read(Base, 1))};
  }
  // Ignores the answers and does not wait for the response, which lets a test read too early on
  // purpose. A request needs at least two bytes: a single one goes out as WR_START and no WR_END
  // follows.
  void Write(const Bytes &Request) {
    for (size_t Index = 0; Index < Request.size(); Index++) {
      const uint8_t Code = (Index == 0) ? smic::CcWrStart
                           : (Index + 1 == Request.size()) ? smic::CcWrEnd
                                                          : smic::CcWrNext;
      Step(Code, Request[Index]);
    }
  }
  // A whole transfer; every step's answer, up to the first READY.
  std::vector<StepResult> Transfer(const Bytes &Request) {
    std::vector<StepResult> Results;
    for (size_t Index = 0; Index < Request.size(); Index++) {
      const uint8_t Code = (Index == 0) ? smic::CcWrStart
                           : (Index + 1 == Request.size()) ? smic::CcWrEnd
                                                          : smic::CcWrNext;
      Results.push_back(Step(Code, Request[Index]));
      // READY in the write phase means the transfer was ended, so reading on would only add
      // further errors. The failing step stays in the results as the last entry.
      if (Results.back().Status == smic::ScReady) {
        return Results;
      }
    }
    Clock.Advance(Smic.ResponseNs);
    // The first pass sends RD_START and later ones RD_NEXT. The loop has no count of its own and
    // relies on the model to answer RD_END or READY.
    for (uint8_t Code = smic::CcRdStart;; Code = smic::CcRdNext) {
      Results.push_back(Step(Code));
      if (Results.back().Status == smic::ScReady || Results.back().Status == smic::ScRdEnd) {
        return Results;
      }
    }
  }
  // Reads until RD_END and returns the data bytes.
  Bytes Read() {
    Bytes Response;
    for (uint8_t Code = smic::CcRdStart;; Code = smic::CcRdNext) {
      StepResult Result = Step(Code);
      if (Result.Status == smic::ScReady) {
        break;
      }
      // RD_END comes together with the last data byte, so the byte is stored before the status
      // ends the loop. With READY the register holds an error code, which is left out.
      Response.push_back(Result.Data);
      if (Result.Status == smic::ScRdEnd) {
        break;
      }
    }
    return Response;
  }
};

TEST(SmicModel, TransferFollowsTheStatusCodesInVirtualTime) {
  SmicBench Bench;
  EXPECT_EQ(Bench.Flags(), smic::FlagTxDataReady);

  // Get Device ID: WR_START with NetFn/LUN, WR_END with the command.
  Bench.Bus.Write(Base + 1, 1, smic::CcWrStart);
  // NetFn 6 with LUN 0: 6 << 2 is 0x18. The response's first byte is the NetFn plus one, 0x1C.
  Bench.Bus.Write(Base, 1, 0x18);
  Bench.Bus.Write(Base + 2, 1, smic::FlagBusy);
  EXPECT_EQ(Bench.Flags() & smic::FlagBusy, smic::FlagBusy) << "BUSY held for the step time";
  Bench.Clock.Advance(10 * Us);
  EXPECT_EQ(Bench.Flags(), smic::FlagTxDataReady);
  EXPECT_EQ(Bench.Bus.Read(Base + 1, 1), smic::ScWrStart);

  EXPECT_EQ(Bench.Step(smic::CcWrEnd, 0x01), (StepResult{smic::ScWrEnd, smic::ErrNone}));
  // Both ready flags are off between WR_END and the response, so the host can neither write nor
  // read yet.
  EXPECT_EQ(Bench.Flags(), 0x00) << "the BMC works on the request";
  Bench.Clock.Advance(100 * Us);
  EXPECT_EQ(Bench.Flags(), smic::FlagRxDataReady);

  Bytes Response;
  StepResult First = Bench.Step(smic::CcRdStart);
  EXPECT_EQ(First.Status, smic::ScRdStart);
  Response.push_back(First.Data);
  for (;;) {
    StepResult Next = Bench.Step(smic::CcRdNext);
    Response.push_back(Next.Data);
    if (Next.Status == smic::ScRdEnd) {
      break;
    }
    // Leaves the test on an unexpected status; without it this endless loop would keep asking for
    // bytes.
    ASSERT_EQ(Next.Status, smic::ScRdNext);
  }
  EXPECT_EQ(Response, GetDeviceIdResponse);
  EXPECT_EQ(Bench.Flags(), smic::FlagTxDataReady) << "read done: RX_DATA_RDY off";
  // The host closes the read with RD_END as a control code, and the interface returns to READY
  // without an error.
  EXPECT_EQ(Bench.Step(smic::CcRdEnd), (StepResult{smic::ScReady, smic::ErrNone}));

  ASSERT_EQ(Bench.Smic.RequestsTaken.size(), 1u);
  EXPECT_EQ(Bench.Smic.RequestsTaken[0], (Bytes{0x18, 0x01}));
  // Two writes, 18 response bytes read one per step, and the closing RD_END make 21 steps.
  EXPECT_EQ(Bench.Smic.ControlCodes.size(), 2u + GetDeviceIdResponse.size() + 1u);
}

struct ProtocolErrorCase {
  const char *Shows;
  // Brings a fresh bench into the state in which the control code is then sent.
  std::function<void(SmicBench &)> Before;
  uint8_t ControlCode;
  StepResult Expected;
};

class SmicProtocolError : public ::testing::TestWithParam<ProtocolErrorCase> {};

TEST_P(SmicProtocolError, AnswersReadyWithTheErrorCode) {
  const ProtocolErrorCase &Case = GetParam();
  SmicBench Bench;
  Case.Before(Bench);
  EXPECT_EQ(Bench.Step(Case.ControlCode, 0x00), Case.Expected);
}

// Most rows end in READY with an error code. GET_STATUS when idle reports no error, and a second
// WR_START is accepted as the start of a new transfer.
INSTANTIATE_TEST_SUITE_P(
    Table, SmicProtocolError,
    ::testing::Values(
        ProtocolErrorCase{"GET_STATUS when idle", [](SmicBench &) {}, smic::CcGetStatus,
                          {smic::ScReady, smic::ErrNone}},
        ProtocolErrorCase{"WR_NEXT without WR_START", [](SmicBench &) {}, smic::CcWrNext,
                          {smic::ScReady, smic::ErrIllegalControlCode}},
        ProtocolErrorCase{"WR_END without WR_START", [](SmicBench &) {}, smic::CcWrEnd,
                          {smic::ScReady, smic::ErrIllegalControlCode}},
        ProtocolErrorCase{"RD_START with no response", [](SmicBench &) {}, smic::CcRdStart,
                          {smic::ScReady, smic::ErrNoResponse}},
        ProtocolErrorCase{"RD_START before the response is ready",
                          [](SmicBench &B) { B.Write({0x18, 0x01}); }, smic::CcRdStart,
                          {smic::ScReady, smic::ErrNoResponse}},
        ProtocolErrorCase{"RD_NEXT without RD_START", [](SmicBench &) {}, smic::CcRdNext,
                          {smic::ScReady, smic::ErrIllegalControlCode}},
        ProtocolErrorCase{"RD_END before the last byte",
                          [](SmicBench &B) {
                            B.Write({0x18, 0x01});
                            // With the response time passed and one byte read, 17 of 18 bytes are
                            // still due, which is what makes RD_END illegal here.
                            B.Clock.Advance(B.Smic.ResponseNs);
                            B.Step(smic::CcRdStart);
                          },
                          smic::CcRdEnd, {smic::ScReady, smic::ErrIllegalControlCode}},
        ProtocolErrorCase{"an unknown control code", [](SmicBench &) {}, 0x47,
                          {smic::ScReady, smic::ErrIllegalControlCode}},
        ProtocolErrorCase{"a request beyond the BMC's buffer",
                          [](SmicBench &B) {
                            // 0x18, 0x01 and 0x02 fill the three bytes, so the fourth write, the
                            // one under test, is refused.
                            B.Smic.RequestCapacity = 3;
                            B.Step(smic::CcWrStart, 0x18);
                            B.Step(smic::CcWrNext, 0x01);
                            B.Step(smic::CcWrNext, 0x02);
                          },
                          smic::CcWrNext, {smic::ScReady, smic::ErrBufferFull}},
        ProtocolErrorCase{"WR_START abandons a transfer under way",
                          [](SmicBench &B) { B.Step(smic::CcWrStart, 0x2C); }, smic::CcWrStart,
                          {smic::ScWrStart, smic::ErrNone}}),
    RowName);

TEST(SmicModel, SmsAttentionFollowsTheBmcsQueue) {
  SmicBench Bench;
  EXPECT_EQ(Bench.Flags() & smic::FlagSmsAtn, 0);
  Bench.Bmc.ReceiveQueue.push_back({0x00, 0x01});
  EXPECT_EQ(Bench.Flags() & smic::FlagSmsAtn, smic::FlagSmsAtn);
  // Writes the flag without BUSY, so no step is handed over. The bit follows the queue and not
  // what the host writes.
  Bench.Bus.Write(Base + 2, 1, smic::FlagSmsAtn);
  EXPECT_EQ(Bench.Flags() & smic::FlagSmsAtn, smic::FlagSmsAtn) << "read-only for the host";
  Bench.Bmc.ReceiveQueue.clear();
  EXPECT_EQ(Bench.Flags() & smic::FlagSmsAtn, 0);
}

// ---- Faults ----

TEST(SmicModelFaults, BusyForeverNeverAnswers) {
  SmicBench Bench;
  Bench.Smic.Faults.BusyForever = true;
  Bench.Step(smic::CcWrStart, 0x18);
  Bench.Clock.Advance(10'000'000 * Us);
  EXPECT_EQ(Bench.Flags() & smic::FlagBusy, smic::FlagBusy);
  // A control code is logged when the BMC takes the step, so after ten seconds of BUSY the log is
  // still empty.
  EXPECT_TRUE(Bench.Smic.ControlCodes.empty());
}

TEST(SmicModelFaults, BusyForAWhileHoldsTheStepUntilItsTime) {
  SmicBench Bench;
  // An absolute time on the virtual clock, not a duration, and BUSY shows even before the host has
  // handed over a step.
  Bench.Smic.Faults.BusyUntilNs = 500 * Us;
  EXPECT_EQ(Bench.Flags() & smic::FlagBusy, smic::FlagBusy);
  Bench.Step(smic::CcWrStart, 0x18);
  EXPECT_EQ(Bench.Flags() & smic::FlagBusy, smic::FlagBusy);
  Bench.Clock.Advance(500 * Us);
  EXPECT_EQ(Bench.Flags() & smic::FlagBusy, 0);
  // The step handed over during the wait is answered afterwards, not lost, so the host need not
  // send it again.
  EXPECT_EQ(Bench.Bus.Read(Base + 1, 1), smic::ScWrStart);
}

TEST(SmicModelFaults, BmcNotStartedAnswersNoStep) {
  SmicBench Bench;
  // The fault sits in the BMC instead of the interface, but looks the same to the host: BUSY stays
  // on until the BMC has started.
  Bench.Bmc.Faults.NotStartedUntilNs = 1'000'000 * Us;
  Bench.Step(smic::CcWrStart, 0x18);
  EXPECT_EQ(Bench.Flags() & smic::FlagBusy, smic::FlagBusy);
  Bench.Clock.Advance(1'000'000 * Us);
  EXPECT_EQ(Bench.Flags() & smic::FlagBusy, 0);
}

TEST(SmicModelFaults, NeverReadyFlagsStayOff) {
  SmicBench Bench;
  Bench.Smic.Faults.NeverTxReady = true;
  Bench.Smic.Faults.NeverRxReady = true;
  // Write doesn't look at the flags, so the bytes go through although TX_DATA_RDY never shows.
  Bench.Write({0x18, 0x01});
  Bench.Clock.Advance(1'000'000 * Us);
  EXPECT_EQ(Bench.Flags() & (smic::FlagTxDataReady | smic::FlagRxDataReady), 0);
  EXPECT_EQ(Bench.Smic.RequestsTaken.size(), 1u) << "the BMC still takes the bytes it is handed";
}

struct InjectedErrorCase {
  const char *Shows;
  // Given as phase, byte position and error code. The phase is false for writes and true for
  // reads, and positions count from 0 within the phase.
  SmicErrorInjection Injection;
  Bytes Request;
  size_t FailingStep;  // steps of the transfer (writes, then reads) before the error
};

class SmicInjectedError : public ::testing::TestWithParam<InjectedErrorCase> {};

TEST_P(SmicInjectedError, EndsTheTransferWithReadyAndTheCode) {
  const InjectedErrorCase &Case = GetParam();
  SmicBench Bench;
  Bench.Smic.Faults.ErrorAt = Case.Injection;
  // Limits the fault to one hit, so the second transfer on the same bench can succeed.
  Bench.Smic.Faults.ErrorAt->Times = 1;

  std::vector<StepResult> Results = Bench.Transfer(Case.Request);
  ASSERT_EQ(Results.size(), Case.FailingStep + 1) << "the step that met the fault ends the transfer";
  EXPECT_EQ(Results.back(), (StepResult{smic::ScReady, Case.Injection.ErrorCode}));

  // Only once: the next transfer goes through.
  Results = Bench.Transfer(Case.Request);
  EXPECT_EQ(Results.back().Status, smic::ScRdEnd);
  // A full transfer is one step for each byte: 2 written and 18 read make 20.
  EXPECT_EQ(Results.size(), Case.Request.size() + GetDeviceIdResponse.size());
}

// In the last row the fault hits read position 2. Two writes and two reads come before it, so step
// 4 fails and the transfer has five results.
INSTANTIATE_TEST_SUITE_P(
    Table, SmicInjectedError,
    ::testing::Values(InjectedErrorCase{"aborted at the command byte", {false, 1, smic::ErrAborted}, {0x18, 0x01}, 1},
                      InjectedErrorCase{"buffer full at the first byte", {false, 0, smic::ErrBufferFull},
                                        {0x18, 0x01}, 0},
                      InjectedErrorCase{"no response at the completion code", {true, 2, smic::ErrNoResponse},
                                        {0x18, 0x01}, 4}),
    RowName);

TEST(SmicModelFaults, ResponseEndedEarlyOrLate) {
  SmicBench Early;
  // The position counts from 0, so RD_END at 2 means three bytes arrive.
  Early.Smic.Faults.EndReadAt = 2;
  Early.Write({0x18, 0x01});
  Early.Clock.Advance(Early.Smic.ResponseNs);
  EXPECT_EQ(Early.Read(), (Bytes{0x1C, 0x01, 0x00})) << "RD_END on the completion code";

  SmicBench Late;
  Late.Smic.Faults.ExtraResponseBytes = 3;
  Late.Write({0x18, 0x01});
  Late.Clock.Advance(Late.Smic.ResponseNs);
  Bytes Expected = GetDeviceIdResponse;
  // The extra bytes come after the real response as zeros and RD_END moves to the last of them, so
  // 21 bytes are read.
  Expected.insert(Expected.end(), {0x00, 0x00, 0x00});
  EXPECT_EQ(Late.Read(), Expected);
}

}  // namespace
}  // namespace host

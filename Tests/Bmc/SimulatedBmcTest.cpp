// The simulated BMC core: its commands, completion codes, clocks, bridging queue and
// message-level faults, seen through Handle() alone.
#include <gtest/gtest.h>

#include <string>

#include "Simulator/Bmc.h"
#include "Support/RowName.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;

// One row: a request and the complete answer expected from a BMC that has seen no other request.
// Expected starts with the completion code, so a refused request is a single byte such as C7h.
struct CommandCase {
  const char *Shows;
  uint8_t NetFn;
  uint8_t Command;
  Bytes Data;
  Bytes Expected;  // completion code and response data
};

class SimulatedBmcCommands : public ::testing::TestWithParam<CommandCase> {};

// Each row builds its own clock and BMC, so no row sees state left by another and their order does
// not matter.
TEST_P(SimulatedBmcCommands, AnswersAsARealBmc) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  const CommandCase &Case = GetParam();
  IpmiMessage Response = Bmc.Handle({Case.NetFn, 0, Case.Command, Case.Data});
  // A response NetFn is the request's with bit 0 set: 06h gives 07h, 0Ah gives 0Bh. The row that
  // sends the odd NetFn 07h passes too, since 07h | 1 is still 07h.
  EXPECT_EQ(Response.NetFn, Case.NetFn | 1);
  EXPECT_EQ(Response.Command, Case.Command);
  EXPECT_EQ(Response.Data, Case.Expected);
}

// Completion code 00h and 15 data bytes. The warm-up test compares with it as well, to show that a
// started BMC gives the normal answer.
const Bytes DefaultDeviceIdAnswer = {0x00, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0xD9, 0x7E,
                                     0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// The Send Message rows carry valid checksums, so only the channel or the absent controller can
// fail them: 2Ch + 18h + BCh and 20h + 06h + 01h + D9h both end in 00h. The UTC offset A1h 05h is
// little-endian 05A1h, 1441 minutes, one more than a day has. The unset offset FFh 07h is 07FFh,
// the value for unspecified.
INSTANTIATE_TEST_SUITE_P(
    Table, SimulatedBmcCommands,
    ::testing::Values(
        CommandCase{"Get Device ID gives 15 data bytes", 0x06, 0x01, {}, DefaultDeviceIdAnswer},
        CommandCase{"Get Device ID with data is a length error", 0x06, 0x01, {0x00}, {0xC7}},
        CommandCase{"Get Self Test Results: no error", 0x06, 0x04, {}, {0x00, 0x55, 0x00}},
        CommandCase{"Get ACPI Power State before any set: unknown", 0x06, 0x07, {}, {0x00, 0x2A, 0x07}},
        CommandCase{"Set ACPI Power State short is a length error", 0x06, 0x06, {0x80}, {0xC7}},
        CommandCase{"Clear Message Flags without data is a length error", 0x06, 0x30, {}, {0xC7}},
        CommandCase{"Get Message Flags with an empty queue", 0x06, 0x31, {}, {0x00, 0x00}},
        CommandCase{"Get Message with an empty queue: data not available", 0x06, 0x33, {}, {0x80}},
        CommandCase{"Send Message shorter than an IPMB request", 0x06, 0x34, {0x00, 0x2C, 0x18}, {0xC7}},
        CommandCase{"Send Message to nobody: NAK on write", 0x06, 0x34,
                    {0x00, 0x2C, 0x18, 0xBC, 0x20, 0x06, 0x01, 0xD9}, {0x83}},
        CommandCase{"Send Message on a channel other than IPMB", 0x06, 0x34,
                    {0x07, 0x2C, 0x18, 0xBC, 0x20, 0x06, 0x01, 0xD9}, {0xCC}},
        CommandCase{"Get SEL Time of a clock never set starts at 0", 0x0A, 0x48, {}, {0x00, 0, 0, 0, 0}},
        CommandCase{"Set SEL Time short is a length error", 0x0A, 0x49, {1, 2, 3}, {0xC7}},
        CommandCase{"Get SEL Time UTC Offset never set: unspecified", 0x0A, 0x5C, {}, {0x00, 0xFF, 0x07}},
        CommandCase{"Set SEL Time UTC Offset beyond a day", 0x0A, 0x5D, {0xA1, 0x05}, {0xC9}},
        CommandCase{"Set SEL Time UTC Offset long is a length error", 0x0A, 0x5D, {0, 0, 0}, {0xC7}},
        CommandCase{"unknown App command", 0x06, 0x99, {}, {0xC1}},
        CommandCase{"unknown Storage command", 0x0A, 0x99, {}, {0xC1}},
        CommandCase{"unknown NetFn", 0x30, 0x01, {}, {0xC1}},
        CommandCase{"a response NetFn sent as a request", 0x07, 0x01, {}, {0xC1}}),
    host::RowName);

// Sends one request to LUN 0. The returned message's Data begins with the completion code; an
// empty Data means that the BMC gave no answer at all.
IpmiMessage Send(SimulatedBmc &Bmc, uint8_t NetFn, uint8_t Command, Bytes Data = {}) {
  return Bmc.Handle({NetFn, 0, Command, std::move(Data)});
}

// The time travels least significant byte first: 00h 10h 20h 60h sets 60201000h. After 2.5 s the
// clock reads 60201002h, because only whole seconds count.
TEST(SimulatedBmc, SelClockRunsOnTheVirtualClock) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  EXPECT_EQ(Send(Bmc, 0x0A, 0x49, {0x00, 0x10, 0x20, 0x60}).Data, Bytes{0x00});
  Clock.Advance(2500000000ULL);  // 2.5 s
  EXPECT_EQ(Send(Bmc, 0x0A, 0x48).Data, (Bytes{0x00, 0x02, 0x10, 0x20, 0x60}));
  EXPECT_EQ(Bmc.SelTimeNow(), 0x60201002u);
}

// SelTimeAnswer replaces the running clock's value. SelTimeAnswerLength counts time bytes without
// the completion code, so a length of 2 leaves three bytes in Data.
TEST(SimulatedBmc, SelTimeAnswerOverridesAndCuts) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.SelTimeAnswer = 0xFFFFFFFF;
  EXPECT_EQ(Send(Bmc, 0x0A, 0x48).Data, (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  Bmc.SelTimeAnswerLength = 2;
  EXPECT_EQ(Send(Bmc, 0x0A, 0x48).Data, (Bytes{0x00, 0xFF, 0xFF}));
}

// The offset is a signed 16-bit number, low byte first: 88h FFh is FF88h, or -120.
TEST(SimulatedBmc, UtcOffsetIsRememberedNegativeAndUnspecified) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  EXPECT_EQ(Send(Bmc, 0x0A, 0x5D, {0x88, 0xFF}).Data, Bytes{0x00});  // -120 minutes
  EXPECT_EQ(Bmc.SelUtcOffset, -120);
  EXPECT_EQ(Send(Bmc, 0x0A, 0x5C).Data, (Bytes{0x00, 0x88, 0xFF}));
  // 07FFh is 2047, beyond the 1440 minutes of a day, yet it is accepted because it stands for
  // unspecified.
  EXPECT_EQ(Send(Bmc, 0x0A, 0x5D, {0xFF, 0x07}).Data, Bytes{0x00});
  EXPECT_EQ(Bmc.SelUtcOffset, 0x07FF);
}

// In each byte bit 7 asks for the change and the low seven bits give the state; the first byte is
// the system's, the second the device's. A new BMC holds 2Ah and 07h.
TEST(SimulatedBmc, AcpiPowerStateChangesOnlyTheFlaggedHalf) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  EXPECT_EQ(Send(Bmc, 0x06, 0x06, {0x80, 0x7F}).Data, Bytes{0x00});  // system S0/G0, device unchanged
  // 80h set the system state to 00h; 7Fh has bit 7 clear, so the device state keeps its initial
  // 07h.
  EXPECT_EQ(Send(Bmc, 0x06, 0x07).Data, (Bytes{0x00, 0x00, 0x07}));
  EXPECT_EQ(Send(Bmc, 0x06, 0x06, {0x05, 0x80}).Data, Bytes{0x00});  // device D0, system unchanged
  EXPECT_EQ(Bmc.SystemPowerState, 0x00);
  EXPECT_EQ(Bmc.DevicePowerState, 0x00);
  EXPECT_EQ(Send(Bmc, 0x06, 0x06, {0xFF, 0xFF}).Data, Bytes{0x00});  // 7Fh with bit 7: no change
  EXPECT_EQ(Send(Bmc, 0x06, 0x07).Data, (Bytes{0x00, 0x00, 0x00}));
}

// Follows one bridged request all the way: Send Message only returns its own completion code, and
// the controller's answer waits in the receive queue until Get Message takes it out.
TEST(SimulatedBmc, SendMessageQueuesTheControllersIpmbResponse) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.Controllers.push_back({0x2C, {0x11, 0x22, 0x33}});
  EXPECT_FALSE(Bmc.SmsAttention());

  // Get Device ID to 2Ch on channel 0, from system software (20h), sequence 1, LUN 2.
  EXPECT_EQ(Send(Bmc, 0x06, 0x34, {0x00, 0x2C, 0x18, 0xBC, 0x20, 0x06, 0x01, 0xD9}).Data, Bytes{0x00});
  EXPECT_TRUE(Bmc.SmsAttention());
  EXPECT_EQ(Send(Bmc, 0x06, 0x31).Data, (Bytes{0x00, 0x01}));

  IpmiMessage Message = Send(Bmc, 0x06, 0x33);
  // Channel, then NetFn 07h/LUN 2, checksum over (20h, 1Eh), rsSA, seq 1/LUN 0,
  // command, completion code, data, checksum over rsSA..data.
  const Bytes Expected = {0x00, 0x00, 0x1E, 0xC2, 0x2C, 0x04, 0x01, 0x00, 0x11, 0x22, 0x33, 0x69};
  EXPECT_EQ(Message.Data, Expected);
  // Checks the expected bytes themselves: the seven from index 4 (2Ch to 33h) add up to 97h, and
  // 100h - 97h is the closing 69h.
  EXPECT_EQ(ipmi::IpmbChecksum(Expected.data() + 4, 7), Expected.back());
  // Get Message removed the only queued message, so the attention drops and a second read answers
  // 80h.
  EXPECT_FALSE(Bmc.SmsAttention());
  EXPECT_EQ(Send(Bmc, 0x06, 0x33).Data, Bytes{0x80});
}

// Send Message succeeds in both halves, since its completion code covers only the sending. What
// the controller made of the request shows in the queue alone.
TEST(SimulatedBmc, ControllerAnswersUnknownCommandsWithC1AndDropsBadChecksums) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.Controllers.push_back({0x2C, {0x11}});
  // Command 02h (Cold Reset) is not one the controller knows.
  EXPECT_EQ(Send(Bmc, 0x06, 0x34, {0x00, 0x2C, 0x18, 0xBC, 0x20, 0x06, 0x02, 0xD8}).Data, Bytes{0x00});
  IpmiMessage Message = Send(Bmc, 0x06, 0x33);
  // Completion code, channel, NetFn/LUN, checksum, responder address, sequence/LUN, command, the
  // controller's completion code and the closing checksum make 9 bytes. The size must hold before
  // index 7 is read.
  ASSERT_EQ(Message.Data.size(), 9u);
  EXPECT_EQ(Message.Data[7], 0xC1);

  // A wrong closing checksum: the BMC sends it, the controller never answers.
  EXPECT_EQ(Send(Bmc, 0x06, 0x34, {0x00, 0x2C, 0x18, 0xBC, 0x20, 0x06, 0x01, 0xD8}).Data, Bytes{0x00});
  // The first answer was already taken by Get Message, so a raised attention here could only come
  // from the damaged request.
  EXPECT_FALSE(Bmc.SmsAttention());
}

// Bit 0 of the data byte empties the receive queue; 02h has only bit 1 set and leaves it alone.
TEST(SimulatedBmc, ClearMessageFlagsEmptiesTheReceiveQueue) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.ReceiveQueue.push_back({0x00, 0x01});
  ASSERT_TRUE(Bmc.SmsAttention());
  EXPECT_EQ(Send(Bmc, 0x06, 0x30, {0x02}).Data, Bytes{0x00});  // event buffer only: the queue stays
  EXPECT_TRUE(Bmc.SmsAttention());
  EXPECT_EQ(Send(Bmc, 0x06, 0x30, {0x01}).Data, Bytes{0x00});
  EXPECT_FALSE(Bmc.SmsAttention());
}

// Get Device ID returns DeviceId at whatever length it has, after the completion code: six bytes
// give an answer of seven.
TEST(SimulatedBmc, ShortDeviceIdOfAnOlderBmc) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.DeviceId = {0x20, 0x01, 0x02, 0x10, 0x51, 0x00};
  EXPECT_EQ(Send(Bmc, 0x06, 0x01).Data, (Bytes{0x00, 0x20, 0x01, 0x02, 0x10, 0x51, 0x00}));
}

// A BMC that is warming up stays silent instead of answering with an error code, but it still
// records the request.
TEST(SimulatedBmcFaults, WarmUpGivesNoAnswerUntilStarted) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.Faults.NotStartedUntilNs = 3 * 1000000000ULL;
  EXPECT_FALSE(Bmc.Started());
  EXPECT_TRUE(Send(Bmc, 0x06, 0x01).Data.empty());
  Clock.Advance(3 * 1000000000ULL);
  EXPECT_TRUE(Bmc.Started());
  EXPECT_EQ(Send(Bmc, 0x06, 0x01).Data, DefaultDeviceIdAnswer);
  EXPECT_EQ(Bmc.Requests.size(), 2u);  // the unanswered request was still seen
}

TEST(SimulatedBmcFaults, NeverStarted) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.Faults.NeverStarted = true;
  Clock.Advance(1000ULL * 1000000000ULL);
  EXPECT_FALSE(Bmc.Started());
  EXPECT_TRUE(Send(Bmc, 0x06, 0x01).Data.empty());
}

// The key is the NetFn in the high byte and the command in the low byte. The chosen code replaces
// the whole answer, so no data follows it.
TEST(SimulatedBmcFaults, ChosenCompletionCodeForOneCommandOnly) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.Faults.CompletionCodeFor[0x0601] = 0xD5;
  EXPECT_EQ(Send(Bmc, 0x06, 0x01).Data, Bytes{0xD5});
  EXPECT_EQ(Send(Bmc, 0x06, 0x04).Data, (Bytes{0x00, 0x55, 0x00}));
}

// ResponseLength counts the completion code too. A longer answer is cut, 16 bytes to 3 here, and a
// shorter one is filled up with zeros, 3 bytes to 5.
TEST(SimulatedBmcFaults, WrongNetFnAndResponseLength) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  Bmc.Faults.WrongNetFn = 0x0B;
  Bmc.Faults.ResponseLength = 3;
  IpmiMessage Response = Send(Bmc, 0x06, 0x01);
  EXPECT_EQ(Response.NetFn, 0x0B);
  EXPECT_EQ(Response.Data, (Bytes{0x00, 0x20, 0x01}));
  Bmc.Faults.ResponseLength = 5;
  EXPECT_EQ(Send(Bmc, 0x06, 0x04).Data, (Bytes{0x00, 0x55, 0x00, 0x00, 0x00}));
}

TEST(SimulatedBmc, RecordsEveryRequestAndCallsOnRequest) {
  VirtualClock Clock;
  SimulatedBmc Bmc(Clock);
  int Calls = 0;
  Bmc.OnRequest = [&](const IpmiMessage &Request) {
    EXPECT_EQ(Request.Command, 0x04);
    Calls++;
  };
  Send(Bmc, 0x06, 0x04);
  // Without the count the check inside the callback would pass unnoticed if the callback never
  // ran.
  EXPECT_EQ(Calls, 1);
  ASSERT_EQ(Bmc.Requests.size(), 1u);
  EXPECT_EQ(Bmc.Requests[0].NetFn, 0x06);
}

}  // namespace
}  // namespace host

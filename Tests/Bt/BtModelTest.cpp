// The BT interface model on its own, driven register by register the way the BT
// definition describes the host's side: write-1 actions of BT_CTRL, the buffers
// and their pointers, the BMC's timing and every fault.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Simulator/BtModel.h"
#include "Support/TransportTestSupport.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
// Plays the host against a model of the BT interface, whose control, buffer and interrupt mask
// registers sit at three consecutive ports from this base. BtBench joins a virtual clock, a port
// bus, a simulated BMC and the model, and its helpers send a message and read the answer back.
// Tests advance the clock and then read a register, because the BMC side moves on at the host's
// next access. Tables cover the control bits and the framing faults; the other tests set up
// timing, attention and reset one at a time.
constexpr uint16_t Base = 0xE4;
// The clock and the model's delays count in nanoseconds.
constexpr uint64_t Us = 1000;

// Get Device ID with sequence number 07h, and the answer of the default BMC.
const Bytes GetDeviceIdRequest = {0x03, 0x18, 0x07, 0x01};
// The length byte 13h counts the 19 bytes after itself: NetFn/LUN, sequence and command, then 16
// bytes of body that begin with completion code 00h. 1Ch is the request's NetFn 06h plus one,
// shifted left by two.
const Bytes GetDeviceIdResponse = {0x13, 0x1C, 0x07, 0x01, 0x00, 0x20, 0x01, 0x02, 0x10, 0x02,
                                   0xBF, 0xD9, 0x7E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// The member order matters: the bus, the BMC and the model are constructed from the clock, and the
// model also from the BMC, so those must be declared first.
struct BtBench {
  VirtualClock Clock;
  SimPortBus Bus{Clock};
  SimulatedBmc Bmc{Clock};
  BtModel Bt{Clock, Bmc};

  BtBench() {
    // Two different delays let a test look between the stages: a message is taken after 10 us and
    // answered 100 us after that.
    Bt.TakeNs = 10 * Us;
    Bt.ResponseNs = 100 * Us;
    EXPECT_TRUE(Bt.AttachTo(Bus, Base));
  }
  uint8_t Ctrl() { return static_cast<uint8_t>(Bus.Read(Base, 1)); }
  void WriteCtrl(uint8_t Value) { Bus.Write(Base, 1, Value); }
  // The write pointer is cleared first so that the message starts at the front of the buffer, and
  // H2B_ATN comes last because it hands the message over. Nothing here waits for a busy interface.
  void Send(const Bytes &Message) {
    WriteCtrl(bt::ClrWrPtr);
    for (uint8_t Byte : Message) {
      Bus.Write(Base + 1, 1, Byte);
    }
    WriteCtrl(bt::H2bAtn);
  }
  // Reads as many bytes as the length byte announces.
  Bytes Receive() {
    WriteCtrl(bt::ClrRdPtr);
    Bytes Message = {static_cast<uint8_t>(Bus.Read(Base + 1, 1))};
    // The length byte does not count itself, so 13h gives 20 bytes in the result. There is no wait
    // for B2H_ATN either; the caller must know that a response is there.
    for (unsigned Index = 0; Index < Message[0]; Index++) {
      Message.push_back(static_cast<uint8_t>(Bus.Read(Base + 1, 1)));
    }
    return Message;
  }
  // One whole exchange, ending with a look at BT_CTRL; leaves B2H_ATN set.
  uint8_t Exchange(const Bytes &Message) {
    Send(Message);
    // One step covers both delays; the register read that follows lets the model act on them.
    Clock.Advance(Bt.TakeNs + Bt.ResponseNs);
    return Ctrl();
  }
};

TEST(BtModel, ExchangeFollowsTheHandshakeInVirtualTime) {
  BtBench Bench;
  EXPECT_EQ(Bench.Ctrl(), 0x00);

  Bench.Send(GetDeviceIdRequest);
  EXPECT_EQ(Bench.Ctrl(), bt::H2bAtn) << "the BMC has not taken the message yet";
  Bench.Clock.Advance(10 * Us);
  EXPECT_EQ(Bench.Ctrl(), bt::BBusy) << "taken: H2B_ATN cleared, B_BUSY while the BMC works";
  // At 100 us after sending, the response is still due: its time runs from the taking at 10 us, so
  // it appears at 110 us.
  Bench.Clock.Advance(90 * Us);
  EXPECT_EQ(Bench.Ctrl(), bt::BBusy);
  Bench.Clock.Advance(10 * Us);
  EXPECT_EQ(Bench.Ctrl(), bt::B2hAtn) << "response posted";

  // Acknowledging B2H_ATN does not discard the response, which is read afterwards.
  Bench.WriteCtrl(bt::B2hAtn);
  EXPECT_EQ(Bench.Ctrl(), 0x00);
  EXPECT_EQ(Bench.Receive(), GetDeviceIdResponse);
  ASSERT_EQ(Bench.Bt.RequestsTaken.size(), 1u);
  EXPECT_EQ(Bench.Bt.RequestsTaken[0], GetDeviceIdRequest);
  EXPECT_EQ(Bench.Bt.ResponsesPosted, 1u);
}

TEST(BtModel, AWideAccessIsOneByteAccessPerRegisterAndStopsAtTheLastOne) {
  BtBench Bench;
  // Offsets 2 and 3: the interrupt mask takes the low byte; nothing decodes past it.
  Bench.Bus.Write(Base + bt::InterruptMaskOffset, 2, 0xAA00 | bt::IrqEnable);
  EXPECT_EQ(Bench.Bt.InterruptMask(), bt::IrqEnable);
  // The high byte reads FFh and not the AAh just written, since no register answers at offset 3.
  EXPECT_EQ(Bench.Bus.Read(Base + bt::InterruptMaskOffset, 2), 0xFF00u | bt::IrqEnable);

  // Offsets 0 and 1 in one write: a control write, then a byte into HOST2BMC.
  Bench.Bus.Write(Base, 2, 0x0300 | bt::ClrWrPtr);
  // Send is not used here because its CLR_WR_PTR would let the byte already in the buffer be
  // overwritten. Only that byte was written, so only the first one taken is checked.
  Bench.WriteCtrl(bt::H2bAtn);
  Bench.Clock.Advance(Bench.Bt.TakeNs);
  Bench.Ctrl();  // the BMC side moves on at the host's next access
  ASSERT_EQ(Bench.Bt.RequestsTaken.size(), 1u);
  EXPECT_EQ(Bench.Bt.RequestsTaken[0].at(0), 0x03) << "the byte of the write's high half came first in HOST2BMC";
}

struct ControlWriteCase {
  const char *Shows;
  bool HostBusyBefore;
  uint8_t Written;
  uint8_t Expected;
};

class BtControlWrite : public ::testing::TestWithParam<ControlWriteCase> {};

// Starts from B2H_ATN and SMS_ATN set (and H_BUSY when the row says so).
TEST_P(BtControlWrite, EachBitActsOnlyWhenWrittenAsOne) {
  const ControlWriteCase &Case = GetParam();
  BtBench Bench;
  Bench.Exchange(GetDeviceIdRequest);
  Bench.Bt.RaiseSmsAttention();
  if (Case.HostBusyBefore) {
    // H_BUSY is set only after the exchange, as the model posts no response while the host holds
    // it.
    Bench.WriteCtrl(bt::HBusy);
  }
  const uint8_t Before = Bench.Ctrl();
  // Confirms the starting state, so that a failure below is due to the write under test.
  ASSERT_EQ(Before, bt::B2hAtn | bt::SmsAtn | (Case.HostBusyBefore ? bt::HBusy : 0));

  Bench.WriteCtrl(Case.Written);
  EXPECT_EQ(Bench.Ctrl(), Case.Expected);
}

constexpr uint8_t Pending = bt::B2hAtn | bt::SmsAtn;

// B2H_ATN and SMS_ATN are cleared by a 1 and H_BUSY is toggled by a 1. Reading 58h with those
// three set and writing it back therefore leaves 00h, so a host must write only the bit it wants
// to act on.
INSTANTIATE_TEST_SUITE_P(
    Table, BtControlWrite,
    ::testing::Values(
        ControlWriteCase{"writing 0 changes nothing", false, 0x00, Pending},
        ControlWriteCase{"B2H_ATN written 1 clears only B2H_ATN", false, bt::B2hAtn, bt::SmsAtn},
        ControlWriteCase{"SMS_ATN written 1 clears only SMS_ATN", false, bt::SmsAtn, bt::B2hAtn},
        ControlWriteCase{"writing back the value read clears both attentions", false, Pending, 0x00},
        ControlWriteCase{"H_BUSY written 1 sets it when clear", false, bt::HBusy, Pending | bt::HBusy},
        ControlWriteCase{"H_BUSY written 1 clears it when set", true, bt::HBusy, Pending},
        ControlWriteCase{"writing back the value read with H_BUSY set toggles it off", true,
                         Pending | bt::HBusy, 0x00},
        ControlWriteCase{"B_BUSY is read-only for the host", false, bt::BBusy, Pending},
        ControlWriteCase{"OEM0 belongs to the BMC", false, bt::Oem0, Pending},
        ControlWriteCase{"CLR_WR_PTR and CLR_RD_PTR read back as 0", false, bt::ClrWrPtr | bt::ClrRdPtr, Pending}),
    RowName);

TEST(BtModel, ClearPointerBitsRestartTheBuffers) {
  BtBench Bench;
  // Bytes written before CLR_WR_PTR are overwritten by the message after it.
  Bench.Bus.Write(Base + 1, 1, 0x77);
  Bench.Bus.Write(Base + 1, 1, 0x77);
  Bench.Exchange(GetDeviceIdRequest);
  ASSERT_EQ(Bench.Bt.RequestsTaken.size(), 1u);
  EXPECT_EQ(Bench.Bt.RequestsTaken[0], GetDeviceIdRequest);

  EXPECT_EQ(Bench.Receive(), GetDeviceIdResponse);
  EXPECT_EQ(Bench.Receive(), GetDeviceIdResponse) << "CLR_RD_PTR starts again at the length byte";
}

TEST(BtModel, NoResponseIsPostedWhileTheHostHoldsHBusy) {
  BtBench Bench;
  Bench.WriteCtrl(bt::HBusy);
  Bench.Exchange(GetDeviceIdRequest);
  Bench.Clock.Advance(1000 * Us);
  EXPECT_EQ(Bench.Ctrl(), bt::HBusy | bt::BBusy) << "response ready but held back";
  EXPECT_EQ(Bench.Bt.ResponsesPosted, 0u);

  // The second write of the same bit toggles H_BUSY off, and the waiting response is posted
  // without more time passing.
  Bench.WriteCtrl(bt::HBusy);
  EXPECT_EQ(Bench.Ctrl(), bt::B2hAtn);
  EXPECT_EQ(Bench.Receive(), GetDeviceIdResponse);
}

TEST(BtModel, SmsAttentionRisesWithTheBmcsQueueAndStaysClearedOnceAcknowledged) {
  BtBench Bench;
  Bench.Bmc.ReceiveQueue.push_back({0x00, 0x01});
  EXPECT_EQ(Bench.Ctrl(), bt::SmsAtn);
  Bench.WriteCtrl(bt::SmsAtn);
  EXPECT_EQ(Bench.Ctrl(), 0x00) << "acknowledged; the same messages do not raise it again";

  Bench.Bmc.ReceiveQueue.clear();
  // Reading here gives the model an access with the queue empty before the next message arrives.
  EXPECT_EQ(Bench.Ctrl(), 0x00);
  Bench.Bmc.ReceiveQueue.push_back({0x00, 0x02});
  EXPECT_EQ(Bench.Ctrl(), bt::SmsAtn) << "a new message raises it";
}

TEST(BtModel, MessageTooShortForAHeaderIsDropped) {
  BtBench Bench;
  // Length 2 covers NetFn/LUN and sequence but no command. The interface becomes idle again, the
  // message is counted as malformed, and the BMC never sees a request.
  Bench.Exchange({0x02, 0x18, 0x07});
  EXPECT_EQ(Bench.Ctrl(), 0x00);
  EXPECT_EQ(Bench.Bt.MalformedRequests, 1u);
  EXPECT_EQ(Bench.Bt.ResponsesPosted, 0u);
  EXPECT_TRUE(Bench.Bmc.Requests.empty());
}

TEST(BtModel, HardwareResetThroughTheInterruptMaskClearsTheInterface) {
  BtBench Bench;
  Bench.Bus.Write(Base + 2, 1, bt::IrqEnable);
  Bench.Exchange(GetDeviceIdRequest);
  Bench.Bt.RaiseSmsAttention();
  EXPECT_EQ(Bench.Ctrl(), bt::B2hAtn | bt::SmsAtn);
  EXPECT_EQ(Bench.Bus.Read(Base + 2, 1), bt::IrqEnable | bt::IrqPending);

  // Both bits are written as 1 but behave differently: the enable bit stays on while the pending
  // bit goes off.
  Bench.Bus.Write(Base + 2, 1, bt::IrqEnable | bt::IrqPending);
  EXPECT_EQ(Bench.Bus.Read(Base + 2, 1), bt::IrqEnable) << "B2H_IRQ written 1 is cleared";
  // The reset clears both attentions and the interrupt enable, and its own bit reads back as 0.
  Bench.Bus.Write(Base + 2, 1, bt::HardwareReset);
  EXPECT_EQ(Bench.Ctrl(), 0x00);
  EXPECT_EQ(Bench.Bus.Read(Base + 2, 1), 0x00);
}

// ---- Faults ----

TEST(BtModelFaults, NeverReadyKeepsBBusySet) {
  BtBench Bench;
  Bench.Bt.Faults.NeverReady = true;
  EXPECT_EQ(Bench.Ctrl(), bt::BBusy);
  Bench.Exchange(GetDeviceIdRequest);
  Bench.Clock.Advance(10'000'000 * Us);
  // Only B_BUSY is compared, as the message just sent may leave other bits set.
  EXPECT_EQ(Bench.Ctrl() & bt::BBusy, bt::BBusy);
}

TEST(BtModelFaults, BusyForAWhileEndsAtItsTime) {
  BtBench Bench;
  // This is a point on the clock, not a duration: 400 us is still busy, and at exactly 500 us the
  // bit is clear.
  Bench.Bt.Faults.BusyUntilNs = 500 * Us;
  Bench.Clock.Advance(400 * Us);
  EXPECT_EQ(Bench.Ctrl(), bt::BBusy);
  Bench.Clock.Advance(100 * Us);
  EXPECT_EQ(Bench.Ctrl(), 0x00);
}

TEST(BtModelFaults, BmcNotStartedLeavesTheMessageUntaken) {
  BtBench Bench;
  Bench.Bmc.Faults.NotStartedUntilNs = 1'000'000 * Us;
  Bench.Exchange(GetDeviceIdRequest);
  Bench.Clock.Advance(500'000 * Us);
  EXPECT_EQ(Bench.Ctrl(), bt::H2bAtn);
  EXPECT_TRUE(Bench.Bt.RequestsTaken.empty());

  // The 110 us spent in Exchange and two advances of half a second carry the clock just past the
  // BMC's start at one second.
  Bench.Clock.Advance(500'000 * Us);
  EXPECT_EQ(Bench.Ctrl(), bt::BBusy) << "started: the waiting message is taken";
  Bench.Clock.Advance(Bench.Bt.ResponseNs);
  EXPECT_EQ(Bench.Ctrl(), bt::B2hAtn);
}

TEST(BtModelFaults, ResponseNeverSignalledIsPostedWithoutB2hAtn) {
  BtBench Bench;
  // The response reaches the buffer and is counted, but a host that waits for B2H_ATN would never
  // learn of it.
  Bench.Bt.Faults.NeverSignalResponse = true;
  Bench.Exchange(GetDeviceIdRequest);
  Bench.Clock.Advance(1000 * Us);
  EXPECT_EQ(Bench.Ctrl(), 0x00);
  EXPECT_EQ(Bench.Bt.ResponsesPosted, 1u);
  EXPECT_EQ(Bench.Receive(), GetDeviceIdResponse);
}

struct FramingFaultCase {
  const char *Shows;
  // Takes the whole bench, so a row can set a fault of the interface model or of the BMC behind
  // it.
  std::function<void(BtBench &)> Apply;
  Bytes Posted;  // the BMC2HOST bytes from the length byte on
};

class BtFramingFault : public ::testing::TestWithParam<FramingFaultCase> {};

TEST_P(BtFramingFault, PostsTheResponseAsTheFaultSays) {
  const FramingFaultCase &Case = GetParam();
  BtBench Bench;
  Case.Apply(Bench);
  Bench.Exchange(GetDeviceIdRequest);
  Bench.WriteCtrl(bt::ClrRdPtr);
  Bytes Posted;
  // Reads as many bytes as the row expects. Receive would trust the length byte, and the FFh of
  // one row would make it read 255 more.
  for (size_t Index = 0; Index < Case.Posted.size(); Index++) {
    Posted.push_back(static_cast<uint8_t>(Bench.Bus.Read(Base + 1, 1)));
  }
  EXPECT_EQ(Posted, Case.Posted);
}

// This and the two helpers below take the message by value, so the shared constant stays intact.
// Index 0 is the length byte, and the index must lie inside the message.
Bytes Patched(Bytes Message, size_t Index, uint8_t Value) {
  Message[Index] = Value;
  return Message;
}
Bytes Erased(Bytes Message, size_t Index) {
  Message.erase(Message.begin() + static_cast<std::ptrdiff_t>(Index));
  return Message;
}
Bytes Doubled(Bytes Message, size_t Index) {
  Message.insert(Message.begin() + static_cast<std::ptrdiff_t>(Index), Message[Index]);
  return Message;
}

// Dropping or doubling a byte leaves the length byte at 13h, so it no longer matches what follows.
// NetFn 0Bh appears as 2Ch after the shift by two, and a body cut to one byte gives length 3 + 1 =
// 4.
INSTANTIATE_TEST_SUITE_P(
    Table, BtFramingFault,
    ::testing::Values(
        FramingFaultCase{"no fault", [](BtBench &) {}, GetDeviceIdResponse},
        FramingFaultCase{"wrong length byte", [](BtBench &B) { B.Bt.Faults.LengthByte = 0xFF; },
                         Patched(GetDeviceIdResponse, 0, 0xFF)},
        FramingFaultCase{"dropped completion code, length unchanged",
                         [](BtBench &B) { B.Bt.Faults.DropByte = 4; }, Erased(GetDeviceIdResponse, 4)},
        FramingFaultCase{"duplicated NetFn byte", [](BtBench &B) { B.Bt.Faults.DuplicateByte = 1; },
                         Doubled(GetDeviceIdResponse, 1)},
        FramingFaultCase{"other sequence number", [](BtBench &B) { B.Bt.Faults.Sequence = 0x55; },
                         Patched(GetDeviceIdResponse, 2, 0x55)},
        FramingFaultCase{"wrong NetFn from the BMC", [](BtBench &B) { B.Bmc.Faults.WrongNetFn = 0x0B; },
                         Patched(GetDeviceIdResponse, 1, 0x2C)},
        FramingFaultCase{"response cut to its completion code",
                         [](BtBench &B) { B.Bmc.Faults.ResponseLength = 1; },
                         {0x04, 0x1C, 0x07, 0x01, 0x00}}),
    RowName);

}  // namespace
}  // namespace host

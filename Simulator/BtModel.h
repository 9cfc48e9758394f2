// The IPMI Block Transfer (BT) interface as the host sees it: the BT_CTRL register,
// the HOST2BMC / BMC2HOST buffers behind one buffer port, and the interrupt mask
// register, with the BMC side working on the virtual clock and answering through a
// BmcBackend.
//
// Host view of BT_CTRL (offset 0); a write of 0 to any bit does nothing:
//   bit 0 CLR_WR_PTR  write 1: HOST2BMC write pointer to 0 (reads 0)
//   bit 1 CLR_RD_PTR  write 1: BMC2HOST read pointer to 0 (reads 0)
//   bit 2 H2B_ATN     write 1: sets it (message ready); the BMC clears it when it takes the message
//   bit 3 B2H_ATN     set by the BMC (response ready); write 1 clears it
//   bit 4 SMS_ATN     set by the BMC (message for system software); write 1 clears it
//   bit 5 OEM0        the BMC's; host writes ignored
//   bit 6 H_BUSY      write 1 toggles it; the BMC posts no response while it is set
//   bit 7 B_BUSY      read-only; set while the BMC works on a message
// Buffer port (offset 1): writes go to HOST2BMC at the write pointer, reads come
// from BMC2HOST at the read pointer; each access moves its pointer on by one.
// Interrupt mask (offset 2): bit 0 B2H_IRQ_EN, bit 1 B2H_IRQ (write 1 clears),
// bit 7 BMC_HWRST (write 1 resets the interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/PortIo.h"
#include "Platform/VirtualClock.h"
#include "Simulator/Bmc.h"
#include "Platform/FaultSchedule.h"
#include "Simulator/ByteRegisterDevice.h"

namespace host {

namespace bt {
constexpr uint8_t ClrWrPtr = 0x01;
constexpr uint8_t ClrRdPtr = 0x02;
constexpr uint8_t H2bAtn = 0x04;
constexpr uint8_t B2hAtn = 0x08;
constexpr uint8_t SmsAtn = 0x10;
constexpr uint8_t Oem0 = 0x20;
constexpr uint8_t HBusy = 0x40;
constexpr uint8_t BBusy = 0x80;

constexpr uint8_t IrqEnable = 0x01;
constexpr uint8_t IrqPending = 0x02;
constexpr uint8_t HardwareReset = 0x80;

constexpr uint16_t ControlOffset = 0;
constexpr uint16_t BufferOffset = 1;
constexpr uint16_t InterruptMaskOffset = 2;
constexpr uint16_t RegisterCount = 3;
constexpr size_t BufferSize = 256;  // a length byte and up to 255 message bytes
}  // namespace bt

// Interface faults; message-level faults (wrong NetFn, completion codes, warm-up)
// are the BMC backend's.
struct BtFaults {
  bool NeverReady = false;             // B_BUSY reads set for ever
  uint64_t BusyUntilNs = 0;            // B_BUSY reads set before this time
  bool NeverSignalResponse = false;    // the response is posted but B2H_ATN never rises
  std::optional<uint8_t> LengthByte;   // post this length byte instead of the true one
  std::optional<uint8_t> Sequence;     // answer with this sequence number, not the request's
  std::optional<size_t> DropByte;      // leave out this byte of the posted response (0 = length byte)
  std::optional<size_t> DuplicateByte; // post this byte of the response twice
  std::optional<uint64_t> B2hAtnAfterNs;  // the response and B2H_ATN come this long after H2B_ATN
};

class BtModel : public ByteRegisterDevice<BtModel> {
 public:
  BtModel(VirtualClock &Clock, BmcBackend &Bmc)
      : ByteRegisterDevice(bt::RegisterCount), Clock_(Clock), Bmc_(Bmc), BmcState_(Bmc.StateSource()) {}

  // Claims the three registers at Base; false when the range is taken.
  bool AttachTo(SimPortBus &Bus, uint16_t Base);

  // BMC timing: from H2B_ATN to the BMC taking the message, and from taking it to
  // posting the response (B_BUSY meanwhile).
  uint64_t TakeNs = 2000;
  uint64_t ResponseNs = 50000;
  BtFaults Faults;
  ScheduledFaultSets<BtFaults> Scheduled;  // faults that apply when their schedule fires

  // The BMC raises SMS_ATN (also done on its own when the backend's attention rises).
  void RaiseSmsAttention() { SmsAtn_ = true; }
  // The BMC resets the interface: pointers, flags and any message in work.
  void ResetInterface();

  // BT_CTRL and the interrupt mask as the host would read them, without side effects.
  uint8_t Control();
  uint8_t InterruptMask() const { return IntMask_; }

  // For a warping clock: BT_CTRL and the interrupt mask hold until the BMC's next
  // step (taking the message, posting the response, the end of a busy fault); a
  // buffer read moves its pointer and promises nothing, nor does a BMC that has not
  // started (the backend does not say when it will).
  uint64_t QuietUntilNs(uint16_t Offset, uint8_t Width) override;

  // What the BMC saw: every message taken from HOST2BMC (length byte first).
  std::vector<std::vector<uint8_t>> RequestsTaken;
  size_t ResponsesPosted = 0;
  size_t MalformedRequests = 0;  // taken with a length byte below 3 and dropped

 private:
  enum class BmcState { Idle, Working };

  friend class ByteRegisterDevice<BtModel>;  // its register access
  uint8_t ReadByte(uint16_t Offset);
  void WriteByte(uint16_t Offset, uint8_t Value);
  void WriteControl(uint8_t Value);
  void Update();
  void Take(uint64_t AtNs);
  void Post();
  void Frame(const IpmiMessage &Response, uint8_t Sequence, std::vector<uint8_t> &Bytes);
  // The faults that apply to the message taken last.
  BtFaults &F() { return Scheduled.Inactive() ? Faults : ScheduledF(); }
  BtFaults &ScheduledF();

  VirtualClock &Clock_;
  BmcBackend &Bmc_;
  const BmcBackend &BmcState_;  // SMS_ATN and started

  uint8_t Host2Bmc_[bt::BufferSize] = {};
  uint8_t Bmc2Host_[bt::BufferSize] = {};
  size_t WrPtr_ = 0;
  size_t RdPtr_ = 0;

  bool H2bAtn_ = false;
  bool B2hAtn_ = false;
  bool SmsAtn_ = false;
  bool HBusy_ = false;
  bool BBusy_ = false;
  uint8_t IntMask_ = 0;
  bool BackendAttention_ = false;
  bool Running_ = false;
  uint64_t RunningSinceNs_ = 0;

  BmcState State_ = BmcState::Idle;
  uint64_t H2bSetAtNs_ = 0;
  uint64_t ReadyAtNs_ = 0;
  std::vector<uint8_t> Pending_;
  uint64_t Transfer_ = 0;  // the number of the message in work; 0: none
};

}  // namespace host

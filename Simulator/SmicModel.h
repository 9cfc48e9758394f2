// The IPMI Server Management Interface Chip (SMIC) as the host sees it: a data
// register, a control/status register and a flags register, with the BMC side
// working on the virtual clock and answering through a BmcBackend.
//
// Registers (offsets from the base):
//   0 data            write: the byte handed to the BMC; read: a response byte or,
//                     with status READY (or WR_END), an error code
//   1 control/status  write: control code; read: status code
//   2 flags           bit 0 BUSY (host writes 1 to hand the control code and data
//                     byte over; the BMC clears it when it has answered), bit 2
//                     SMS_ATN, bit 3 EVT_ATN, bit 4 SMI, bit 6 TX_DATA_RDY (the BMC
//                     takes another request byte), bit 7 RX_DATA_RDY (the BMC has a
//                     response byte); all but BUSY are read-only
// A transfer: WR_START, WR_NEXT..., WR_END with the request bytes; then RD_START,
// RD_NEXT... until the status RD_END marks the last byte; RD_END acknowledges it
// and returns the interface to READY. WR_START is taken in any state and abandons
// whatever transfer was going on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "Platform/PortIo.h"
#include "Platform/VirtualClock.h"
#include "Simulator/Bmc.h"
#include "Platform/FaultSchedule.h"
#include "Simulator/ByteRegisterDevice.h"

namespace host {

namespace smic {
constexpr uint8_t FlagBusy = 0x01;
constexpr uint8_t FlagSmsAtn = 0x04;
constexpr uint8_t FlagEvtAtn = 0x08;
constexpr uint8_t FlagSmi = 0x10;
constexpr uint8_t FlagTxDataReady = 0x40;
constexpr uint8_t FlagRxDataReady = 0x80;

constexpr uint8_t CcGetStatus = 0x40;
constexpr uint8_t CcWrStart = 0x41;
constexpr uint8_t CcWrNext = 0x42;
constexpr uint8_t CcWrEnd = 0x43;
constexpr uint8_t CcRdStart = 0x44;
constexpr uint8_t CcRdNext = 0x45;
constexpr uint8_t CcRdEnd = 0x46;

constexpr uint8_t ScReady = 0xC0;
constexpr uint8_t ScWrStart = 0xC1;
constexpr uint8_t ScWrNext = 0xC2;
constexpr uint8_t ScWrEnd = 0xC3;
constexpr uint8_t ScRdStart = 0xC4;
constexpr uint8_t ScRdNext = 0xC5;
constexpr uint8_t ScRdEnd = 0xC6;

constexpr uint8_t ErrNone = 0x00;
constexpr uint8_t ErrAborted = 0x01;
constexpr uint8_t ErrIllegalControlCode = 0x02;
constexpr uint8_t ErrNoResponse = 0x03;
constexpr uint8_t ErrIllegalCommand = 0x04;
constexpr uint8_t ErrBufferFull = 0x05;

constexpr uint16_t DataOffset = 0;
constexpr uint16_t ControlStatusOffset = 1;
constexpr uint16_t FlagsOffset = 2;
constexpr uint16_t RegisterCount = 3;
}  // namespace smic

// READY with a chosen error code in answer to one step of a transfer.
struct SmicErrorInjection {
  bool InReadPhase = false;  // false: the request byte at ByteIndex; true: the response byte
  size_t ByteIndex = 0;      // 0 is the byte of WR_START (or RD_START)
  uint8_t ErrorCode = smic::ErrAborted;
  size_t Times = std::numeric_limits<size_t>::max();  // how many transfers it hits
};

// Interface faults; message-level faults (wrong NetFn, completion codes, warm-up)
// are the BMC backend's.
struct SmicFaults {
  bool BusyForever = false;                  // a set BUSY is never cleared
  uint64_t BusyUntilNs = 0;                  // BUSY reads set, and nothing is answered, before this time
  std::optional<SmicErrorInjection> ErrorAt;
  std::optional<size_t> EndReadAt;           // RD_END already on this response byte (ended early)
  size_t ExtraResponseBytes = 0;             // this many 00h bytes after the response before RD_END (late)
  bool NeverTxReady = false;
  bool NeverRxReady = false;
};

class SmicModel : public ByteRegisterDevice<SmicModel> {
 public:
  SmicModel(VirtualClock &Clock, BmcBackend &Bmc)
      : ByteRegisterDevice(smic::RegisterCount), Clock_(Clock), Bmc_(Bmc), BmcState_(Bmc.StateSource()) {}

  // Claims the three registers at Base; false when the range is taken.
  bool AttachTo(SimPortBus &Bus, uint16_t Base);

  // BMC timing: BUSY held for each step, and the time from the last request byte
  // to RX_DATA_RDY.
  uint64_t StepNs = 5000;
  uint64_t ResponseNs = 50000;
  size_t RequestCapacity = 272;  // request bytes the BMC can hold; beyond: error 05h
  SmicFaults Faults;
  ScheduledFaultSets<SmicFaults> Scheduled;  // faults that apply when their schedule fires

  // Flags, status and data as the host would read them, without side effects.
  uint8_t Flags();
  uint8_t Status() const { return Status_; }

  // For a warping clock: no register read has a side effect, and all three hold
  // until the BMC's next step (answering a handed-over control code, the response
  // coming ready, the end of a busy fault). A BMC that has not started promises
  // nothing (the backend does not say when it will).
  uint64_t QuietUntilNs(uint16_t Offset, uint8_t Width) override;

  // What the BMC saw.
  std::vector<uint8_t> ControlCodes;               // every control code it answered, in order
  std::vector<std::vector<uint8_t>> RequestsTaken; // every completed request (NetFn/LUN, command, data)
  size_t WriteStarts = 0;                          // transfers begun with WR_START

 private:
  enum class State { Ready, Writing, Processing, ReadingReady, Reading, ReadDone };

  friend class ByteRegisterDevice<SmicModel>;  // its register access
  uint8_t ReadByte(uint16_t Offset);
  void WriteByte(uint16_t Offset, uint8_t Value);
  // Most accesses find no step handed over.
  void Update() {
    if (Busy_) {
      AnswerStepIfDue();
    }
  }
  void AnswerStepIfDue();
  void Step();
  void Answer(uint8_t StatusCode, uint8_t Data);
  void Fail(uint8_t ErrorCode);
  bool InjectedError(bool InReadPhase, size_t ByteIndex);
  void StartResponse();
  void SendResponseByte(bool First);
  bool ResponseAvailable() const;
  // The faults that apply to the current transfer.
  SmicFaults &F() { return Scheduled.Inactive() ? Faults : ScheduledF(); }
  SmicFaults &ScheduledF();

  VirtualClock &Clock_;
  BmcBackend &Bmc_;
  const BmcBackend &BmcState_;  // SMS_ATN and started

  uint8_t DataIn_ = 0;    // written by the host
  uint8_t DataOut_ = 0;   // read by the host
  uint8_t Control_ = 0;
  uint8_t Status_ = smic::ScReady;
  bool Busy_ = false;
  uint64_t BusySetAtNs_ = 0;

  State State_ = State::Ready;
  std::vector<uint8_t> Request_;
  std::vector<uint8_t> Header_;  // the transfer's NetFn/LUN and command bytes, once in
  uint64_t Transfer_ = 0;        // the number of the transfer under way; 0: none
  std::vector<uint8_t> Response_;
  size_t ResponseIndex_ = 0;
  uint64_t ResponseAtNs_ = 0;
};

}  // namespace host

// The KCS system interface as the host sees it: a data register at the base and a
// status/command register at a configurable offset, with the BMC-side state machine
// behind them (IDLE, READ, WRITE, ERROR), its error status codes and the abort
// sequence. The BMC takes configurable virtual time to take each byte (IBF) and to
// offer each byte (OBF); the state is brought up to date from the clock on every
// register access.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/PortIo.h"
#include "Simulator/Bmc.h"
#include "Platform/FaultSchedule.h"

namespace host {

namespace kcs {
// Status register bits.
inline constexpr uint8_t StatusObf = 0x01;
inline constexpr uint8_t StatusIbf = 0x02;
inline constexpr uint8_t StatusSmsAtn = 0x04;
inline constexpr uint8_t StatusCommandData = 0x08;  // C/D#: the last write was a command
inline constexpr uint8_t StateShift = 6;

enum class State : uint8_t { Idle = 0, Read = 1, Write = 2, Error = 3 };

// Control codes.
inline constexpr uint8_t GetStatusAbort = 0x60;
inline constexpr uint8_t WriteStart = 0x61;
inline constexpr uint8_t WriteEnd = 0x62;
inline constexpr uint8_t Read = 0x68;

// Error status codes, returned by the abort sequence.
inline constexpr uint8_t NoError = 0x00;
inline constexpr uint8_t AbortedByCommand = 0x01;
inline constexpr uint8_t IllegalControlCode = 0x02;
inline constexpr uint8_t LengthError = 0x06;
inline constexpr uint8_t UnspecifiedError = 0xFF;
}  // namespace kcs

// IBF stays set this much longer when a given byte of the write phase arrives.
struct KcsIbfHold {
  size_t AtWriteByte = 0;  // 0: WRITE_START, 1: NetFn/LUN, ... counting control codes
  uint64_t ForNs = 0;
};

struct KcsFaults {
  bool NeverReady = false;         // IBF stays set: the BMC never takes a byte
  uint64_t BusyUntilNs = 0;        // the BMC takes nothing before this time
  // ERROR state when the given byte of a write transfer arrives (0: WRITE_START,
  // 1: NetFn/LUN, ... counting control codes), or instead of offering the given
  // response byte (0: the NetFn/LUN byte).
  std::optional<size_t> ErrorAtWriteByte;
  std::optional<size_t> ErrorAtReadByte;
  uint8_t ErrorCode = kcs::UnspecifiedError;
  int ErrorTransfers = -1;         // transfers left that the two faults above hit; -1: all
  std::optional<size_t> DropResponseByte;       // that response byte is never offered
  std::optional<size_t> DuplicateResponseByte;  // that response byte is offered twice
  std::vector<uint8_t> ExtraResponseBytes;      // offered after the response
  std::optional<size_t> CutResponseAt;          // only this many response bytes are offered
  bool NoDummyByte = false;        // the read ends in IDLE without the dummy byte (OBF stays clear)
  bool EndlessResponse = false;    // after the response, keeps offering 0x5A in READ
  bool AbortNeverIdle = false;     // the abort sequence ends in ERROR instead of IDLE
  bool IgnoreAbort = false;        // GET_STATUS/ABORT is taken but changes nothing
  std::vector<KcsIbfHold> IbfHolds;  // IBF held at chosen bytes of the write phase
  uint64_t ErrorExitIbfHoldNs = 0;   // IBF held this long at each byte of the error exit
  bool ReadWithoutObf = false;     // the response enters READ but OBF is never set
};

class KcsModel : public PortDevice {
 public:
  KcsModel(VirtualClock &Clock, BmcBackend &Bmc, uint16_t StatusOffset = 1);
  ~KcsModel() override;
  KcsModel(const KcsModel &) = delete;
  KcsModel &operator=(const KcsModel &) = delete;

  // Claims the data port at Base and the status/command port at Base + StatusOffset.
  bool AttachTo(SimPortBus &Bus, uint16_t Base);

  // Offset 0: data register; StatusOffset: status (read) and command (write).
  uint32_t PortRead(uint16_t Offset, uint8_t Width) override;
  void PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) override;
  // The status register stays as it is until the BMC's next step is due.
  uint64_t QuietUntilNs(uint16_t Offset, uint8_t Width) override;

  kcs::State CurrentState();
  // The status register as a read would see it, without side effects.
  uint8_t Status() {
    Update();
    // The backend first, so that nothing else is live across its call.
    uint8_t Value = BmcState_.SmsAttention() ? kcs::StatusSmsAtn : 0;
    Value |= static_cast<uint8_t>(static_cast<uint8_t>(State_) << kcs::StateShift);
    if (CommandLast_) Value |= kcs::StatusCommandData;
    if (Ibf_ || F().NeverReady) Value |= kcs::StatusIbf;
    if (Obf_) Value |= kcs::StatusObf;
    return Value;
  }

  uint64_t IbfDelayNs = 2000;       // time the BMC takes to take a byte or control code
  uint64_t ObfDelayNs = 2000;       // time from an acknowledge to the next byte offered
  uint64_t ResponseDelayNs = 20000; // time from the last request byte to the first response byte
  size_t MaxRequestBytes = 2 + 255; // longer requests are a length error
  KcsFaults Faults;
  ScheduledFaultSets<KcsFaults> Scheduled;  // faults that apply when their schedule fires

  // What reached the BMC side: write transfers started, aborts taken, requests handed on.
  unsigned WriteStarts = 0;
  unsigned Aborts = 0;
  unsigned RequestsDelivered = 0;

 private:
  enum class Phase : uint8_t { Idle, Write, AwaitResponse, Read, AbortData, AbortStatus, Error };

  class StatusPort : public PortDevice {
   public:
    explicit StatusPort(KcsModel &Model) : Model_(Model) {}
    uint32_t PortRead(uint16_t, uint8_t) override { return Model_.Status(); }
    void PortWrite(uint16_t, uint8_t Width, uint32_t Value) override {
      Model_.PortWrite(Model_.StatusOffset_, Width, Value);
    }
    uint64_t QuietUntilNs(uint16_t, uint8_t Width) override { return Model_.QuietUntilNs(Model_.StatusOffset_, Width); }

   private:
    KcsModel &Model_;
  };

  // Brings the BMC side up to the clock; most accesses find nothing pending.
  void Update() {
    if (Ibf_ || PendingOut_) {
      Step();
    }
  }
  void Step();
  bool CanTakeInput(const KcsFaults &Active);
  void TakeCommand(uint8_t Code);
  void TakeData(uint8_t Value, uint64_t At);
  void Deliver(uint64_t At);
  void OfferNext(uint64_t OfferAtNs);
  void Offer(uint8_t Value, uint64_t At);
  void EnterError(uint8_t Code);
  bool FaultHits(const std::optional<size_t> &At, size_t Index);
  // The faults that apply to the transfer under way (only the unscheduled ones
  // between transfers).
  KcsFaults &F() { return Scheduled.Inactive() ? Faults : ScheduledF(); }
  KcsFaults &ScheduledF();
  uint64_t TakeAtNs(const KcsFaults &Active);

  VirtualClock &Clock_;
  BmcBackend &Bmc_;
  const BmcBackend &BmcState_;  // SMS_ATN and started
  uint16_t StatusOffset_;
  StatusPort StatusPort_{*this};
  SimPortBus *Bus_ = nullptr;

  kcs::State State_ = kcs::State::Idle;
  Phase Phase_ = Phase::Idle;
  bool Obf_ = false;
  bool Ibf_ = false;
  bool CommandLast_ = false;
  uint8_t DataIn_ = 0;
  uint8_t DataOut_ = 0;
  uint64_t InputAtNs_ = 0;
  uint64_t HoldNs_ = 0;  // the hold a fault adds to the byte in IBF
  std::optional<uint8_t> PendingOut_;
  uint64_t PendingOutAtNs_ = 0;
  uint8_t ErrorCode_ = kcs::NoError;

  std::vector<uint8_t> Request_;
  std::vector<uint8_t> Header_;  // the transfer's NetFn/LUN and command bytes, once in
  uint64_t Transfer_ = 0;        // the number of the transfer under way; 0: none
  bool WriteEndSeen_ = false;
  size_t WriteByteIndex_ = 0;
  std::vector<uint8_t> Response_;
  size_t ReadIndex_ = 0;
};

}  // namespace host

// The CMOS real-time clock that PC chipsets carry (MC146818 style) behind the index
// port 0x70 and the data port 0x71.
//
// - Port 0x70: bits 6..0 select one of 128 bytes, bit 7 masks NMI; a read returns
//   the value last written.
// - Bytes 0x00..0x09: seconds, seconds alarm, minutes, minutes alarm, hours, hours
//   alarm, day of week (1 = Sunday), day of month, month, year; BCD or binary as
//   register B's DM bit says, hours in 24- or 12-hour form (bit 7 = PM).
// - Register A (0x0A): bit 7 UIP (read-only), bits 6..4 divider (010 = running on the
//   32.768 kHz crystal), bits 3..0 periodic rate.
// - Register B (0x0B): SET, PIE, AIE, UIE, SQWE, DM, 24/12, DSE.
// - Register C (0x0C): interrupt flags IRQF, PF, AF, UF; read-only, a read clears them.
// - Register D (0x0D): bit 7 VRT, read-only.
// - 0x0E..0x7F: CMOS RAM; 0x32 holds the century in the RTC's number mode and is
//   carried when the year rolls from 99 to 00.
//
// Timing, once a second of virtual time while the divider runs and SET is clear: UIP
// rises 244 us before the update cycle, the cycle lasts 1984 us (the time bytes read
// as undefined, all ones, and ignore writes), and at its end the time advances one
// second with minute, hour, day, month, year and century carries (month lengths,
// leap years). Setting SET aborts a cycle and clears UIP; the divider keeps its phase.
// Taking the divider out of reset (DV 11x to 010) makes the first cycle end 500 ms later.
// Changing DM or 24/12 does not convert the stored bytes: software rewrites them.
// Each cycle sets UF, and AF when the alarm bytes match (C0h..FFh = any); the
// periodic flag PF and daylight saving (DSE) are not modelled.
//
// Misbehaviours (Faults): UIP that never clears, a lost battery (VRT reads 0), and
// garbage in the time bytes (GarbleTime). Time bytes that do not decode in the
// current mode are left alone by the update cycle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/PortIo.h"
#include "Platform/VirtualClock.h"
#include "Platform/FaultSchedule.h"

namespace host {

struct RtcDateTime {
  uint16_t Year = 2000;  // full year; the century byte holds Year / 100
  uint8_t Month = 1;
  uint8_t Day = 1;
  uint8_t Hour = 0;  // 0 to 23
  uint8_t Minute = 0;
  uint8_t Second = 0;
  bool operator==(const RtcDateTime &) const = default;
};

struct RtcFaults {
  bool StuckUpdateInProgress = false;  // UIP reads 1 whatever the cycle
  uint64_t UpdateInProgressUntilNs = 0;  // UIP reads 1 before this time, whatever the cycle
  bool BatteryLost = false;            // VRT reads 0
};

struct RtcRegisterWrite {
  uint64_t TimeNs;
  uint8_t Register;
  uint8_t Value;
};

class RtcModel : public PortDevice {
 public:
  static constexpr uint16_t IndexPort = 0x70;
  static constexpr uint16_t PortCount = 2;
  static constexpr uint64_t UpdateWarningNs = 244000;  // UIP high before the cycle starts
  static constexpr uint64_t UpdateCycleNs = 1984000;   // the cycle itself (32.768 kHz)
  static constexpr uint64_t SecondNs = 1000000000;

  static constexpr uint8_t RegisterA = 0x0A, RegisterB = 0x0B, RegisterC = 0x0C, RegisterD = 0x0D;
  static constexpr uint8_t CenturyRegister = 0x32;
  static constexpr uint8_t Uip = 0x80, Set = 0x80, Dm = 0x04, Hour24 = 0x02, Vrt = 0x80, Pm = 0x80;

  // Running divider, BCD, 24-hour, VRT set; 2000-01-01 00:00:00, the first update
  // cycle ending one second after construction.
  explicit RtcModel(VirtualClock &Clock);

  bool AttachTo(SimPortBus &Bus);

  uint32_t PortRead(uint16_t Offset, uint8_t Width) override;
  void PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) override;

  // Stores a date and time in the current number and hour modes (day of week too).
  void SetDateTime(const RtcDateTime &Time);
  // Decodes the time bytes in the current modes; nothing when they do not decode.
  std::optional<RtcDateTime> DateTime();

  // Raw register and RAM bytes as the chip holds them, after the update cycles due.
  uint8_t Register(uint8_t Index);
  void SetRegister(uint8_t Index, uint8_t Value);
  // Switches DM and 24/12 and re-encodes the stored time, as set-up software would.
  void SetModes(bool Binary, bool TwentyFourHour);
  // Fills the seven time and century bytes with Value.
  void GarbleTime(uint8_t Value);

  bool NmiMasked() const { return (Index_ & 0x80) != 0; }
  bool UpdateInProgress();

  RtcFaults Faults;
  // Faults that apply when their schedule fires; each read of a register counts as one.
  ScheduledFaultSets<RtcFaults> Scheduled;
  std::vector<RtcRegisterWrite> Writes;  // every register written through the ports

 private:
  bool Running() const;
  void CatchUp();
  void AdvanceOneSecond();
  std::optional<RtcDateTime> DecodeTime() const;
  void StoreTime(const RtcDateTime &Time);
  bool InUpdateCycle() const;
  uint8_t Encode(uint8_t Value) const;
  std::optional<uint8_t> Decode(uint8_t Value) const;
  uint8_t EncodeHour(uint8_t Hour) const;
  std::optional<uint8_t> DecodeHour(uint8_t Value) const;
  RtcFaults &F() { return Scheduled.For(Faults, {std::nullopt, std::nullopt, Reads_}); }
  uint64_t Reads_ = 0;

  VirtualClock &Clock_;
  std::array<uint8_t, 128> Bytes_{};
  uint8_t Index_ = 0;
  uint64_t NextUpdateEndNs_ = 0;
};

}  // namespace host

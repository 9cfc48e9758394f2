/*
 * Models the clock chip as 128 stored bytes plus the virtual time at which the next update cycle
 * ends. Nothing ticks in the background: the public calls that read or change those bytes first
 * run CatchUp, which replays the seconds that have passed since the last look. Each replayed
 * second decodes the time bytes, carries, and encodes them again under the modes in register B.
 * Port accesses add the chip's own rules on top, such as flags cleared by a read and time bytes
 * withheld during a cycle, while the direct accessors bypass them.
 */
#include "Simulator/RtcModel.h"

namespace host {

namespace {

constexpr uint8_t SecondsReg = 0x00, SecondsAlarmReg = 0x01, MinutesReg = 0x02, MinutesAlarmReg = 0x03;
constexpr uint8_t HoursReg = 0x04, HoursAlarmReg = 0x05, DayOfWeekReg = 0x06, DayReg = 0x07;
constexpr uint8_t MonthReg = 0x08, YearReg = 0x09;
constexpr uint8_t DividerMask = 0x70, DividerRunning = 0x20;
constexpr uint8_t Uie = 0x10, Aie = 0x20, Irqf = 0x80, Af = 0x20, Uf = 0x10;

bool IsLeap(unsigned Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must be 1 to 12, since it indexes the table; DecodeTime checks the month before it calls
// this.
unsigned DaysIn(unsigned Month, unsigned Year) {
  static constexpr uint8_t Lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (Month == 2 && IsLeap(Year)) ? 29 : Lengths[Month - 1];
}

// 1 = Sunday .. 7 = Saturday.
uint8_t DayOfWeek(unsigned Year, unsigned Month, unsigned Day) {
  static constexpr int Offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so a leap day takes effect from March. For
  // 2000-01-01, Y is 1999 and the sum 1999 + 499 - 19 + 4 + 0 + 1 = 2484, which leaves 6 modulo 7
  // and returns 7, Saturday.
  const unsigned Y = Month < 3 ? Year - 1 : Year;
  return static_cast<uint8_t>((Y + Y / 4 - Y / 100 + Y / 400 + Offsets[Month - 1] + Day) % 7 + 1);
}

// The alarm bytes are left out, so they stay readable and writable during an update cycle. Callers
// test the century byte separately.
bool IsTimeByte(uint8_t Index) {
  return Index == SecondsReg || Index == MinutesReg || Index == HoursReg || Index == DayOfWeekReg ||
         Index == DayReg || Index == MonthReg || Index == YearReg;
}

}  // namespace

RtcModel::RtcModel(VirtualClock &Clock) : Clock_(Clock) {
  Bytes_[RegisterA] = DividerRunning | 0x06;  // 32.768 kHz time base, 1024 Hz periodic rate
  Bytes_[RegisterB] = Hour24;
  Bytes_[RegisterD] = Vrt;
  NextUpdateEndNs_ = Clock_.NowNs() + SecondNs;
  // Register B has to be set before this, because the encoding follows its mode bits.
  StoreTime({});
}

bool RtcModel::AttachTo(SimPortBus &Bus) { return Bus.Attach(IndexPort, PortCount, this, "RTC"); }

bool RtcModel::Running() const {
  return (Bytes_[RegisterA] & DividerMask) == DividerRunning && (Bytes_[RegisterB] & Set) == 0;
}

// The cycles are replayed lazily up to the present; the divider keeps its phase
// whether or not SET halts the cycles.
void RtcModel::CatchUp() {
  const uint64_t Now = Clock_.NowNs();
  // A cycle ending exactly now counts as done. Afterwards the deadline lies strictly in the
  // future, which keeps the unsigned subtractions in InUpdateCycle and UpdateInProgress from
  // wrapping.
  while (Now >= NextUpdateEndNs_) {
    if (Running()) {
      AdvanceOneSecond();
    }
    NextUpdateEndNs_ += SecondNs;
  }
}

// Call only after CatchUp. The cycle fills the last 1,984,000 ns before the deadline.
bool RtcModel::InUpdateCycle() const {
  return Running() && NextUpdateEndNs_ - Clock_.NowNs() <= UpdateCycleNs;
}

bool RtcModel::UpdateInProgress() {
  CatchUp();
  if (F().StuckUpdateInProgress || Clock_.NowNs() < F().UpdateInProgressUntilNs) {
    return true;
  }
  // The flag covers warning and cycle together, the last 2,228,000 ns before the deadline.
  return Running() && NextUpdateEndNs_ - Clock_.NowNs() <= UpdateWarningNs + UpdateCycleNs;
}

uint8_t RtcModel::Encode(uint8_t Value) const {
  // In BCD, 59 becomes 0x59. The value must be below 100 to fit two digits.
  return (Bytes_[RegisterB] & Dm) ? Value : static_cast<uint8_t>(((Value / 10) << 4) | (Value % 10));
}

std::optional<uint8_t> RtcModel::Decode(uint8_t Value) const {
  if (Bytes_[RegisterB] & Dm) {
    return Value;
  }
  if ((Value >> 4) > 9 || (Value & 0x0F) > 9) {
    return std::nullopt;
  }
  return static_cast<uint8_t>((Value >> 4) * 10 + (Value & 0x0F));
}

uint8_t RtcModel::EncodeHour(uint8_t Hour) const {
  if (Bytes_[RegisterB] & Hour24) {
    return Encode(Hour);
  }
  // Hours 0 and 12 both show as 12 and differ only in the PM bit: in BCD, 0 gives 0x12, 12 gives
  // 0x92 and 13 gives 0x81.
  const uint8_t Twelve = (Hour % 12 == 0) ? 12 : Hour % 12;
  return static_cast<uint8_t>(Encode(Twelve) | (Hour >= 12 ? Pm : 0));
}

std::optional<uint8_t> RtcModel::DecodeHour(uint8_t Value) const {
  if (Bytes_[RegisterB] & Hour24) {
    auto Hour = Decode(Value);
    return (Hour && *Hour <= 23) ? Hour : std::nullopt;
  }
  // The PM bit comes off first, or it would be read as part of the number.
  auto Twelve = Decode(Value & 0x7F);
  if (!Twelve || *Twelve < 1 || *Twelve > 12) {
    return std::nullopt;
  }
  return static_cast<uint8_t>((*Twelve % 12) + ((Value & Pm) ? 12 : 0));
}

std::optional<RtcDateTime> RtcModel::DateTime() {
  CatchUp();
  return DecodeTime();
}

void RtcModel::SetDateTime(const RtcDateTime &Time) {
  CatchUp();
  StoreTime(Time);
}

std::optional<RtcDateTime> RtcModel::DecodeTime() const {
  auto Second = Decode(Bytes_[SecondsReg]);
  auto Minute = Decode(Bytes_[MinutesReg]);
  auto Hour = DecodeHour(Bytes_[HoursReg]);
  auto Day = Decode(Bytes_[DayReg]);
  auto Month = Decode(Bytes_[MonthReg]);
  auto Year = Decode(Bytes_[YearReg]);
  auto Century = Decode(Bytes_[CenturyRegister]);
  if (!Second || !Minute || !Hour || !Day || !Month || !Year || !Century || *Second > 59 || *Minute > 59 ||
      *Month < 1 || *Month > 12 || *Year > 99 || *Century > 99) {
    return std::nullopt;
  }
  RtcDateTime Time;
  Time.Year = static_cast<uint16_t>(*Century * 100 + *Year);
  Time.Month = *Month;
  Time.Day = *Day;
  Time.Hour = *Hour;
  Time.Minute = *Minute;
  Time.Second = *Second;
  // This check has to follow the month check above, and it needs the full year to accept 29
  // February.
  if (Time.Day < 1 || Time.Day > DaysIn(Time.Month, Time.Year)) {
    return std::nullopt;
  }
  return Time;
}

void RtcModel::StoreTime(const RtcDateTime &Time) {
  Bytes_[SecondsReg] = Encode(Time.Second);
  Bytes_[MinutesReg] = Encode(Time.Minute);
  Bytes_[HoursReg] = EncodeHour(Time.Hour);
  Bytes_[DayReg] = Encode(Time.Day);
  Bytes_[MonthReg] = Encode(Time.Month);
  Bytes_[YearReg] = Encode(static_cast<uint8_t>(Time.Year % 100));
  Bytes_[CenturyRegister] = Encode(static_cast<uint8_t>(Time.Year / 100));
  Bytes_[DayOfWeekReg] = Encode(DayOfWeek(Time.Year, Time.Month, Time.Day));
}

void RtcModel::AdvanceOneSecond() {
  auto Now = DecodeTime();
  if (!Now) {
    return;  // contents that do not decode: the cycle has nothing sound to carry
  }
  RtcDateTime T = *Now;
  bool NewDay = false;
  if (++T.Second == 60) {
    T.Second = 0;
    if (++T.Minute == 60) {
      T.Minute = 0;
      if (++T.Hour == 24) {
        T.Hour = 0;
        NewDay = true;
        // The length is that of the month being left, so month and year must not have been carried
        // yet.
        if (++T.Day > DaysIn(T.Month, T.Year)) {
          T.Day = 1;
          if (++T.Month == 13) {
            T.Month = 1;
            // Two century digits and two year digits end at 9999, so the year wraps to 0.
            T.Year = static_cast<uint16_t>((T.Year + 1) % 10000);
          }
        }
      }
    }
  }
  // Saved first because StoreTime overwrites it with the weekday computed from the date. That
  // computed value stays when the old byte is not a valid 1 to 7.
  const uint8_t DayOfWeekBefore = Bytes_[DayOfWeekReg];
  StoreTime(T);
  // The day of week is a counter of its own: it steps on each new day from what it held.
  if (auto Dow = Decode(DayOfWeekBefore); Dow && *Dow >= 1 && *Dow <= 7) {
    Bytes_[DayOfWeekReg] = Encode(NewDay ? static_cast<uint8_t>(*Dow % 7 + 1) : *Dow);
  }

  uint8_t Flags = Uf;
  // Compares raw bytes, so an alarm matches only if it was written in the same number and hour
  // mode as the time.
  auto Matches = [](uint8_t Alarm, uint8_t Value) { return (Alarm & 0xC0) == 0xC0 || Alarm == Value; };
  if (Matches(Bytes_[SecondsAlarmReg], Bytes_[SecondsReg]) && Matches(Bytes_[MinutesAlarmReg], Bytes_[MinutesReg]) &&
      Matches(Bytes_[HoursAlarmReg], Bytes_[HoursReg])) {
    Flags |= Af;
  }
  Bytes_[RegisterC] |= Flags;
  // Each enable bit in register B sits at the position of its flag in register C, so one AND pairs
  // them.
  if (Bytes_[RegisterC] & Bytes_[RegisterB] & (Uie | Aie)) {
    Bytes_[RegisterC] |= Irqf;
  }
}

uint8_t RtcModel::Register(uint8_t Index) {
  CatchUp();
  return Bytes_[Index & 0x7F];
}

void RtcModel::SetRegister(uint8_t Index, uint8_t Value) {
  CatchUp();
  Bytes_[Index & 0x7F] = Value;
}

void RtcModel::SetModes(bool Binary, bool TwentyFourHour) {
  // Decoded under the old modes before register B changes, then stored under the new ones: 23 h
  // goes from BCD 0x23 to 0x8B in binary 12-hour form. A time that does not decode keeps its bytes
  // while the modes still switch.
  auto Now = DateTime();
  Bytes_[RegisterB] = static_cast<uint8_t>((Bytes_[RegisterB] & ~(Dm | Hour24)) | (Binary ? Dm : 0) |
                                           (TwentyFourHour ? Hour24 : 0));
  if (Now) {
    SetDateTime(*Now);
  }
}

void RtcModel::GarbleTime(uint8_t Value) {
  CatchUp();
  for (uint8_t Index : {SecondsReg, MinutesReg, HoursReg, DayReg, MonthReg, YearReg, CenturyRegister}) {
    Bytes_[Index] = Value;
  }
}

uint32_t RtcModel::PortRead(uint16_t Offset, uint8_t) {
  CatchUp();
  if (Offset == 0) {
    return Index_;
  }
  const uint8_t Index = Index_ & 0x7F;
  // Counted before the switch, so a fault scheduled on this read already applies to it. Index port
  // reads do not count.
  Reads_++;
  switch (Index) {
    case RegisterA:
      return static_cast<uint8_t>((Bytes_[RegisterA] & ~Uip) | (UpdateInProgress() ? Uip : 0));
    case RegisterC: {
      const uint8_t Flags = Bytes_[RegisterC];
      Bytes_[RegisterC] = 0;
      return Flags;
    }
    case RegisterD:
      // VRT as power-on left it (a raw byte may say otherwise), unless the battery is lost.
      return F().BatteryLost ? 0 : Bytes_[RegisterD];
    default:
      if ((IsTimeByte(Index) || Index == CenturyRegister) && InUpdateCycle()) {
        return 0xFF;  // the cycle owns the time bytes
      }
      return Bytes_[Index];
  }
}

void RtcModel::PortWrite(uint16_t Offset, uint8_t, uint32_t Value) {
  CatchUp();
  const uint8_t Byte = static_cast<uint8_t>(Value);
  if (Offset == 0) {
    Index_ = Byte;
    return;
  }
  const uint8_t Index = Index_ & 0x7F;
  // Logged before the rules below, so writes that the chip ignores appear here too.
  Writes.push_back({Clock_.NowNs(), Index, Byte});
  switch (Index) {
    case RegisterA: {
      // Leaving the divider reset (DV 11x) restarts the chain: the first update
      // cycle then ends half a second later.
      const bool WasReset = (Bytes_[RegisterA] & 0x60) == 0x60;
      Bytes_[RegisterA] = Byte & ~Uip;
      // Running looks at the byte just stored, and also needs SET clear; otherwise the old phase
      // stays.
      if (WasReset && Running()) {
        NextUpdateEndNs_ = Clock_.NowNs() + SecondNs / 2;
      }
      return;
    }
    case RegisterB:
      // SET aborts a cycle under way and, on the part, clears UIE with it.
      Bytes_[RegisterB] = (Byte & Set) ? static_cast<uint8_t>(Byte & ~Uie) : Byte;
      return;
    case RegisterC:
    case RegisterD:
      return;  // read-only
    default:
      if ((IsTimeByte(Index) || Index == CenturyRegister) && InUpdateCycle()) {
        return;
      }
      Bytes_[Index] = Byte;
  }
}

}  // namespace host

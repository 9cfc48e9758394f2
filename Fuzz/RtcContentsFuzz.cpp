// The CMOS RTC with hostile contents: every read of the index and data ports answers
// the next input byte (the time may change between any two reads, UIP may rise at
// any moment, the modes may read as anything; zeros once the input ends). Byte 0 picks the operation: reading
// the time, reading it or the default, waiting for the RTC, or setting a time taken
// from the next seven bytes.
#include <vector>

#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Support/FuzzSupport.h"

namespace {

using host::fuzz::ByteSource;
using host::fuzz::IsOneOf;
using host::fuzz::ScriptedPortDevice;

bool IsBcd(uint8_t Value) { return Value < 0xA0 && (Value & 0x0F) < 0x0A; }

// What the RTC's bytes say, by its data sheet: BCD or binary, 12- or 24-hour.
struct Decoded {
  bool Valid;
  EFI_TIME Time;
};
Decoded Decode(uint8_t RegisterB, const uint8_t Bytes[7]) {  // year, month, day, hour, minute, second, century
  const bool Bcd = (RegisterB & RTC_REGISTER_B_DM) == 0;
  Decoded Out{};
  for (int Index = 0; Index < 7 && Bcd; Index++) {
    if (!IsBcd(Bytes[Index])) {
      return Out;
    }
  }
  auto Value = [Bcd](uint8_t Byte) { return Bcd ? (uint8_t)((Byte >> 4) * 10 + (Byte & 0x0F)) : Byte; };
  Out.Valid = true;
  Out.Time.Year = (UINT16)(Value(Bytes[0]) + Value(Bytes[6]) * 100);
  Out.Time.Month = Value(Bytes[1]);
  Out.Time.Day = Value(Bytes[2]);
  uint8_t Hour = (uint8_t)((Bytes[3] & RTC_HOURS_PM) | Value(Bytes[3] & (uint8_t)~RTC_HOURS_PM));
  if ((RegisterB & RTC_REGISTER_B_24H) == 0) {
    const uint8_t Clock = Hour & (uint8_t)~RTC_HOURS_PM;
    Hour = (Hour & RTC_HOURS_PM) ? (Clock == 12 ? 12 : (uint8_t)(Clock + 12)) : (Clock == 12 ? 0 : Clock);
  }
  Out.Time.Hour = Hour;
  Out.Time.Minute = Value(Bytes[4]);
  Out.Time.Second = Value(Bytes[5]);
  return Out;
}

bool SameTime(const EFI_TIME &A, const EFI_TIME &B) {
  return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour && A.Minute == B.Minute &&
         A.Second == B.Second;
}

// Every index write keeps the NMI mask that the index port read just before it.
void CheckNmiMaskKept(ScriptedPortDevice &Cmos) {
  const std::vector<uint8_t> &IndexReads = Cmos.ReadsAt(0);
  size_t Read = 0;
  for (const ScriptedPortDevice::Write &W : Cmos.Writes()) {
    if (W.Offset == 0) {
      FUZZ_CHECK(Read < IndexReads.size());
      FUZZ_CHECK((W.Value & CMOS_NMI_MASK) == (IndexReads[Read] & CMOS_NMI_MASK));
      Read++;
    }
  }
}

void ReadTime(ScriptedPortDevice &Cmos) {
  EFI_TIME Time{};
  EFI_STATUS Status = GetTimeFromCmos(&Time);
  FUZZ_CHECK(IsOneOf(Status, {EFI_SUCCESS, EFI_NOT_READY, EFI_OUT_OF_RESOURCES}));
  // Data reads: register B, then register A before each of the seven time bytes.
  const std::vector<uint8_t> &Reads = Cmos.ReadsAt(1);
  if (Status == EFI_SUCCESS) {
    FUZZ_CHECK(Reads.size() == 15);
    uint8_t Bytes[7];
    for (int Index = 0; Index < 7; Index++) {
      FUZZ_CHECK((Reads[1 + 2 * Index] & RTC_REGISTER_A_UIP) == 0);
      Bytes[Index] = Reads[2 + 2 * Index];
    }
    Decoded Expected = Decode(Reads[0], Bytes);
    FUZZ_CHECK(Expected.Valid && SameTime(Expected.Time, Time));
  } else if (Status == EFI_NOT_READY) {
    FUZZ_CHECK((Reads.back() & RTC_REGISTER_A_UIP) != 0);
  } else {
    FUZZ_CHECK(Reads.size() == 15 && (Reads[0] & RTC_REGISTER_B_DM) == 0);
  }
}

void SetTime(ByteSource &Input, ScriptedPortDevice &Cmos) {
  EFI_TIME Time{};
  Time.Year = (UINT16)(1900 + Input.Next(0) * 4 + (Input.Next(0) & 3));
  Time.Month = Input.Next(0);
  Time.Day = Input.Next(0);
  Time.Hour = Input.Next(0);
  Time.Minute = Input.Next(0);
  Time.Second = Input.Next(0);
  const EFI_TIME Given = Time;
  const bool Valid = !EFI_ERROR(IsTimeValid(&Time));
  EFI_STATUS Status = SetTimeToCmos(&Time);
  if (!Valid) {
    FUZZ_CHECK(Status == EFI_INVALID_PARAMETER && Cmos.Writes().empty());
    return;
  }
  FUZZ_CHECK(IsOneOf(Status, {EFI_SUCCESS, EFI_DEVICE_ERROR}));
  std::vector<uint8_t> DataWrites;
  for (const ScriptedPortDevice::Write &W : Cmos.Writes()) {
    if (W.Offset == 1) {
      DataWrites.push_back(W.Value);
    }
  }
  if (Status != EFI_SUCCESS) {
    FUZZ_CHECK(DataWrites.empty());
    return;
  }
  // SET first, the seven bytes from the century down, then register B as it was without SET.
  const uint8_t RegisterB = Cmos.ReadsAt(1).back();
  FUZZ_CHECK(DataWrites.size() == 9);
  FUZZ_CHECK(DataWrites[0] == (RegisterB | RTC_REGISTER_B_SET));
  FUZZ_CHECK(DataWrites[8] == (RegisterB & (uint8_t)~RTC_REGISTER_B_SET));
  const uint8_t Bytes[7] = {DataWrites[7], DataWrites[6], DataWrites[5], DataWrites[4],
                            DataWrites[3], DataWrites[2], DataWrites[1]};
  Decoded Back = Decode(RegisterB, Bytes);
  FUZZ_CHECK(Back.Valid && SameTime(Back.Time, Given));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ByteSource Input(Data, Size);
  const uint8_t Operation = Input.Next(0) % 4;
  host::fuzz::BootedPlatform &Booted = host::fuzz::BootedPlatform::ForInput(host::fuzz::BootedPlatform::AllLevelsFor(Size));
  host::HostPlatform &Platform = Booted.Platform;
  // The time bytes of a set come first; the rest is what the RTC reads.
  std::vector<uint8_t> SetBytes = (Operation == 3) ? Input.Take(7) : std::vector<uint8_t>();
  ByteSource SetInput(SetBytes.data(), SetBytes.size());
  // Once the input is used up the RTC reads as zeros (no update in progress, contents
  // not valid), so a hostile state lasts as long as the input makes it last. Coarse
  // counter reads keep the 10 us poll delays cheap.
  Platform.Clock.TscReadCostNs = 1000;
  // One device on the RTC's ports for the process, restarted for each input.
  static ScriptedPortDevice &Cmos = [&]() -> ScriptedPortDevice & {
    static ScriptedPortDevice Device(Platform.Clock, Input, 0, 0x00);
    FUZZ_CHECK(Platform.Ports.Attach(CMOS_INDEX_PORT, 2, &Device, "hostile RTC"));
    return Device;
  }();
  Cmos.Restart(Input, 0);

  const uint64_t Start = Platform.Clock.NowNs();
  switch (Operation) {
    case 0:
      ReadTime(Cmos);
      break;
    case 1: {
      EFI_TIME Time{};
      GetCmosTimeOrDefault(&Time);
      FUZZ_CHECK(!EFI_ERROR(IsTimeValid(&Time)));
      break;
    }
    case 2: {
      EFI_STATUS Status = WaitForCmosReady(FixedPcdGet(PcdRtcUpdateTimeout));
      FUZZ_CHECK(IsOneOf(Status, {EFI_SUCCESS, EFI_DEVICE_ERROR}));
      break;
    }
    default:
      SetTime(SetInput, Cmos);
      break;
  }
  // Bounded: the update wait's setting, ten read attempts of one poll delay each, and
  // the accesses around them.
  const uint64_t Spent = Platform.Clock.NowNs() - Start;
  const uint64_t LimitNs = (uint64_t)FixedPcdGet(PcdRtcUpdateTimeout) * 1000 +
                           (uint64_t)RTC_READ_ATTEMPTS * RTC_UIP_POLL_MICROSECONDS * 1000 +
                           20000 * (Platform.Clock.PortAccessCostNs + 2 * Platform.Clock.TscReadCostNs);
  FUZZ_CHECK(Spent <= LimitNs);
  CheckNmiMaskKept(Cmos);
  Booted.FinishInput();
  return 0;
}

// The CMOS RTC behind ports 0x70/0x71: register access, reading and checking the
// date and time, the default time, and writing a date and time.
#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Uefi/UefiSpec.h"
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"
#include "Library/PcdLib.h"
#include "Library/ServiceTables.h"
#include "Library/TimerLib.h"

// Reads and writes the clock through one index/data access routine, with register B deciding how
// values are encoded. A read collects raw bytes, decodes BCD, then turns 12-hour time into 24-hour
// time; GetCmosTimeOrDefault repeats it until the result is valid or the default is taken. A write
// goes the other way: check, wait for the clock, halt updates, encode, store, resume. Both use the
// EFI_TIME itself as working space, so its fields hold encoded bytes partway through. The month
// table has February as 28, and leap days are handled by its users.
CONST UINT8 mDaysOfMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The high nibble is the tens digit: 0x59 gives 5 * 10 + 9 = 59. The digits are not checked here;
// IsBcd8 does that.
UINT8 BcdToDecimal8(UINT8 Value) { return (UINT8)((Value >> 4) * 10 + (Value & 0x0F)); }

// Holds for 0 to 99 only, as a byte has room for two digits: 59 gives 0x59.
UINT8 DecimalToBcd8(UINT8 Value) { return (UINT8)(((Value / 10) << 4) | (Value % 10)); }

// The first test covers the high nibble and the second the low one, so 0x5A and 0xA0 both fail.
BOOLEAN IsBcd8(UINT8 Value) { return (BOOLEAN)((Value < 0xA0) && ((Value & 0x0F) < 0x0A)); }

// Outside SMM an interrupt handler could move the index port between our two
// accesses, so each access runs with interrupts off; inside SMM nothing interleaves.
static UINT8 CmosAccess(UINT8 Register, BOOLEAN IsWrite, UINT8 Value) {
  BOOLEAN OutsideSmm = (BOOLEAN)(gSmst == NULL);
  BOOLEAN InterruptsWereEnabled = FALSE;

  if (OutsideSmm) {
    // The earlier state is remembered so that a caller already running with interrupts off does
    // not get them switched on.
    InterruptsWereEnabled = SaveAndDisableInterrupts();
  }
  // Keep the NMI mask as the system set it; the register number never touches it.
  UINT8 NmiMask = IoRead8(CMOS_INDEX_PORT) & CMOS_NMI_MASK;
  // The index must be written first, because it selects the register that the data port then reads
  // or writes.
  IoWrite8(CMOS_INDEX_PORT, (UINT8)(NmiMask | (Register & (UINT8)~CMOS_NMI_MASK)));
  if (IsWrite) {
    IoWrite8(CMOS_DATA_PORT, Value);
  } else {
    Value = IoRead8(CMOS_DATA_PORT);
  }
  if (OutsideSmm && InterruptsWereEnabled) {
    EnableInterrupts();
  }
  return Value;
}

UINT8 ReadCmosRegister(UINT8 Register) { return CmosAccess(Register, FALSE, 0); }

VOID WriteCmosRegister(UINT8 Register, UINT8 Value) { CmosAccess(Register, TRUE, Value); }

static VOID PrintCmosTime(CONST EFI_TIME *Time) {
  DEBUG((DEBUG_INFO, "[IpmiSyncSelTimeLib] GetTimeFromCmos Year: %d\n", Time->Year));
  DEBUG((DEBUG_INFO, "[IpmiSyncSelTimeLib] GetTimeFromCmos Month: %d\n", Time->Month));
  DEBUG((DEBUG_INFO, "[IpmiSyncSelTimeLib] GetTimeFromCmos Day: %d\n", Time->Day));
  DEBUG((DEBUG_INFO, "[IpmiSyncSelTimeLib] GetTimeFromCmos Hour: %d\n", Time->Hour));
  DEBUG((DEBUG_INFO, "[IpmiSyncSelTimeLib] GetTimeFromCmos Minute: %d\n", Time->Minute));
  DEBUG((DEBUG_INFO, "[IpmiSyncSelTimeLib] GetTimeFromCmos Second: %d\n", Time->Second));
}

EFI_STATUS GetTimeFromCmos(EFI_TIME *Time) {
  // Year, month, day, hours, minutes, seconds, century: the order they are read in.
  static CONST UINT8 Registers[7] = {RTC_ADDRESS_YEAR,  RTC_ADDRESS_MONTH,   RTC_ADDRESS_DAY_OF_MONTH,
                                     RTC_ADDRESS_HOURS, RTC_ADDRESS_MINUTES, RTC_ADDRESS_SECONDS,
                                     RTC_ADDRESS_CENTURY};
  UINT8 Bytes[7];

  if (Time == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 RegisterB = ReadCmosRegister(RTC_ADDRESS_REGISTER_B);

  // With UIP clear the registers stay stable for at least 244 us, longer than one read.
  for (UINTN Index = 0; Index < 7; Index++) {
    // Checked before each register, not just once. On EFI_NOT_READY nothing has been stored in
    // Time yet, and the caller has to start over.
    if ((ReadCmosRegister(RTC_ADDRESS_REGISTER_A) & RTC_REGISTER_A_UIP) != 0) {
      MicroSecondDelay(RTC_UIP_POLL_MICROSECONDS);
      return EFI_NOT_READY;
    }
    Bytes[Index] = ReadCmosRegister(Registers[Index]);
  }
  UINT8 Century = Bytes[6];
  // The raw bytes are stored before decoding so that a BCD failure can print them. After such a
  // failure Time holds undecoded values and must not be used.
  Time->Year = Bytes[0];
  Time->Month = Bytes[1];
  Time->Day = Bytes[2];
  Time->Hour = Bytes[3];
  Time->Minute = Bytes[4];
  Time->Second = Bytes[5];

  if ((RegisterB & RTC_REGISTER_B_DM) == 0) {
    for (UINTN Index = 0; Index < 7; Index++) {
      // An hour with the PM bit still passes: 12 PM is 0x92, which is below 0xA0 and has a valid
      // low digit.
      if (!IsBcd8(Bytes[Index])) {
        PrintCmosTime(Time);
        return EFI_OUT_OF_RESOURCES;
      }
    }
    Time->Year = BcdToDecimal8((UINT8)Time->Year);
    Time->Month = BcdToDecimal8(Time->Month);
    Time->Day = BcdToDecimal8(Time->Day);
    // The PM bit is not part of the number and is set aside during decoding: 0x91 becomes 0x80 |
    // 11, which the 12-hour step below turns into 23.
    Time->Hour = (UINT8)((Time->Hour & RTC_HOURS_PM) | BcdToDecimal8(Time->Hour & (UINT8)~RTC_HOURS_PM));
    Time->Minute = BcdToDecimal8(Time->Minute);
    Time->Second = BcdToDecimal8(Time->Second);
    Century = BcdToDecimal8(Century);
  }

  if ((RegisterB & RTC_REGISTER_B_24H) == 0) {
    BOOLEAN Pm = (BOOLEAN)((Time->Hour & RTC_HOURS_PM) != 0);
    UINT8 Hour = Time->Hour & (UINT8)~RTC_HOURS_PM;
    if (Pm) {
      // Twelve is the special hour in both halves: 12 PM stays 12 and 12 AM becomes 0, while 3 PM
      // becomes 15.
      Time->Hour = (Hour == 12) ? 12 : (UINT8)(Hour + 12);
    } else {
      Time->Hour = (Hour == 12) ? 0 : Hour;
    }
  }

  // Century 20 and year 24 give 2024.
  Time->Year = (UINT16)(Time->Year + Century * 100);
  PrintCmosTime(Time);
  return EFI_SUCCESS;
}

// 2000 is a leap year through the 400 rule; 1900 is not.
BOOLEAN IsLeapYear(UINT16 Year) {
  return (BOOLEAN)(((Year % 4 == 0) && (Year % 100 != 0)) || (Year % 400 == 0));
}

BOOLEAN IsDayValid(CONST EFI_TIME *Time) {
  if ((Time == NULL) || (Time->Month < 1) || (Time->Month > 12) || (Time->Day < 1)) {
    return FALSE;
  }
  // The month range was checked above, so the index is within the table. February gets 29 here,
  // and the next test takes that day away in common years.
  UINT8 Length = (Time->Month == 2) ? 29 : mDaysOfMonth[Time->Month - 1];
  if (Time->Day > Length) {
    return FALSE;
  }
  if ((Time->Month == 2) && !IsLeapYear(Time->Year) && (Time->Day > 28)) {
    return FALSE;
  }
  return TRUE;
}

EFI_STATUS IsTimeValid(CONST EFI_TIME *Time) {
  // One unsigned comparison checks both ends of the year range: 1899 wraps to 65535 and fails,
  // while 9999 gives 8099 and passes.
  if ((Time == NULL) || ((UINT16)(Time->Year - 1900) > 8099) || (Time->Month < 1) || (Time->Month > 12) ||
      !IsDayValid(Time) || (Time->Hour > 23) || (Time->Minute > 59) || (Time->Second > 59)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

VOID GetCmosTimeOrDefault(EFI_TIME *Time) {
  if (Time == NULL) {
    return;
  }
  // An attempt counts as failed both when the clock is busy or undecodable and when the decoded
  // date is impossible.
  for (UINTN Attempt = 0; Attempt < RTC_READ_ATTEMPTS; Attempt++) {
    if (!EFI_ERROR(GetTimeFromCmos(Time)) && !EFI_ERROR(IsTimeValid(Time))) {
      return;
    }
  }
  DEBUG((DEBUG_INFO, "[IpmiSyncSelTimeLib] CMOS time is invalid, load default time\n"));
  // Replaces all six fields that a failed attempt may have left half decoded; the other EFI_TIME
  // fields keep the caller's values.
  Time->Year = FixedPcdGet(DefaultCmosTime).Year;
  Time->Month = FixedPcdGet(DefaultCmosTime).Month;
  Time->Day = FixedPcdGet(DefaultCmosTime).Day;
  Time->Hour = FixedPcdGet(DefaultCmosTime).Hour;
  Time->Minute = FixedPcdGet(DefaultCmosTime).Minute;
  Time->Second = FixedPcdGet(DefaultCmosTime).Second;
}

EFI_STATUS WaitForCmosReady(UINT32 TimeoutMicroseconds) {
  if ((ReadCmosRegister(RTC_ADDRESS_REGISTER_D) & RTC_REGISTER_D_VRT) == 0) {
    return EFI_DEVICE_ERROR;
  }
  // Bounded twice: by the poll count, and by the time really spent, so that slow
  // port accesses cannot stretch the wait past its setting.
  UINT32 Budget = TimeoutMicroseconds / RTC_UIP_POLL_MICROSECONDS + 1;
  // Widened before the multiplication, since 32 bits would overflow for timeouts above about 4.29
  // seconds.
  UINT64 LimitNs = (UINT64)TimeoutMicroseconds * 1000;
  UINT64 Start = GetPerformanceCounter();

  while ((ReadCmosRegister(RTC_ADDRESS_REGISTER_A) & RTC_REGISTER_A_UIP) != 0) {
    if ((Budget == 0) || (GetTimeInNanoSecond(GetPerformanceCounter() - Start) >= LimitNs)) {
      // Zero marks the timeout for the test after the loop.
      Budget = 0;
      break;
    }
    MicroSecondDelay(RTC_UIP_POLL_MICROSECONDS);
    Budget--;
  }
  // The valid bit is read again because it may have changed during the wait.
  if ((Budget == 0) || ((ReadCmosRegister(RTC_ADDRESS_REGISTER_D) & RTC_REGISTER_D_VRT) == 0)) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetTimeToCmos(EFI_TIME *Time) {
  // A time out of range would leave bytes in the RTC that no reader can decode.
  if (EFI_ERROR(IsTimeValid(Time))) {
    return EFI_INVALID_PARAMETER;
  }
  // Waiting comes before any change, so a failure here leaves both the clock settings and Time as
  // they were.
  EFI_STATUS Status = WaitForCmosReady(FixedPcdGet(PcdRtcUpdateTimeout));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // SET halts the update cycles so that no carry lands between the writes below.
  UINT8 RegisterB = ReadCmosRegister(RTC_ADDRESS_REGISTER_B);
  // RegisterB keeps the value from before SET; it supplies the encoding modes below and the value
  // restored at the end.
  WriteCmosRegister(RTC_ADDRESS_REGISTER_B, (UINT8)(RegisterB | RTC_REGISTER_B_SET));

  // The 12-hour form is made before BCD encoding, while the hour is still a plain number: 0
  // becomes 12, 12 becomes 0x8C and 15 becomes 0x83.
  if ((RegisterB & RTC_REGISTER_B_24H) == 0) {
    if (Time->Hour == 0) {
      Time->Hour = 12;
    } else if (Time->Hour == 12) {
      Time->Hour = 12 | RTC_HOURS_PM;
    } else if (Time->Hour > 12) {
      Time->Hour = (UINT8)((Time->Hour - 12) | RTC_HOURS_PM);
    }
  }

  // The year is split while still binary, as each register holds two digits: 2024 gives century 20
  // and year 24.
  UINT8 Century = (UINT8)(Time->Year / 100);
  Time->Year = Time->Year % 100;

  if ((RegisterB & RTC_REGISTER_B_DM) == 0) {
    Time->Year = DecimalToBcd8((UINT8)Time->Year);
    Time->Month = DecimalToBcd8(Time->Month);
    Time->Day = DecimalToBcd8(Time->Day);
    // Only the low seven bits are encoded, so the PM bit survives: 0x8B (11 PM) becomes 0x91.
    Time->Hour = (UINT8)((Time->Hour & RTC_HOURS_PM) | DecimalToBcd8(Time->Hour & (UINT8)~RTC_HOURS_PM));
    Time->Minute = DecimalToBcd8(Time->Minute);
    Time->Second = DecimalToBcd8(Time->Second);
    Century = DecimalToBcd8(Century);
  }

  // Prints the encoded values in decimal: in BCD mode, 59 seconds show as 89.
  PrintCmosTime(Time);

  WriteCmosRegister(RTC_ADDRESS_CENTURY, Century);
  WriteCmosRegister(RTC_ADDRESS_SECONDS, Time->Second);
  WriteCmosRegister(RTC_ADDRESS_MINUTES, Time->Minute);
  WriteCmosRegister(RTC_ADDRESS_HOURS, Time->Hour);
  WriteCmosRegister(RTC_ADDRESS_DAY_OF_MONTH, Time->Day);
  WriteCmosRegister(RTC_ADDRESS_MONTH, Time->Month);
  WriteCmosRegister(RTC_ADDRESS_YEAR, (UINT8)Time->Year);

  // Comes last so that counting resumes from a complete date and time. SET is cleared even if it
  // was already on at entry, which leaves the clock running.
  WriteCmosRegister(RTC_ADDRESS_REGISTER_B, (UINT8)(RegisterB & (UINT8)~RTC_REGISTER_B_SET));
  return EFI_SUCCESS;
}

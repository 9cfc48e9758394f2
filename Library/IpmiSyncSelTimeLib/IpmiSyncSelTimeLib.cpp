// The BMC's SEL clock and the RTC kept in step, in the direction PcdSelTimeSyncMode
// chooses; conversions between the SEL count (seconds since 1970) and EFI_TIME.
#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "IpmiInterface.h"
#include "IpmiPostInitActions.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/PcdLib.h"

#define SECONDS_PER_DAY 86400u
#define UTC_OFFSET_NEGATIVE 0x80000000u

// Leap years from year 1 up to and including Year.
static UINT32 LeapYearsThrough(UINT32 Year) { return Year / 4 - Year / 100 + Year / 400; }

VOID TimeToSelTime(CONST EFI_TIME *Time, UINT32 *Seconds) {
  if ((Time == NULL) || (Seconds == NULL) || (Time->Month < 1) || (Time->Month > 12)) {
    return;
  }
  // Unsigned 32-bit throughout: a year before 1970 wraps to the two's complement.
  UINT32 Days = ((UINT32)Time->Year - 1970) * 365;
  if (Time->Year > 1970) {
    Days += LeapYearsThrough((UINT32)Time->Year - 1) - LeapYearsThrough(1969);
  }
  for (UINT8 Month = 1; Month < Time->Month; Month++) {
    Days += mDaysOfMonth[Month - 1];
  }
  Days += (UINT32)Time->Day - 1;
  if (IsLeapYear(Time->Year) && (Time->Month > 2)) {
    Days += 1;
  }
  *Seconds = Days * SECONDS_PER_DAY + ((UINT32)Time->Hour * 60 + Time->Minute) * 60 + Time->Second;
}

VOID SelTimeToTime(UINT32 Seconds, EFI_TIME *Time) {
  if (Time == NULL) {
    return;
  }
  Time->Second = (UINT8)(Seconds % 60);
  Time->Minute = (UINT8)((Seconds / 60) % 60);
  Time->Hour = (UINT8)((Seconds / 3600) % 24);

  UINT32 Days = Seconds / SECONDS_PER_DAY;
  UINT16 Year = 1970;
  while (Days >= (IsLeapYear(Year) ? 366u : 365u)) {
    Days -= IsLeapYear(Year) ? 366u : 365u;
    Year++;
  }
  UINT32 DayOfYear = Days + 1;
  UINT8 Month = 1;
  for (;;) {
    UINT32 Length = ((Month == 2) && IsLeapYear(Year)) ? 29u : mDaysOfMonth[Month - 1];
    if (DayOfYear <= Length) {
      break;
    }
    DayOfYear -= Length;
    Month++;
  }
  Time->Year = Year;
  Time->Month = Month;
  Time->Day = (UINT8)DayOfYear;
}

EFI_STATUS IpmiLibGetSelTime(UINT8 *Response, UINT8 UseHeci) {
  if (Response == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 ResponseSize = SEL_TIME_GET_RESPONSE_SIZE;
  EFI_STATUS Status = IpmiLibSendCommand(SEL_TIME_NETFN_STORAGE, SEL_TIME_GET_COMMAND, NULL, 0, Response,
                                         &ResponseSize, (BOOLEAN)(UseHeci != 0));
  // The time is bytes 1 to 4: a shorter answer would leave them stale.
  if (!EFI_ERROR(Status) && (ResponseSize < SEL_TIME_GET_RESPONSE_SIZE)) {
    Status = EFI_DEVICE_ERROR;
    DEBUG((DEBUG_ERROR, "[IpmiSyncSelTimeLib] IpmiLibGetSelTime answer of %d bytes carries no time: %r\n",
           ResponseSize, Status));
  }
  return Status;
}

EFI_STATUS IpmiLibSetSelTime(UINT32 Seconds, UINT8 UseHeci, UINT8 *Response) {
  UINT8 Request[4];
  UINT8 ResponseSize = 1;

  Request[0] = (UINT8)Seconds;
  Request[1] = (UINT8)(Seconds >> 8);
  Request[2] = (UINT8)(Seconds >> 16);
  Request[3] = (UINT8)(Seconds >> 24);
  return IpmiLibSendCommand(SEL_TIME_NETFN_STORAGE, SEL_TIME_SET_COMMAND, Request, sizeof(Request), Response,
                            &ResponseSize, (BOOLEAN)(UseHeci != 0));
}

EFI_STATUS IpmiLibSetSelTimeUtcOffset(UINT16 Offset, UINT8 UseHeci, UINT8 *Response) {
  UINT8 Request[2];
  UINT8 ResponseSize = 1;

  Request[0] = (UINT8)Offset;
  Request[1] = (UINT8)(Offset >> 8);
  return IpmiLibSendCommand(SEL_TIME_NETFN_STORAGE, SEL_TIME_SET_UTC_OFFSET_COMMAND, Request, sizeof(Request),
                            Response, &ResponseSize, (BOOLEAN)(UseHeci != 0));
}

// The BMC follows the RTC (or the default time when the RTC has none to give).
static VOID SyncBmcFromRtc(EFI_TIME *Time, UINT8 UseHeci) {
  UINT32 Seconds = 0;
  UINT8 Response[1];

  GetCmosTimeOrDefault(Time);
  TimeToSelTime(Time, &Seconds);
  EFI_STATUS Status = IpmiLibSetSelTime(Seconds, UseHeci, Response);
  DEBUG((DEBUG_INFO, "[IpmiSyncSelTimeLib] IpmiLibSetSelTime %r\n", Status));

  if (!FixedPcdGet(PcdSendSelTimeUtcOffset)) {
    return;
  }
  // Sign and magnitude in minutes: bits 0-15 the magnitude, bit 31 the sign.
  UINT32 Setting = LibPcdGetEx32(&gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_UTC_OFFSET_TOKEN);
  UINT16 Magnitude = (UINT16)(Setting & 0xFFFF);
  if (Magnitude > SEL_TIME_UTC_OFFSET_MAX) {
    return;
  }
  UINT16 Offset = ((Setting & UTC_OFFSET_NEGATIVE) != 0) ? (UINT16)(0 - Magnitude) : Magnitude;
  IpmiLibSetSelTimeUtcOffset(Offset, UseHeci, Response);
}

// The RTC follows the BMC, when the BMC has a time to give.
static VOID SyncRtcFromBmc(EFI_TIME *Time, UINT8 UseHeci) {
  UINT8 Response[SEL_TIME_GET_RESPONSE_SIZE];

  if (EFI_ERROR(IpmiLibGetSelTime(Response, UseHeci))) {
    return;
  }
  UINT32 Seconds = (UINT32)Response[1] | ((UINT32)Response[2] << 8) | ((UINT32)Response[3] << 16) |
                   ((UINT32)Response[4] << 24);
  if (Seconds == SEL_TIME_UNSPECIFIED) {
    return;
  }
  SelTimeToTime(Seconds, Time);
  if (EFI_ERROR(IsTimeValid(Time))) {
    return;
  }
  SetTimeToCmos(Time);
}

VOID IpmiSyncSelTimeLib(UINT8 UseHeci) {
  EFI_TIME Time;

  ZeroMem(&Time, sizeof(Time));
  switch (LibPcdGetEx8(&gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_SYNC_MODE_TOKEN)) {
    case SEL_TIME_SYNC_RTC_TO_BMC:
      SyncBmcFromRtc(&Time, UseHeci);
      break;
    case SEL_TIME_SYNC_BMC_TO_RTC:
      SyncRtcFromBmc(&Time, UseHeci);
      break;
    default:
      break;
  }
}

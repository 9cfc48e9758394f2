// The CMOS real-time clock as the host's wall-clock source and target, and the
// synchronisation of the BMC's SEL clock with it.
#pragma once

#include "Uefi/UefiBaseType.h"

// The RTC's index and data ports; bit 7 of the index port masks NMI and is kept.
#define CMOS_INDEX_PORT 0x70
#define CMOS_DATA_PORT 0x71
#define CMOS_NMI_MASK 0x80

#define RTC_ADDRESS_SECONDS 0x00
#define RTC_ADDRESS_MINUTES 0x02
#define RTC_ADDRESS_HOURS 0x04
#define RTC_ADDRESS_DAY_OF_MONTH 0x07
#define RTC_ADDRESS_MONTH 0x08
#define RTC_ADDRESS_YEAR 0x09
#define RTC_ADDRESS_REGISTER_A 0x0A
#define RTC_ADDRESS_REGISTER_B 0x0B
#define RTC_ADDRESS_REGISTER_D 0x0D
#define RTC_ADDRESS_CENTURY 0x32

#define RTC_REGISTER_A_UIP 0x80   // update cycle in progress
#define RTC_REGISTER_B_SET 0x80   // updates halted
#define RTC_REGISTER_B_DM 0x04    // 1: binary values, 0: BCD values
#define RTC_REGISTER_B_24H 0x02   // 1: 24-hour mode, 0: 12-hour mode
#define RTC_REGISTER_D_VRT 0x80   // contents valid (battery good)
#define RTC_HOURS_PM 0x80         // 12-hour mode: afternoon

// One update-in-progress poll waits this long.
#define RTC_UIP_POLL_MICROSECONDS 10
// Attempts of GetCmosTimeOrDefault before the default time is taken.
#define RTC_READ_ATTEMPTS 10

// The SEL clock's "unspecified" value.
#define SEL_TIME_UNSPECIFIED 0xFFFFFFFFu
// The largest UTC offset magnitude (minutes) that is sent.
#define SEL_TIME_UTC_OFFSET_MAX 1440

#define SEL_TIME_NETFN_STORAGE 0x0A
#define SEL_TIME_GET_COMMAND 0x48
#define SEL_TIME_SET_COMMAND 0x49
#define SEL_TIME_SET_UTC_OFFSET_COMMAND 0x5D
#define SEL_TIME_GET_RESPONSE_SIZE 5  // completion code and four time bytes

// Values of PcdSelTimeSyncMode.
#define SEL_TIME_SYNC_RTC_TO_BMC 1
#define SEL_TIME_SYNC_BMC_TO_RTC 2

// Month lengths, January first, February as 28.
extern CONST UINT8 mDaysOfMonth[12];

// ---- BCD ----
UINT8 BcdToDecimal8(UINT8 Value);
UINT8 DecimalToBcd8(UINT8 Value);
// A byte whose both nibbles are decimal digits.
BOOLEAN IsBcd8(UINT8 Value);

// ---- The RTC ----
UINT8 ReadCmosRegister(UINT8 Register);
VOID WriteCmosRegister(UINT8 Register, UINT8 Value);
EFI_STATUS GetTimeFromCmos(EFI_TIME *Time);
// Year 1900 to 9999 and a real date and time of day.
EFI_STATUS IsTimeValid(CONST EFI_TIME *Time);
BOOLEAN IsDayValid(CONST EFI_TIME *Time);
BOOLEAN IsLeapYear(UINT16 Year);
VOID GetCmosTimeOrDefault(EFI_TIME *Time);
EFI_STATUS WaitForCmosReady(UINT32 TimeoutMicroseconds);
// Converts Time in place into the RTC's modes and writes it; a Time that fails
// IsTimeValid gives EFI_INVALID_PARAMETER and writes nothing.
EFI_STATUS SetTimeToCmos(EFI_TIME *Time);

// ---- The SEL clock ----
VOID IpmiSyncSelTimeLib(UINT8 UseHeci);
VOID TimeToSelTime(CONST EFI_TIME *Time, UINT32 *Seconds);
VOID SelTimeToTime(UINT32 Seconds, EFI_TIME *Time);
// Response: 5 bytes (completion code, time LSB first). A successful answer that is
// shorter than that carries no time and gives EFI_DEVICE_ERROR.
EFI_STATUS IpmiLibGetSelTime(UINT8 *Response, UINT8 UseHeci);
EFI_STATUS IpmiLibSetSelTime(UINT32 Seconds, UINT8 UseHeci, UINT8 *Response);
EFI_STATUS IpmiLibSetSelTimeUtcOffset(UINT16 Offset, UINT8 UseHeci, UINT8 *Response);

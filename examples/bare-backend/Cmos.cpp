// The CMOS RTC behind ports 0x70 (index, bit 7 the NMI mask) and 0x71 (data): 128
// bytes holding a fixed time in BCD, 24-hour mode, the time valid, no update in
// progress. The clock does not tick; writes are kept.
#include "Backend.h"

namespace {

constexpr UINTN kIndexPort = 0x70;
constexpr UINTN kDataPort = 0x71;

UINT8 gIndex = 0;
struct CmosImage {
  UINT8 Bytes[128];
};

constexpr CmosImage MakeCmos() {
  CmosImage Cmos{};
  Cmos.Bytes[0x00] = 0x56;  // seconds
  Cmos.Bytes[0x02] = 0x34;  // minutes
  Cmos.Bytes[0x04] = 0x12;  // hours
  Cmos.Bytes[0x06] = 0x07;  // day of week
  Cmos.Bytes[0x07] = 0x01;  // day of month
  Cmos.Bytes[0x08] = 0x06;  // month
  Cmos.Bytes[0x09] = 0x24;  // year
  Cmos.Bytes[0x0A] = 0x26;  // register A: divider running, no update in progress
  Cmos.Bytes[0x0B] = 0x02;  // register B: 24-hour, BCD
  Cmos.Bytes[0x0D] = 0x80;  // register D: valid RAM and time
  Cmos.Bytes[0x32] = 0x20;  // century
  return Cmos;
}

CmosImage gCmos = MakeCmos();

}  // namespace

BOOLEAN CmosDecodes(UINTN Port) { return Port == kIndexPort || Port == kDataPort; }

UINT8 CmosRead(UINTN Port) { return Port == kDataPort ? gCmos.Bytes[gIndex] : 0xFF; }

VOID CmosWrite(UINTN Port, UINT8 Value) {
  if (Port == kIndexPort) {
    gIndex = Value & 0x7F;
  } else if (gIndex != 0x0A && gIndex != 0x0D) {  // UIP and VRT are read-only
    gCmos.Bytes[gIndex] = Value;
  }
}

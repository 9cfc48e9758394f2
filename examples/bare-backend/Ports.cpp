// Port I/O and PCI configuration. The ports reach the KCS responder and the CMOS RTC;
// a port nobody decodes reads all ones and drops writes, as on a bus with nothing
// behind it. The board has no PCI device the driver uses: configuration reads are all
// ones and writes are dropped.
#include "Library/IoLib.h"
#include "Library/PciLib.h"

#include "Backend.h"

namespace {

UINT8 Read8(UINTN Port) {
  if (KcsDecodes(Port)) {
    return KcsRead(Port);
  }
  if (CmosDecodes(Port)) {
    return CmosRead(Port);
  }
  return 0xFF;
}

VOID Write8(UINTN Port, UINT8 Value) {
  if (KcsDecodes(Port)) {
    KcsWrite(Port, Value);
  } else if (CmosDecodes(Port)) {
    CmosWrite(Port, Value);
  }
}

}  // namespace

extern "C" {

UINT8 EFIAPI IoRead8(UINTN Port) { return Read8(Port); }
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) {
  Write8(Port, Value);
  return Value;
}
// Wider accesses are byte accesses in ascending port order, least significant first.
UINT16 EFIAPI IoRead16(UINTN Port) { return (UINT16)(Read8(Port) | (Read8(Port + 1) << 8)); }
UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) {
  Write8(Port, (UINT8)Value);
  Write8(Port + 1, (UINT8)(Value >> 8));
  return Value;
}
UINT32 EFIAPI IoRead32(UINTN Port) { return (UINT32)IoRead16(Port) | ((UINT32)IoRead16(Port + 2) << 16); }
UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) {
  IoWrite16(Port, (UINT16)Value);
  IoWrite16(Port + 2, (UINT16)(Value >> 16));
  return Value;
}

UINT8 EFIAPI PciRead8(UINTN) { return 0xFF; }
UINT8 EFIAPI PciWrite8(UINTN, UINT8 Value) { return Value; }
UINT8 EFIAPI PciOr8(UINTN, UINT8) { return 0xFF; }
UINT16 EFIAPI PciRead16(UINTN) { return 0xFFFF; }
UINT16 EFIAPI PciWrite16(UINTN, UINT16 Value) { return Value; }
UINT32 EFIAPI PciRead32(UINTN) { return 0xFFFFFFFF; }
UINT32 EFIAPI PciWrite32(UINTN, UINT32 Value) { return Value; }

}  // extern "C"

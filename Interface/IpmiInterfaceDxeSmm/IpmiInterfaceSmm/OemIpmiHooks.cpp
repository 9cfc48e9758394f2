// The OEM hooks of the bring-up and of the entry. A platform that needs them replaces
// this source; the defaults do nothing and answer EFI_UNSUPPORTED.
#include "IpmiInterfaceCommon.h"
#include "IpmiInterfaceSmm.h"

EFI_STATUS EFIAPI OemIpmiInterfaceInstalled(IPMI_INTERFACE_PROTOCOL *This) { return IpmiUnsupported(This); }

EFI_STATUS EFIAPI OemIpmiProgramSio(UINT16 BaseAddress, UINT16 AddressOffset) {
  return IpmiUnsupported(BaseAddress, AddressOffset);
}

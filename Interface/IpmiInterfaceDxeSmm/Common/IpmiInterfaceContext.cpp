// The context record's getters and the operation that answers EFI_UNSUPPORTED.
#include "IpmiInterfaceCommon.h"

// Each getter finds its record from the embedded protocol; a NULL This gives 0.
UINT16 EFIAPI IpmiGetBaseAddress(IPMI_INTERFACE_PROTOCOL *This) {
  return (This == NULL) ? 0 : IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->BaseAddress;
}

UINT32 EFIAPI IpmiGetInterfaceAttribute(IPMI_INTERFACE_PROTOCOL *This) {
  return (This == NULL) ? 0 : IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->InterfaceAttribute;
}

UINT8 EFIAPI IpmiGetVersion(IPMI_INTERFACE_PROTOCOL *This) {
  // A result of 0 is ambiguous: IpmiFillRecord also stores 0, and outside SMM a version still 0
  // after selection makes InitialIpmiInterfaceContent set ExecuteIpmiCmd to IpmiUnsupported.
  return (This == NULL) ? 0 : IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->IpmiVersion;
}

IPMI_BMC_INFO *EFIAPI IpmiGetBmcInfo(IPMI_INTERFACE_PROTOCOL *This) {
  // Returns a pointer into the live record, not a copy, so writes through it change what later
  // callers see.
  return (This == NULL) ? NULL : &IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->BmcInfo;
}

UINT16 EFIAPI IpmiGetAddressOffset(IPMI_INTERFACE_PROTOCOL *This) {
  return (This == NULL) ? 0 : IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->AddressOffset;
}

UINT32 EFIAPI IpmiGetBmcIdentified(IPMI_INTERFACE_PROTOCOL *This) {
  return (This == NULL) ? 0 : IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->BmcIdentified;
}

UINT32 EFIAPI IpmiGetHandOffValue(IPMI_INTERFACE_PROTOCOL *This) {
  return (This == NULL) ? 0 : IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->HandOffValue;
}

UINT8 EFIAPI IpmiGetHeciRoute(IPMI_INTERFACE_PROTOCOL *This) {
  return (This == NULL) ? 0 : IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->HeciRoute;
}

IPMI_HAND_OFF_BLOCK *EFIAPI IpmiGetHandOffBlock(IPMI_INTERFACE_PROTOCOL *This) {
  return (This == NULL) ? NULL : &IPMI_INTERFACE_PRIVATE_FROM_THIS(This)->HandOffBlock;
}

// Leaves slots 0 to 2 to the transport binds and slot 11 to BindHeciRoute.
VOID IpmiInstallGetterSlots(IPMI_INTERFACE_PRIVATE *Private) {
  IPMI_INTERFACE_PROTOCOL *Protocol = &Private->Protocol;

  Protocol->GetIpmiBaseAddress = IpmiGetBaseAddress;
  Protocol->GetIpmiInterfaceAttribute = IpmiGetInterfaceAttribute;
  Protocol->GetIpmiVersion = IpmiGetVersion;
  Protocol->GetBmcInfo = IpmiGetBmcInfo;
  Protocol->GetIpmiAddressOffset = IpmiGetAddressOffset;
  Protocol->GetBmcIdentified = IpmiGetBmcIdentified;
  Protocol->SendBridgedIpmiCmd = SendBridgedIpmiCmd;
  // Keeps the slot callable until a HECI route is bound; a later call of this function would undo
  // that binding.
  Protocol->HeciExecuteIpmiCmd = IpmiUnsupported;
  Protocol->GetHandOffValue = IpmiGetHandOffValue;
  Protocol->GetHeciRoute = IpmiGetHeciRoute;
  Protocol->GetHandOffBlock = IpmiGetHandOffBlock;
}

// The overloads are told apart by the function pointer type they are assigned to. This one leaves
// the response buffer, its size and ErrorStatus unwritten, so callers must test the status before
// reading them.
EFI_STATUS EFIAPI IpmiUnsupported(IPMI_INTERFACE_PROTOCOL *, UINT16, UINT8 *, UINT8, UINT8 *, UINT8 *, UINT16 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI IpmiUnsupported(IPMI_INTERFACE_PROTOCOL *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI IpmiUnsupported(UINT16, UINT16) { return EFI_UNSUPPORTED; }

// Success lets IpmiKeepInterface go straight on to the device ID request for an SSIF entry; an
// error would send it back to selection.
EFI_STATUS EFIAPI IpmiCheckSmbusReadyDefault(IPMI_INTERFACE_PRIVATE *) { return EFI_SUCCESS; }

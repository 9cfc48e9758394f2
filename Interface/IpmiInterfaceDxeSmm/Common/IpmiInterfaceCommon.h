// Operations shared by the interface bring-up and the transports.
#pragma once

#include "IpmiInterface.h"

// ---- Context record and getters ----
UINT16 EFIAPI IpmiGetBaseAddress(IPMI_INTERFACE_PROTOCOL *This);
UINT32 EFIAPI IpmiGetInterfaceAttribute(IPMI_INTERFACE_PROTOCOL *This);
UINT8 EFIAPI IpmiGetVersion(IPMI_INTERFACE_PROTOCOL *This);
IPMI_BMC_INFO *EFIAPI IpmiGetBmcInfo(IPMI_INTERFACE_PROTOCOL *This);
UINT16 EFIAPI IpmiGetAddressOffset(IPMI_INTERFACE_PROTOCOL *This);
UINT32 EFIAPI IpmiGetBmcIdentified(IPMI_INTERFACE_PROTOCOL *This);
UINT32 EFIAPI IpmiGetHandOffValue(IPMI_INTERFACE_PROTOCOL *This);
UINT8 EFIAPI IpmiGetHeciRoute(IPMI_INTERFACE_PROTOCOL *This);
IPMI_HAND_OFF_BLOCK *EFIAPI IpmiGetHandOffBlock(IPMI_INTERFACE_PROTOCOL *This);

// Writes the getter slots 3 to 9 and 12 to 14 and sets slot 10 to IpmiUnsupported.
VOID IpmiInstallGetterSlots(IPMI_INTERFACE_PRIVATE *Private);

// The operation that touches nothing and returns EFI_UNSUPPORTED, in the shapes of
// the slots and hooks that default to it.
EFI_STATUS EFIAPI IpmiUnsupported(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                  UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                  UINT16 *ErrorStatus);
EFI_STATUS EFIAPI IpmiUnsupported(IPMI_INTERFACE_PROTOCOL *This);
EFI_STATUS EFIAPI IpmiUnsupported(UINT16 BaseAddress, UINT16 AddressOffset);

// The start-up CheckSmbusReady: succeeds and does nothing.
EFI_STATUS EFIAPI IpmiCheckSmbusReadyDefault(IPMI_INTERFACE_PRIVATE *Private);

// ---- Transport contract ----
// Waits under the attempt's time budget until (IoRead8(Port) & Mask) == Value.
EFI_STATUS IpmiWaitForRegister(IPMI_INTERFACE_PRIVATE *Private, UINT16 Port, UINT8 Mask, UINT8 Value);
// Capacity rule: EFI_BUFFER_TOO_SMALL with the received length in the count when the
// capacity is smaller, else the body is copied and the count set.
EFI_STATUS IpmiApplyCapacityRule(CONST UINT8 *Body, UINT8 ReceivedLength, UINT8 Capacity, UINT8 *ResponseData,
                                 UINT8 *ResponseDataSize);
// Completion-code rule, then the NetFn check.
EFI_STATUS IpmiApplyCompletionAndNetFnRules(UINT8 RequestNetFnLun, UINT8 ResponseNetFnLun, UINT8 CompletionCode,
                                            UINT8 *ResponseData, UINT8 *ResponseDataSize);
// Writes Name and a 0 character when Size (in characters) leaves room for both.
EFI_STATUS IpmiCopyInterfaceName(CONST CHAR16 *InterfaceName, UINT16 Size, CHAR16 *Name);
VOID IpmiDumpMessage(BOOLEAN IsRequest, CONST UINT8 *Header, CONST UINT8 *Data, UINT8 DataSize, EFI_STATUS Status);
// Whether DEBUG_INFO lines are printed at all (build and run-time level): a dump of many
// lines is skipped whole when none of them would be.
BOOLEAN IpmiDumpsShown(VOID);

// ---- Transports: each bind writes slots 0 to 2 and CheckSmsAttention ----
VOID BindKcsTransport(IPMI_INTERFACE_PRIVATE *Private);
VOID BindBtTransport(IPMI_INTERFACE_PRIVATE *Private);
VOID BindSmicTransport(IPMI_INTERFACE_PRIVATE *Private);
VOID BindSsifTransport(IPMI_INTERFACE_PRIVATE *Private);
// Writes slot 10 (HeciExecuteIpmiCmd) and slot 11 (GetHeciInterfaceName).
VOID BindHeciRoute(IPMI_INTERFACE_PRIVATE *Private);

EFI_STATUS EFIAPI KcsExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                    UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                    UINT16 *ErrorStatus);
EFI_STATUS EFIAPI BtExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                   UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                   UINT16 *ErrorStatus);
EFI_STATUS EFIAPI SmicExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                     UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                     UINT16 *ErrorStatus);
EFI_STATUS EFIAPI SsifExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                     UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                     UINT16 *ErrorStatus);
EFI_STATUS EFIAPI HeciExecuteIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                     UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                                     UINT16 *ErrorStatus);
EFI_STATUS EFIAPI GetHeciInterfaceName(IPMI_INTERFACE_PROTOCOL *This, UINT16 Size, CHAR16 *Name);

// ---- Bring-up ----
EFI_STATUS InitialIpmiInterfaceContent(IPMI_HOB_DATA *IpmiData, BOOLEAN InSmm, UINT8 WarmupStep,
                                       IPMI_INTERFACE_PRIVATE *Private);
EFI_STATUS IpmiDetectInterface(IPMI_HOB_DATA *IpmiData, IPMI_INTERFACE_PRIVATE *Private, UINT8 WarmupStep,
                               UINT8 Phase, IPMI_INTERFACE_ENTRY *List);
EFI_STATUS IpmiSelectInterface(IPMI_HOB_DATA *IpmiData, UINT8 Count, IPMI_INTERFACE_ENTRY *List, UINT8 WarmupStep,
                               UINT8 Phase, IPMI_INTERFACE_PRIVATE *Private);
EFI_STATUS InitIpmiInterface(IPMI_HOB_DATA *IpmiData, IPMI_INTERFACE_ENTRY *Entry, UINT8 WarmupStep,
                             IPMI_INTERFACE_PRIVATE *Private);
VOID IpmiInitDetectInterfaceAddress(IPMI_INTERFACE_ENTRY *Entry, IPMI_INTERFACE_PRIVATE *Private);
EFI_STATUS EFIAPI OemIpmiProgramSio(UINT16 BaseAddress, UINT16 AddressOffset);
EFI_STATUS EFIAPI IpmiProgramSio(UINT16 BaseAddress, UINT16 AddressOffset);
BOOLEAN IsBmcGpioReady(VOID);
VOID IpmiReadGpio(UINT32 Pad, UINT32 *Value);
EFI_STATUS GetBmcInfoDxeSmm(IPMI_INTERFACE_PROTOCOL *This, UINT8 *Valid, UINT8 *Reply);
VOID UpdateBmcDeviceInfo(CONST UINT8 *Reply, IPMI_INTERFACE_PRIVATE *Private);

EFI_STATUS EFIAPI SendBridgedIpmiCmd(IPMI_INTERFACE_PROTOCOL *This, UINT8 Channel, UINT8 SlaveAddress,
                                     UINT16 NetFnLunCmd, UINT8 *RequestData, UINT8 RequestDataSize,
                                     UINT8 *ResponseData, UINT8 *ResponseDataSize);
EFI_STATUS WaitForSmsAttention(IPMI_INTERFACE_PRIVATE *Private);

// Module variables of the selection (initial values: NULL, 0, 0xFF, 0xFF).
extern IPMI_INTERFACE_ENTRY *mInterfaceList;
extern UINTN mInterfaceListSize;
extern UINT8 mCurrentInterface;
extern UINT8 mPendingSsifInterface;
// The entries mInterfaceList really holds (a persisted list may hold fewer than the
// hand-over data claims).
UINTN IpmiInterfaceEntriesHeld(VOID);

// The SMM status code protocol (PI volume 4) and the runtime status code protocol
// (PI volume 2), through which debug lines and assertions leave the driver.
#pragma once

#include "Pi/PiStatusCode.h"

// {6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1}
#define EFI_SMM_STATUS_CODE_PROTOCOL_GUID \
  { 0x6afd2b77, 0x98c1, 0x4acd, { 0xa6, 0xf9, 0x8a, 0x94, 0x39, 0xde, 0x0f, 0xb1 } }
// {D2B2B828-0826-48A7-B3DF-983C006024F0}
#define EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID \
  { 0xd2b2b828, 0x0826, 0x48a7, { 0xb3, 0xdf, 0x98, 0x3c, 0x00, 0x60, 0x24, 0xf0 } }

typedef struct _EFI_SMM_STATUS_CODE_PROTOCOL EFI_SMM_STATUS_CODE_PROTOCOL;

// Data points to a header that the payload follows directly: HeaderSize is the header's 20 bytes
// and Size counts only the payload, so a debug-line record travels with Size 32.
typedef EFI_STATUS(EFIAPI *EFI_SMM_REPORT_STATUS_CODE)(CONST EFI_SMM_STATUS_CODE_PROTOCOL *This,
                                                       EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, CONST EFI_GUID *CallerId,
                                                       EFI_STATUS_CODE_DATA *Data);

// The SMM form passes the protocol itself as the first argument, which the runtime form below
// doesn't. The two function pointers can't be exchanged by a cast, because every argument would
// shift by one place.
struct _EFI_SMM_STATUS_CODE_PROTOCOL {
  EFI_SMM_REPORT_STATUS_CODE ReportStatusCode;
};

typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);

// CallerId isn't const in this form, so a caller holding a const GUID must cast it before the
// call.
typedef struct {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;

extern EFI_GUID gEfiSmmStatusCodeProtocolGuid;
extern EFI_GUID gEfiStatusCodeRuntimeProtocolGuid;

// The management engine's HECI protocol of another driver, through which IPMI
// requests reach the BMC. Only its first operation is called.
#pragma once

#include "Uefi/UefiBaseType.h"

// {55B131ED-3777-4A44-B171-47F5D61944B4}
#define IPMI_HECI_PROTOCOL_GUID \
  { 0x55b131ed, 0x3777, 0x4a44, { 0xb1, 0x71, 0x47, 0xf5, 0xd6, 0x19, 0x44, 0xb4 } }

typedef struct _IPMI_HECI_PROTOCOL IPMI_HECI_PROTOCOL;

// Request: the frame (NetFn/LUN, command, data) and its length. Response: the reply
// frame (NetFn/LUN, command, completion code, data) and, in and out, its length.
typedef EFI_STATUS(EFIAPI *IPMI_HECI_SEND_REQUEST)(IPMI_HECI_PROTOCOL *This, UINT8 *Request, UINT8 RequestLength,
                                                   UINT8 *Response, UINT8 *ResponseLength, UINT32 Flags);

struct _IPMI_HECI_PROTOCOL {
  IPMI_HECI_SEND_REQUEST SendIpmiRequest;
};

extern EFI_GUID gIpmiHeciProtocolGuid;

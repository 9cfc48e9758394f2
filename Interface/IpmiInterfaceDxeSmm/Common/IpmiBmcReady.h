// Get Device ID with the reply's length, for the bring-up steps that must not decode
// bytes the BMC did not send.
#pragma once

#include "IpmiInterface.h"

#define IPMI_GET_DEVICE_ID_NETFN_LUN_CMD 0x0118
#define IPMI_GET_DEVICE_ID_REPLY_SIZE 16
#define IPMI_SHORT_WARMUP_SECONDS 30
#define IPMI_LONG_WARMUP_SECONDS 180
#define IPMI_GPIO_WAIT_MICROSECONDS 1000000
#define IPMI_COMPLETION_NODE_BUSY 0xC0

// GetBmcInfoDxeSmm that also returns the number of reply bytes received (0 when the
// request failed before a reply arrived).
EFI_STATUS IpmiGetBmcDeviceId(IPMI_INTERFACE_PROTOCOL *This, UINT8 *Valid, UINT8 *Reply, UINT8 *ReplySize);
// UpdateBmcDeviceInfo that decodes only the ReplySize bytes that arrived: a field
// whose byte is missing keeps its value.
VOID IpmiUpdateBmcDeviceInfoFromReply(CONST UINT8 *Reply, UINT8 ReplySize, IPMI_INTERFACE_PRIVATE *Private);

// Where the run-time debug level comes from: the "DebugMessageConfig" variable (and,
// outside SMM, a GUID HOB with the same GUID) and the "EFIDebug" variable.
#pragma once

#include "Uefi/UefiBaseType.h"

// {091AAE73-6D75-479E-8D16-8E38D8C858C6}: "DebugMessageConfig" vendor and HOB name
#define DEBUG_MESSAGE_CONFIG_GUID \
  { 0x091aae73, 0x6d75, 0x479e, { 0x8d, 0x16, 0x8e, 0x38, 0xd8, 0xc8, 0x58, 0xc6 } }
// {59D1C24F-50F1-401A-B101-F33E0DAED443}: "EFIDebug" vendor
#define EFI_DEBUG_VARIABLE_GUID \
  { 0x59d1c24f, 0x50f1, 0x401a, { 0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43 } }

#define DEBUG_MESSAGE_CONFIG_VARIABLE_NAME u"DebugMessageConfig"
#define EFI_DEBUG_VARIABLE_NAME u"EFIDebug"

// "DebugMessageConfig" is read with this data size; bytes 0 to 21 carry meaning.
#define DEBUG_MESSAGE_CONFIG_SIZE 74
#define DEBUG_MESSAGE_CONFIG_PRESET_OFFSET 0
#define DEBUG_MESSAGE_CONFIG_CUSTOM_OFFSET 4
#define DEBUG_MESSAGE_CONFIG_SWITCHES_OFFSET 5
#define DEBUG_MESSAGE_CONFIG_SWITCH_COUNT 17

// "EFIDebug" is read into 8 bytes; its bits 23 to 30 join the level.
#define EFI_DEBUG_VARIABLE_SIZE 8
#define EFI_DEBUG_VARIABLE_LEVEL_MASK 0x7F800000u

// The GUID HOB outside SMM carries the level in the first 32 bits of 8 data bytes.
#define DEBUG_MESSAGE_CONFIG_HOB_DATA_SIZE 8

extern EFI_GUID gDebugMessageConfigGuid;
extern EFI_GUID gEfiDebugVariableGuid;

// The IPMI interface protocol, its context record and the hand-over records that
// other modules read through pointers.
#pragma once

#include "Uefi/UefiSpec.h"
#include "Protocol/SmbusHc.h"
#include "Protocol/IpmiHeci.h"

// {FF2184AF-1367-477A-847B-FF0965926CFC}
#define IPMI_INTERFACE_PROTOCOL_GUID \
  { 0xff2184af, 0x1367, 0x477a, { 0x84, 0x7b, 0xff, 0x09, 0x65, 0x92, 0x6c, 0xfc } }
// {250C2D89-1C0B-43B9-AE30-18257C43D006}
#define IPMI_INTERFACE_READY_GUID \
  { 0x250c2d89, 0x1c0b, 0x43b9, { 0xae, 0x30, 0x18, 0x25, 0x7c, 0x43, 0xd0, 0x06 } }
// {545869D9-F49F-4DDF-81FD-927AB27EE59D}
#define IPMI_HOB_GUID \
  { 0x545869d9, 0xf49f, 0x4ddf, { 0x81, 0xfd, 0x92, 0x7a, 0xb2, 0x7e, 0xe5, 0x9d } }
// {FBC11D3F-3A3B-4A6F-ADEC-3D981820B789}
#define IPMI_MULTI_INTERFACE_GUID \
  { 0xfbc11d3f, 0x3a3b, 0x4a6f, { 0xad, 0xec, 0x3d, 0x98, 0x18, 0x20, 0xb7, 0x89 } }
// {03A6B6AB-E143-40F4-AFBA-2AEC8C3B9BC9}
#define IPMI_PCD_TOKEN_SPACE_GUID \
  { 0x03a6b6ab, 0xe143, 0x40f4, { 0xaf, 0xba, 0x2a, 0xec, 0x8c, 0x3b, 0x9b, 0xc9 } }
// {016D8073-C4B4-4AEE-A0DD-C743BC1BF85F}
#define POST_ERROR_TOKEN_SPACE_GUID \
  { 0x016d8073, 0xc4b4, 0x4aee, { 0xa0, 0xdd, 0xc7, 0x43, 0xbc, 0x1b, 0xf8, 0x5f } }
// {66FB797D-3528-4648-BF9E-6FA3D7438DEF}: this driver's file GUID
#define IPMI_INTERFACE_SMM_FILE_GUID \
  { 0x66fb797d, 0x3528, 0x4648, { 0xbf, 0x9e, 0x6f, 0xa3, 0xd7, 0x43, 0x8d, 0xef } }

// The GUID macros above are brace initialisers and have no address. Code that passes a GUID by
// pointer uses these objects, each of which needs exactly one definition in the program.
extern EFI_GUID gIpmiInterfaceProtocolGuid;
extern EFI_GUID gIpmiInterfaceReadyGuid;
extern EFI_GUID gIpmiHobGuid;
extern EFI_GUID gIpmiMultiInterfaceGuid;
extern EFI_GUID gIpmiPcdTokenSpaceGuid;
extern EFI_GUID gPostErrorTokenSpaceGuid;
extern EFI_GUID gIpmiInterfaceSmmFileGuid;

// Dynamic PCD tokens in gIpmiPcdTokenSpaceGuid.
#define PCD_IPMI_GET_DEVICE_ID_ENABLE_TOKEN 0x20000001
#define PCD_SEL_TIME_SYNC_MODE_TOKEN 0x2000000D
#define PCD_SEL_TIME_UTC_OFFSET_TOKEN 0x2000000E
#define PCD_IPMI_SET_ACPI_POWER_STATE_TOKEN 0x2000000F

// Interface type codes of an interface entry and of GetIpmiInterfaceType.
#define IPMI_INTERFACE_TYPE_KCS 1
#define IPMI_INTERFACE_TYPE_SMIC 2
#define IPMI_INTERFACE_TYPE_BT 3
#define IPMI_INTERFACE_TYPE_SSIF 4
#define IPMI_INTERFACE_TYPE_END 0xFF

// Interface status of an entry.
#define IPMI_INTERFACE_STATUS_NOT_TRIED 0
#define IPMI_INTERFACE_STATUS_USABLE 1
#define IPMI_INTERFACE_STATUS_NOT_READY 2
#define IPMI_INTERFACE_STATUS_FAILED 3

// Firmware phases.
#define IPMI_PHASE_PEI 0
#define IPMI_PHASE_DXE 1
#define IPMI_PHASE_SMM 2

// The largest UINT8, so it fits the one-byte index fields below and can't be confused with a real
// index as long as a list has at most 255 entries.
#define IPMI_INDEX_NONE 0xFF

#pragma pack(push, 1)
typedef struct {
  UINT8 Valid;
  UINT8 FirmwareMajorRevision;
  UINT8 FirmwareMinorRevision;
  UINT8 AuxFirmwareRevision[4];
} IPMI_BMC_INFO;

// Packing matters here: the members add up to 7 bytes, and natural alignment would pad the block
// to 8 and shift what follows it in the HOB.
typedef struct {
  UINT32 Value32;
  UINT16 Value16;
  UINT8 Value8;
} IPMI_HAND_OFF_BLOCK;

// The members add up to 13 bytes, and packing stops a 14th from being added as padding. Entries
// lie back to back, so BaseAddress of entry 1 is at 13 + 2 = 15 from the list's start, an odd
// offset. Read it through this type, not through a plain UINT16 pointer.
typedef struct {
  UINT8 InterfaceType;
  UINT8 InterfaceAttribute;
  UINT16 BaseAddress;
  UINT16 AddressOffset;
  UINT8 PeiControl;
  UINT8 DxeControl;
  UINT8 SmmControl;
  UINT8 Reserved[2];
  UINT8 InterfaceStatus;
  UINT8 ForceLongWarmup;
} IPMI_INTERFACE_ENTRY;

// The data of the gIpmiHobGuid HOB. MultiInterfaceNumber entries follow it
// (IPMI_HOB_INTERFACE_LIST).
typedef struct {
  UINT8 BmcStatus;
  // The reserved bytes hold later members at their fixed offsets. A new field may take their place
  // only if the total size stays the same.
  UINT8 Reserved1[2];
  UINT8 SkipBmcAccess;
  IPMI_BMC_INFO BmcInfo;
  UINT8 HandOffValue;
  UINT8 HeciRoute;
  UINT8 Reserved2;
  // Starts at 0x0E, so its Value32 isn't 4-byte aligned within the record. Access it through the
  // packed type.
  IPMI_HAND_OFF_BLOCK HandOffBlock;
  // The bound for walking the trailing list: valid entry indexes are 0 to MultiInterfaceNumber -
  // 1, and 0 means that no entry follows.
  UINT8 MultiInterfaceNumber;
  UINT8 Reserved3;
  UINT8 PeiInterfaceIndex;
  UINT8 Reserved4[16];
} IPMI_HOB_DATA;

// The head of the "IpmiMultiInterface" variable; the entries follow it.
typedef struct {
  UINT8 Reserved;
  UINT8 InterfaceCount;
  UINT8 PeiInterface;
  UINT8 DxeInterface;
  UINT8 SmmInterface;
} IPMI_MULTI_INTERFACE_HEADER;
#pragma pack(pop)

// Gives the address of entry 0, 0x28 bytes into the HOB data. Indexing then steps by 13, so entry
// 2 starts at 0x28 + 26 = 0x42. The macro checks neither the pointer nor the entry count, and it
// evaluates to an address even for an empty list.
#define IPMI_HOB_INTERFACE_LIST(HobData) \
  ((IPMI_INTERFACE_ENTRY *)((UINT8 *)(HobData) + sizeof(IPMI_HOB_DATA)))

// These records are exchanged as raw bytes with other modules, so a changed offset would be
// misread there without any diagnostic. The checks turn such a change into a build error.
static_assert(sizeof(IPMI_BMC_INFO) == 7);
static_assert(offsetof(IPMI_BMC_INFO, AuxFirmwareRevision) == 3);
static_assert(sizeof(IPMI_HAND_OFF_BLOCK) == 7);
static_assert(offsetof(IPMI_HAND_OFF_BLOCK, Value16) == 4);
static_assert(offsetof(IPMI_HAND_OFF_BLOCK, Value8) == 6);
static_assert(sizeof(IPMI_INTERFACE_ENTRY) == 13);
static_assert(offsetof(IPMI_INTERFACE_ENTRY, BaseAddress) == 2);
static_assert(offsetof(IPMI_INTERFACE_ENTRY, AddressOffset) == 4);
static_assert(offsetof(IPMI_INTERFACE_ENTRY, PeiControl) == 6);
static_assert(offsetof(IPMI_INTERFACE_ENTRY, SmmControl) == 8);
static_assert(offsetof(IPMI_INTERFACE_ENTRY, InterfaceStatus) == 11);
static_assert(offsetof(IPMI_INTERFACE_ENTRY, ForceLongWarmup) == 12);
static_assert(sizeof(IPMI_HOB_DATA) == 0x28);
static_assert(offsetof(IPMI_HOB_DATA, SkipBmcAccess) == 0x03);
static_assert(offsetof(IPMI_HOB_DATA, BmcInfo) == 0x04);
static_assert(offsetof(IPMI_HOB_DATA, HandOffValue) == 0x0B);
static_assert(offsetof(IPMI_HOB_DATA, HeciRoute) == 0x0C);
static_assert(offsetof(IPMI_HOB_DATA, HandOffBlock) == 0x0E);
static_assert(offsetof(IPMI_HOB_DATA, MultiInterfaceNumber) == 0x15);
static_assert(offsetof(IPMI_HOB_DATA, PeiInterfaceIndex) == 0x17);
static_assert(sizeof(IPMI_MULTI_INTERFACE_HEADER) == 5);

typedef struct _IPMI_INTERFACE_PROTOCOL IPMI_INTERFACE_PROTOCOL;
typedef struct _IPMI_INTERFACE_PRIVATE IPMI_INTERFACE_PRIVATE;

// ResponseDataSize goes in as the capacity of ResponseData and comes back as the count of bytes
// returned. Both sizes are UINT8, so neither direction can carry more than 255 bytes. A request
// without data may pass a null RequestData with size 0. Some transports leave ErrorStatus
// untouched, so a caller that reads it should set it first.
typedef EFI_STATUS(EFIAPI *IPMI_EXECUTE_IPMI_CMD)(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd,
                                                  UINT8 *RequestData, UINT8 RequestDataSize, UINT8 *ResponseData,
                                                  UINT8 *ResponseDataSize, UINT16 *ErrorStatus);
typedef UINT32(EFIAPI *IPMI_GET_INTERFACE_TYPE)(IPMI_INTERFACE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *IPMI_GET_INTERFACE_NAME)(IPMI_INTERFACE_PROTOCOL *This, UINT16 Size, CHAR16 *Name);
typedef UINT16(EFIAPI *IPMI_GET_BASE_ADDRESS)(IPMI_INTERFACE_PROTOCOL *This);
typedef UINT32(EFIAPI *IPMI_GET_INTERFACE_ATTRIBUTE)(IPMI_INTERFACE_PROTOCOL *This);
typedef UINT8(EFIAPI *IPMI_GET_VERSION)(IPMI_INTERFACE_PROTOCOL *This);
typedef IPMI_BMC_INFO *(EFIAPI *IPMI_GET_BMC_INFO)(IPMI_INTERFACE_PROTOCOL *This);
typedef UINT16(EFIAPI *IPMI_GET_ADDRESS_OFFSET)(IPMI_INTERFACE_PROTOCOL *This);
typedef UINT32(EFIAPI *IPMI_GET_BMC_IDENTIFIED)(IPMI_INTERFACE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *IPMI_SEND_BRIDGED_IPMI_CMD)(IPMI_INTERFACE_PROTOCOL *This, UINT8 Channel,
                                                       UINT8 SlaveAddress, UINT16 NetFnLunCmd, UINT8 *RequestData,
                                                       UINT8 RequestDataSize, UINT8 *ResponseData,
                                                       UINT8 *ResponseDataSize);
typedef UINT32(EFIAPI *IPMI_GET_HAND_OFF_VALUE)(IPMI_INTERFACE_PROTOCOL *This);
typedef UINT8(EFIAPI *IPMI_GET_HECI_ROUTE)(IPMI_INTERFACE_PROTOCOL *This);
typedef IPMI_HAND_OFF_BLOCK *(EFIAPI *IPMI_GET_HAND_OFF_BLOCK)(IPMI_INTERFACE_PROTOCOL *This);

typedef BOOLEAN(EFIAPI *IPMI_CHECK_SMS_ATTENTION)(IPMI_INTERFACE_PRIVATE *Private);
typedef EFI_STATUS(EFIAPI *IPMI_CHECK_SMBUS_READY)(IPMI_INTERFACE_PRIVATE *Private);

// The order of the slots is a binary contract: other modules call through their position, so a
// slot may not be moved, removed or inserted. The size check below catches a changed count but not
// two swapped slots.
struct _IPMI_INTERFACE_PROTOCOL {
  IPMI_EXECUTE_IPMI_CMD ExecuteIpmiCmd;              // 0
  IPMI_GET_INTERFACE_TYPE GetIpmiInterfaceType;      // 1
  IPMI_GET_INTERFACE_NAME GetIpmiInterfaceName;      // 2
  IPMI_GET_BASE_ADDRESS GetIpmiBaseAddress;          // 3
  IPMI_GET_INTERFACE_ATTRIBUTE GetIpmiInterfaceAttribute;  // 4
  IPMI_GET_VERSION GetIpmiVersion;                   // 5
  IPMI_GET_BMC_INFO GetBmcInfo;                      // 6
  IPMI_GET_ADDRESS_OFFSET GetIpmiAddressOffset;      // 7
  IPMI_GET_BMC_IDENTIFIED GetBmcIdentified;          // 8
  IPMI_SEND_BRIDGED_IPMI_CMD SendBridgedIpmiCmd;     // 9
  // Has the same signature as slot 0, so a caller can switch between the two paths without
  // changing its arguments.
  IPMI_EXECUTE_IPMI_CMD HeciExecuteIpmiCmd;          // 10
  IPMI_GET_INTERFACE_NAME GetHeciInterfaceName;      // 11
  IPMI_GET_HAND_OFF_VALUE GetHandOffValue;           // 12
  IPMI_GET_HECI_ROUTE GetHeciRoute;                  // 13
  IPMI_GET_HAND_OFF_BLOCK GetHandOffBlock;           // 14
};
static_assert(sizeof(IPMI_INTERFACE_PROTOCOL) == 15 * sizeof(VOID *));

// One more than the largest UINT8, so a UINT8 index from 0 to 255 stays inside the buffer.
#define IPMI_RESPONSE_BUFFER_SIZE 256

// Unlike the hand-over records, this one has natural alignment. Protocol isn't the first member,
// so a protocol pointer can't simply be cast to the record: IPMI_INTERFACE_PRIVATE_FROM_THIS has
// to subtract the offset.
struct _IPMI_INTERFACE_PRIVATE {
  UINTN Signature;
  IPMI_INTERFACE_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  UINT16 BaseAddress;
  UINT16 AddressOffset;
  UINT32 InterfaceAttribute;
  IPMI_BMC_INFO BmcInfo;
  UINT8 IpmiVersion;
  UINT32 BmcIdentified;
  // Nanoseconds allowed for one attempt, not for the whole request. The default of 5,000,000,000
  // already exceeds 32 bits, so arithmetic on it must stay 64-bit.
  UINT64 Timeout;
  UINT64 ElapsedTime;
  UINT8 BtSequence;
  // Attempts after the first one, so 0 still sends the request once.
  UINT8 RetryCount;
  IPMI_CHECK_SMS_ATTENTION CheckSmsAttention;
  IPMI_CHECK_SMBUS_READY CheckSmbusReady;
  UINT8 ResponseBuffer[IPMI_RESPONSE_BUFFER_SIZE];
  // May be replaced between requests without binding the transport again, so the transport has to
  // take the pointer from the record for each request rather than keep its own copy.
  EFI_SMBUS_HC_PROTOCOL *SmbusProtocol;
  IPMI_HAND_OFF_BLOCK HandOffBlock;
  UINT8 HeciRoute;
  // A single byte in the HOB, widened here to the UINT32 that GetHandOffValue returns.
  UINT32 HandOffValue;
  IPMI_HECI_PROTOCOL *HeciProtocol;
};

// BASE_CR only subtracts the member's offset and doesn't compare this signature, so the conversion
// below is valid only for a pointer to a Protocol embedded in such a record.
#define IPMI_INTERFACE_PRIVATE_SIGNATURE SIGNATURE_32('I', 'P', 'M', 'I')

// The containing-record idiom: the record that embeds a protocol instance.
#define IPMI_INTERFACE_PRIVATE_FROM_THIS(This) BASE_CR(This, IPMI_INTERFACE_PRIVATE, Protocol)

// Start-up values of the record.
#define IPMI_DEFAULT_TIMEOUT_NS 5000000000ULL
// With the default timeout, a transport that retries can take (1 + 3) * 5 s = 20 s before it gives
// up.
#define IPMI_DEFAULT_RETRY_COUNT 3

// Request header word: low byte (NetFn << 2) | LUN, high byte command.
#define IPMI_NETFN_LUN_CMD(NetFn, Lun, Cmd) ((UINT16)((((NetFn) << 2) | ((Lun) & 3)) | ((Cmd) << 8)))

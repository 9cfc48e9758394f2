// EFI_SMBUS_HC_PROTOCOL (PI volume 5) and its address and operation types.
#pragma once

#include "Uefi/UefiBaseType.h"

// {E49D33ED-513D-4634-B698-6F55AA751C1B}
#define EFI_SMBUS_HC_PROTOCOL_GUID \
  { 0xe49d33ed, 0x513d, 0x4634, { 0xb6, 0x98, 0x6f, 0x55, 0xaa, 0x75, 0x1c, 0x1b } }

// Holds the 7-bit address without the read/write bit, so a device written as 0x40 in 8-bit form is
// 0x20 here. The bit-field silently drops higher bits: storing 0xA0 leaves 0x20.
typedef struct {
  UINTN SmbusDeviceAddress : 7;
} EFI_SMBUS_DEVICE_ADDRESS;

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

// The numeric values, counted from 0, are part of the protocol's binary interface. Inserting or
// reordering an entry would make the host controller driver run a different operation.
typedef enum {
  EfiSmbusQuickRead,
  EfiSmbusQuickWrite,
  EfiSmbusReceiveByte,
  EfiSmbusSendByte,
  EfiSmbusReadByte,
  EfiSmbusWriteByte,
  EfiSmbusReadWord,
  EfiSmbusWriteWord,
  EfiSmbusReadBlock,
  EfiSmbusWriteBlock,
  EfiSmbusProcessCall,
  EfiSmbusBWBRProcessCall
} EFI_SMBUS_OPERATION;

// The SMBus block limit: a block transfer carries 1 to 32 bytes.
#define EFI_SMBUS_MAX_BLOCK_LENGTH 32

typedef struct _EFI_SMBUS_HC_PROTOCOL EFI_SMBUS_HC_PROTOCOL;

// Length goes in and out: the caller gives the size of Buffer, and for reads the callee returns
// the number of bytes. Command is ignored by the quick, send-byte and receive-byte operations,
// which have no command code on the bus.
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_EXECUTE_OPERATION)(CONST EFI_SMBUS_HC_PROTOCOL *This,
                                                           EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                           EFI_SMBUS_DEVICE_COMMAND Command,
                                                           EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                                           UINTN *Length, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_ARP_DEVICE)(CONST EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN ArpAll,
                                                             VOID *SmbusUdid, EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_GET_ARP_MAP)(CONST EFI_SMBUS_HC_PROTOCOL *This, UINTN *Length,
                                                              VOID **SmbusDeviceMap);
// The callback is passed as an untyped pointer, so the compiler can't check its signature.
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_NOTIFY)(CONST EFI_SMBUS_HC_PROTOCOL *This,
                                                         EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                                         VOID *NotifyFunction);

// Another driver fills this table, so the order of the members must stay as it is; Execute has to
// remain at offset 0.
struct _EFI_SMBUS_HC_PROTOCOL {
  EFI_SMBUS_HC_EXECUTE_OPERATION Execute;
  EFI_SMBUS_HC_PROTOCOL_ARP_DEVICE ArpDevice;
  EFI_SMBUS_HC_PROTOCOL_GET_ARP_MAP GetArpMap;
  EFI_SMBUS_HC_PROTOCOL_NOTIFY Notify;
};

extern EFI_GUID gEfiSmbusHcProtocolGuid;

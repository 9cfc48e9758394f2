// Access to the entries of an interface list (the hand-over list or the persisted one)
// and the backup order of a phase.
#pragma once

#include "IpmiInterface.h"

// The entry at Index, or NULL for index 0xFF. The index is not checked against the
// number of entries: callers bound their walks.
IPMI_INTERFACE_ENTRY *GetInterfaceEntry(IPMI_INTERFACE_ENTRY *List, UINT8 Index);

// The backup priority of an entry in a phase (high nibble of its control byte for the
// phase); 0 (no backup) for an unknown phase.
UINT8 GetInterfacePriority(CONST IPMI_INTERFACE_ENTRY *Entry, UINT8 Phase);

// Indices of the entries with a backup priority in Phase, lowest priority first, equal
// priorities in list order. *Number must be 0 on entry and returns the count.
// EFI_NOT_FOUND when Count is 0 or no entry is a backup in the phase.
#define IPMI_MAX_INTERFACE_INDICES 256
EFI_STATUS IpmiGetBackupInterfaceList(IPMI_INTERFACE_ENTRY *List, UINT8 Count, UINT8 Phase, UINT8 *Number,
                                      UINT8 *Indices);

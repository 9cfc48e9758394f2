// What the bring-up targets share: a platform with one faithful BMC behind a KCS, a
// BT, a SMIC and an SSIF model at the addresses the seeds name, the four entries
// that reach them, and a check of the published protocol.
//
// Bus cycles, counter reads, pauses and SMBus transactions are made coarse (1 ms
// each) and the clock warps: an entry that names a dead interface is polled until its
// 5 s budget runs out, and a failed identification waits out the rest of its budget
// on the counter. A spin on a register that promises no change (an unclaimed port, an
// idle or busy interface model) is skipped over, never cut short; the coarse costs
// bound the rest. The budgets themselves are the driver's.
#pragma once

#include <vector>

#include "IpmiInterface.h"
#include "Simulator/PlatformDescription.h"

namespace host::fuzz {

inline constexpr uint16_t kKcsBase = 0xCA2;
inline constexpr uint16_t kBtBase = 0xE4;
inline constexpr uint16_t kSmicBase = 0xCA8;

PlatformDescription BringUpDescription();
// The SMBus transaction cost and warping, which the description does not carry; the
// debug levels as the transport targets choose them (BootedPlatform::AllLevelsFor).
void MakeFast(BuiltPlatform &Built, size_t InputSize);

// The driver's module variables as a fresh load has them: they live as long as the
// process, and each input is a load of its own.
void ResetModuleVariables();

// Checks a finished boot: a published protocol's record is bound to one of the
// entries in List and its getters answer the hand-over values in Data.
void CheckPublished(BuiltPlatform &Built, const std::vector<IPMI_INTERFACE_ENTRY> &List, const IPMI_HOB_DATA &Data);

}  // namespace host::fuzz

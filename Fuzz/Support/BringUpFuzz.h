// What the bring-up targets share: a platform with one faithful BMC behind a KCS, a
// BT, a SMIC and an SSIF model at the addresses the seeds name, the four entries
// that reach them, and a check of the published protocol.
//
// Bus cycles and counter reads are made coarse (1 ms, 10 us): an entry that names a
// dead port is polled until its 5 s budget runs out, and at a realistic 1 us a cycle
// that is five million polls per input. The budgets themselves are the driver's.
#pragma once

#include <vector>

#include "IpmiInterface.h"
#include "Simulator/PlatformDescription.h"

namespace host::fuzz {

inline constexpr uint16_t kKcsBase = 0xCA2;
inline constexpr uint16_t kBtBase = 0xE4;
inline constexpr uint16_t kSmicBase = 0xCA8;

PlatformDescription BringUpDescription();

// The driver's module variables as a fresh load has them: they live as long as the
// process, and each input is a load of its own.
void ResetModuleVariables();

// Checks a finished boot: a published protocol's record is bound to one of the
// entries in List and its getters answer the hand-over values in Data.
void CheckPublished(BuiltPlatform &Built, const std::vector<IPMI_INTERFACE_ENTRY> &List, const IPMI_HOB_DATA &Data);

}  // namespace host::fuzz

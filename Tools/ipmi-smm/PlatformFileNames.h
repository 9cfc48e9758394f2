// The names the platform file gives to values, shared by its reader and its printer.
#pragma once

#include <vector>

#include "PlatformFile.h"
#include "TomlReader.h"

namespace host::tool {

// These are the firmware's IPMI_INTERFACE_TYPE_ codes, as held in InterfaceType of a hand-over or
// variable entry; "end" exists here but is no model kind. TomlWriter::Name scans a table from the
// front and takes the first match, so of two names for one value the earlier is printed, and a
// value without a name is printed as a number. inline gives the sources that include this header
// one shared vector.
inline const std::vector<NamedValue> kInterfaceTypes = {{"kcs", IPMI_INTERFACE_TYPE_KCS},
                                                        {"smic", IPMI_INTERFACE_TYPE_SMIC},
                                                        {"bt", IPMI_INTERFACE_TYPE_BT},
                                                        {"ssif", IPMI_INTERFACE_TYPE_SSIF},
                                                        {"end", IPMI_INTERFACE_TYPE_END}};
// Four of the words above again, but for the simulator's InterfaceKind in [[interface]]. The two
// enumerations are separate, so a field must be looked up in the table built from its own
// enumeration.
inline const std::vector<NamedValue> kModelKinds = {{"kcs", (int64_t)InterfaceKind::Kcs},
                                                    {"smic", (int64_t)InterfaceKind::Smic},
                                                    {"bt", (int64_t)InterfaceKind::Bt},
                                                    {"ssif", (int64_t)InterfaceKind::Ssif}};
// The status of one interface entry; the BMC status below belongs to the whole IpmiData HOB.
inline const std::vector<NamedValue> kStatuses = {{"not-tried", IPMI_INTERFACE_STATUS_NOT_TRIED},
                                                  {"usable", IPMI_INTERFACE_STATUS_USABLE},
                                                  {"not-ready", IPMI_INTERFACE_STATUS_NOT_READY},
                                                  {"failed", IPMI_INTERFACE_STATUS_FAILED}};
// IpmiData.BmcStatus: 1 when the pre-memory phase brought the BMC up.
inline const std::vector<NamedValue> kBmcStatuses = {{"none", 0}, {"brought-up", 1}, {"not-ready", 2}, {"failed", 3}};
// Low nibble of PeiControl: which later phases may use the interface phase 0 found.
inline const std::vector<NamedValue> kPeiShare = {{"none", 0}, {"dxe", 2}, {"smm", 3}, {"dxe+smm", 4}};
// Low nibble of DxeControl: a phase-1 candidate, and 2 also lets SMM reuse phase 1's choice.
inline const std::vector<NamedValue> kDxeUse = {{"no", 0}, {"candidate", 1}, {"shared-with-smm", 2}};
// Low nibble of SmmControl, whose high nibble is the priority: 0x21 is printed as smm_use =
// "candidate" and smm_priority = 2.
inline const std::vector<NamedValue> kSmmUse = {{"no", 0}, {"candidate", 1}};
// A field looked up here holds either this marker or a real index. A real index finds no name and
// is therefore printed as a plain number.
inline const std::vector<NamedValue> kIndexNone = {{"none", IPMI_INDEX_NONE}};
// Used for the HECI protocol. "replaced" is left to the SMBus table below, so the value
// ProtocolArrival::Replaced has no name here.
inline const std::vector<NamedValue> kArrival = {{"at-load", (int64_t)ProtocolArrival::AtLoad},
                                                 {"after-entry", (int64_t)ProtocolArrival::AfterEntry},
                                                 {"reinstalled", (int64_t)ProtocolArrival::Reinstalled},
                                                 {"absent", (int64_t)ProtocolArrival::Absent}};
// The SMBus host controller may also be replaced by another driver's.
inline const std::vector<NamedValue> kSmbusArrival = {{"at-load", (int64_t)ProtocolArrival::AtLoad},
                                                      {"after-entry", (int64_t)ProtocolArrival::AfterEntry},
                                                      {"reinstalled", (int64_t)ProtocolArrival::Reinstalled},
                                                      {"replaced", (int64_t)ProtocolArrival::Replaced},
                                                      {"absent", (int64_t)ProtocolArrival::Absent}};
// A second protocol instance beside the first.
inline const std::vector<NamedValue> kSecondArrival = {{"at-load", (int64_t)ProtocolArrival::AtLoad},
                                                       {"after-entry", (int64_t)ProtocolArrival::AfterEntry},
                                                       {"absent", (int64_t)ProtocolArrival::Absent}};
// The values are BmcReadyPad enumerators, whose "absent" is separate from the "absent" of the
// protocol tables.
inline const std::vector<NamedValue> kReadyPad = {{"follows-bmc", (int64_t)BmcReadyPad::FollowsBmc},
                                                  {"stuck-ready", (int64_t)BmcReadyPad::StuckReady},
                                                  {"stuck-not-ready", (int64_t)BmcReadyPad::StuckNotReady},
                                                  {"absent", (int64_t)BmcReadyPad::Absent}};
// The network functions a schedule's netfn may name.
inline const std::vector<NamedValue> kNetFns = {{"chassis", 0x00},  {"bridge", 0x02},    {"sensor", 0x04},
                                                {"app", 0x06},      {"firmware", 0x08},  {"storage", 0x0A},
                                                {"transport", 0x0C}, {"group", 0x2C},    {"oem", 0x2E}};
inline const std::vector<NamedValue> kSmbusFaults = {{"nack", (int64_t)SmbusFault::Nack},
                                                     {"crc-error", (int64_t)SmbusFault::CrcError},
                                                     {"bus-error", (int64_t)SmbusFault::BusError},
                                                     {"timeout", (int64_t)SmbusFault::Timeout}};
// EFI error codes have their top bit set, so with a 64-bit EFI_STATUS these casts give negative
// numbers. The printer casts the status to int64_t in the same way before its lookup; without the
// same cast on both sides the values might not compare equal.
inline const std::vector<NamedValue> kHeciStatuses = {{"device-error", (int64_t)EFI_DEVICE_ERROR},
                                                      {"timeout", (int64_t)EFI_TIMEOUT},
                                                      {"not-ready", (int64_t)EFI_NOT_READY},
                                                      {"unsupported", (int64_t)EFI_UNSUPPORTED}};

// Function 2 offset 0x40: a name for the two contents that are not a plain value.
inline constexpr int64_t kFunction2Follows = -1, kFunction2AllOnes = -2;
// These values are not Function2Contents enumerators: the printer translates the enumerator to one
// of the two constants first. Being negative, they cannot be mistaken for a non-negative register
// value, which is written as a number under the same key.
inline const std::vector<NamedValue> kFunction2 = {{"follows-function0", kFunction2Follows},
                                                   {"all-ones", kFunction2AllOnes}};
inline const std::vector<NamedValue> kPmTimer = {{"running", (int64_t)PmTimerState::Running},
                                                 {"frozen", (int64_t)PmTimerState::Frozen},
                                                 {"absent", (int64_t)PmTimerState::Absent}};
// A protocol present at load or never.
inline const std::vector<NamedValue> kAtLoadOrAbsent = {{"at-load", (int64_t)ProtocolPresence::AtLoad},
                                                     {"absent", (int64_t)ProtocolPresence::Absent}};
// The values stand for a pool failure's Smm flag, which the printer passes as 1 or 0, so they must
// stay these two numbers.
inline const std::vector<NamedValue> kPools = {{"smm", 1}, {"boot", 0}};
// A subset of the UEFI memory types; another type is printed as its number. "Any type" is an unset
// optional and has no entry here.
inline const std::vector<NamedValue> kMemoryTypes = {{"boot-services-code", EfiBootServicesCode},
                                                     {"boot-services-data", EfiBootServicesData},
                                                     {"runtime-services-code", EfiRuntimeServicesCode},
                                                     {"runtime-services-data", EfiRuntimeServicesData}};
// The values stand for the RtcBinary flag, passed as 1 or 0.
inline const std::vector<NamedValue> kRtcMode = {{"bcd", 0}, {"binary", 1}};

}  // namespace host::tool

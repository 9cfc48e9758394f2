/*
 * Turns a finished boot into one JSON object with a fixed order of keys. CollectBootFacts combines
 * the snapshot taken before the boot, the platform as it stands afterwards, the published protocol
 * if there is one, and the debug lines; the helpers before it each shape one part. Which
 * interfaces were tried, and whether one was reused, is worked out from the driver's debug text,
 * so the prefixes here must follow its messages, and a debug level that hides them can leave the
 * outcome unknown. Parts that do not exist, such as an unpublished protocol or a missing handover
 * block, are mostly reported as null.
 */
#include "BootFacts.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "Calendar.h"
#include "Library/TimerLib.h"
#include "Observables.h"
#include "Requests.h"
#include "Library/DebugLib.h"
#include "Library/PostErrorRecord/PostErrorRecord.h"
#include "Library/TimerLib.h"

namespace host::tool {

using json = nlohmann::ordered_json;

// The cast makes the argument fit %llX whatever the width of EFI_STATUS. The longest result, "0x"
// with 16 digits and the terminator, takes 19 of the 24 characters.
std::string StatusHex(EFI_STATUS Status) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Status);
  return Text;
}

// Also given numbers parsed from debug text and from stored variable bytes, so a value outside the
// known types must still yield a name; it keeps its number.
std::string InterfaceTypeName(unsigned Type) {
  switch (Type) {
    case IPMI_INTERFACE_TYPE_KCS:
      return "KCS";
    case IPMI_INTERFACE_TYPE_SMIC:
      return "SMIC";
    case IPMI_INTERFACE_TYPE_BT:
      return "BT";
    case IPMI_INTERFACE_TYPE_SSIF:
      return "SSIF";
    case IPMI_INTERFACE_TYPE_END:
      return "end of list";
    default:
      return "type " + std::to_string(Type) + " (bound as KCS)";
  }
}

std::string InterfaceStatusName(unsigned Status) {
  switch (Status) {
    case IPMI_INTERFACE_STATUS_NOT_TRIED:
      return "not tried";
    case IPMI_INTERFACE_STATUS_USABLE:
      return "usable";
    case IPMI_INTERFACE_STATUS_NOT_READY:
      return "not ready";
    case IPMI_INTERFACE_STATUS_FAILED:
      return "failed";
    default:
      return "status " + std::to_string(Status);
  }
}

namespace {

// Ends right before the type number, because Tries starts its sscanf at the end of this prefix.
constexpr std::string_view kTryLine = "[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress Type ";
constexpr std::string_view kReuseLine = "[IpmiInterfaceCommon] Ipmi Interface keep setting";
// The blank at the end of each prefix belongs to it: what follows is taken unchanged as the result
// of the try, such as "Success".
constexpr std::string_view kResultLines[] = {"[IpmiInterfaceCommon] IpmiDetectInterface ",
                                             "[IpmiInterfaceCommon] KeepInterface GetBmcInfoDxeSmm ",
                                             "[IpmiInterfaceCommon] Keep Interface but get device info fail "};

// With a start position of 0, rfind can match at the beginning only, so it does not search the
// rest of the line.
bool StartsWith(const std::string &Text, std::string_view Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Name must end with a zero unit. Each unit from 0x80 up becomes one '?', so the result is plain
// ASCII and valid in JSON; a surrogate pair gives two.
std::string Utf16Text(const CHAR16 *Name) {
  std::string Text;
  for (; *Name != 0; Name++) {
    Text.push_back(*Name < 0x80 ? (char)*Name : '?');
  }
  return Text;
}

json EntryJson(const IPMI_INTERFACE_ENTRY &E) {
  // SmmControl holds two values: the use in its low four bits and the backup priority in its high
  // four. 0x21 means use 1 and priority 2, and gives the role "candidate, backup 2"; 0x20 gives
  // "backup 2" alone unless the entry is shared.
  uint8_t SmmUse = E.SmmControl & 0x0F, SmmPriority = E.SmmControl >> 4, Share = E.PeiControl & 0x0F;
  std::string Role;
  // An entry can count for SMM without any SMM use of its own, when the low four bits of
  // PeiControl are 3 or 4. If both hold, "candidate" wins.
  if (SmmUse != 0 || Share == 3 || Share == 4) {
    Role = SmmUse != 0 ? "candidate" : "shared by the pre-memory phase";
  }
  if (SmmPriority != 0) {
    Role += (Role.empty() ? "" : ", ") + std::string("backup ") + std::to_string(SmmPriority);
  }
  // Values, not references: the entry is a packed record.
  return {{"type", InterfaceTypeName(E.InterfaceType)},
          {"type_code", (unsigned)E.InterfaceType},
          {"base", (unsigned)E.BaseAddress},
          {"offset", (unsigned)E.AddressOffset},
          {"pei_control", (unsigned)E.PeiControl},
          {"dxe_control", (unsigned)E.DxeControl},
          {"smm_control", (unsigned)E.SmmControl},
          {"smm_role", Role.empty() ? "not used in SMM" : Role},
          {"long_warmup", E.ForceLongWarmup != 0}};
}

// The variable's entries by index, when the bytes hold a header and whole entries.
std::vector<IPMI_INTERFACE_ENTRY> EntriesOf(const std::vector<uint8_t> &Bytes) {
  std::vector<IPMI_INTERFACE_ENTRY> Entries;
  // The condition tests the end of the entry, so a cut-off last entry is dropped instead of read
  // past the buffer. Bytes shorter than the header, or none at all, give an empty list.
  for (size_t At = sizeof(IPMI_MULTI_INTERFACE_HEADER); At + sizeof(IPMI_INTERFACE_ENTRY) <= Bytes.size();
       At += sizeof(IPMI_INTERFACE_ENTRY)) {
    IPMI_INTERFACE_ENTRY E;
    // Copied out because an entry inside the byte vector has no guaranteed alignment.
    std::memcpy(&E, Bytes.data() + At, sizeof(E));
    Entries.push_back(E);
  }
  return Entries;
}

json VariableJson(bool Present, const std::vector<uint8_t> &Bytes) {
  // The raw bytes are always listed, so a variable too short for a header can still be seen; only
  // the decoded header fields after this depend on the size.
  json V = {{"present", Present}, {"size", Bytes.size()}, {"bytes", Bytes}};
  if (Bytes.size() >= sizeof(IPMI_MULTI_INTERFACE_HEADER)) {
    V["interface_count"] = Bytes[1];
    V["pei_interface"] = Bytes[2];
    V["dxe_interface"] = Bytes[3];
    V["smm_interface"] = Bytes[4];
  }
  return V;
}

json Candidates(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After) {
  json List = json::array();
  std::vector<IPMI_INTERFACE_ENTRY> Old = EntriesOf(Before), New = EntriesOf(After);
  // The list follows the entries found after the boot and pairs them with the old ones by index.
  // An entry with no old counterpart, as on a boot that found no variable, counts as having had
  // status 0.
  for (size_t Index = 0; Index < New.size(); Index++) {
    json C = EntryJson(New[Index]);
    C["index"] = Index;
    unsigned Was = Index < Old.size() ? Old[Index].InterfaceStatus : 0;
    C["status_before"] = InterfaceStatusName(Was);
    C["status_after"] = InterfaceStatusName(New[Index].InterfaceStatus);
    List.push_back(C);
  }
  return List;
}

// Which entries the driver bound, in order, and what each try gave, from its debug lines.
json Tries(const std::vector<std::string> &Lines, bool Published) {
  // Relies on the lines being in the order they were printed: a result line belongs to the latest
  // try before it.
  json List = json::array();
  for (const std::string &Line : Lines) {
    if (StartsWith(Line, kTryLine)) {
      unsigned Type = 0, Base = 0, Offset = 0;
      // The base is read as hexadecimal, the type and offset as decimal: "1 BaseAddress CA2
      // AddressOffset 1" gives 1, 0xCA2 and 1. If the text stops matching, the remaining values
      // stay 0.
      std::sscanf(Line.c_str() + kTryLine.size(), "%u BaseAddress %x AddressOffset %u", &Type, &Base, &Offset);
      List.push_back({{"type", InterfaceTypeName(Type)}, {"type_code", Type}, {"base", Base}, {"offset", Offset}});
      continue;
    }
    for (std::string_view Prefix : kResultLines) {
      // The first result of a try is kept and later ones are ignored. A result line before any try
      // has nothing to attach to and is skipped.
      if (StartsWith(Line, Prefix) && !List.empty() && !List.back().contains("result")) {
        List.back()["result"] = Line.substr(Prefix.size());
      }
    }
  }
  // A try without a line of its own failed when another followed it; the last one is
  // what the boot came to.
  for (size_t Index = 0; Index < List.size(); Index++) {
    if (!List[Index].contains("result")) {
      // Three tries without result lines and a published protocol give "failed", "failed",
      // "Success"; without the protocol the last one is "failed" too.
      List[Index]["result"] = Index + 1 < List.size() ? "failed" : (Published ? "Success" : "failed");
    }
  }
  return List;
}

// IpmiData.BmcStatus: 1 from the pre-memory phase; this driver writes 2 or 3 on failure.
std::string BmcStatusName(unsigned Status) {
  switch (Status) {
    case 0:
      return "0 (not set)";
    case 1:
      return "1 (brought up by the pre-memory phase)";
    case 2:
      return "2 (not ready within the warm-up time)";
    case 3:
      return "3 (failed)";
    default:
      return std::to_string(Status);
  }
}

json ClockJson(const std::optional<RtcDateTime> &Time) {
  // A clock without a readable time becomes null, so that it cannot be taken for a real date.
  if (!Time) {
    return nullptr;
  }
  return {{"text", DateText(*Time)}, {"seconds", EpochSeconds(*Time)}};
}

json SelJson(uint32_t Seconds) { return {{"text", DateText(DateOf(Seconds))}, {"seconds", Seconds}}; }

std::string Direction(uint8_t Mode) {
  switch (Mode) {
    case 1:
      return "SEL clock set from the RTC";
    case 2:
      return "RTC set from the SEL clock";
    default:
      return "none";
  }
}

json PostErrors(PcdDatabase &Pcds, uint64_t Before, uint64_t After) {
  json New = json::array();
  for (const POST_ERROR_ENTRY &Row : gPostErrorTable) {
    // ErrorBit is a mask. With Before 0 and After 8 the row for 8 is listed; with 8 in both it is
    // not. A bit without a row in the table shows up only in map_after, and a bit that was cleared
    // is not listed.
    if ((After & Row.ErrorBit) != 0 && (Before & Row.ErrorBit) == 0) {
      New.push_back({{"bit", Row.ErrorBit}, {"name", Utf16Text(Row.Message)}});
    }
  }
  // Each DIMM map is eight 64-bit words, from its first token on.
  auto Maps = [&Pcds](uint64_t First) {
    json Words = json::array();
    for (uint64_t Token = First; Token < First + 8; Token++) {
      Words.push_back(Pcds.Get(gPostErrorTokenSpaceGuid, Token));
    }
    return Words;
  };
  return {{"map_before", Before},
          {"map_after", After},
          {"new", New},
          {"record_updated", Pcds.Get(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_UPDATED_TOKEN) != 0},
          {"dimm_disable_maps", Maps(PCD_DIMM_DISABLE_MAP0_TOKEN)},
          {"dimm_init_fail_maps", Maps(PCD_DIMM_INIT_FAIL_MAP0_TOKEN)},
          {"dimm_config_problem_maps", Maps(PCD_DIMM_CONFIG_PROBLEM_MAP0_TOKEN)}};
}

}  // namespace

// To be called once the boot has ended: P is read as it stands now and supplies the "after"
// values, while B is the snapshot that supplies the "before" ones. A boot that published no
// protocol is a normal input here.
json CollectBootFacts(Machine &M) {
  BuiltPlatform &P = M.Platform();
  const BeforeBoot &B = M.Before();
  const PlatformDescription &D = M.Setup().Description;
  json Facts;
  Facts["platform"] = M.Setup().Source;
  Facts["entry_status"] = StatusName(M.EntryStatus());
  Facts["entry_status_value"] = StatusHex(M.EntryStatus());
  Facts["loader_steps"] = P.Loader.Steps();
  Facts["unloaded"] = P.Loader.Unloaded();

  // Null when the driver published nothing. Every later use of the protocol or its private record
  // depends on this check.
  IPMI_INTERFACE_PROTOCOL *This = M.LocateProtocol();
  Facts["protocol_published"] = This != nullptr;
  std::vector<std::string> Lines = P.DebugLines();
  bool Reused = false;
  for (const std::string &Line : Lines) {
    Reused = Reused || StartsWith(Line, kReuseLine);
  }
  json Tried = Tries(Lines, This != nullptr);
  bool InfoLinesOn = (GetDebugPrintErrorLevel() & DEBUG_INFO) != 0;
  if (This != nullptr) {
    CHAR16 Name[16] = {};
    // If the call fails, the name is reported as empty and the buffer is not used.
    std::string NameText = EFI_ERROR(This->GetIpmiInterfaceName(This, 16, Name)) ? "" : Utf16Text(Name);
    Facts["interface"] = {{"type", InterfaceTypeName(This->GetIpmiInterfaceType(This))},
                          {"type_code", This->GetIpmiInterfaceType(This)},
                          {"name", NameText},
                          {"base", This->GetIpmiBaseAddress(This)},
                          {"offset", This->GetIpmiAddressOffset(This)},
                          {"attribute", This->GetIpmiInterfaceAttribute(This)}};
    IPMI_BMC_INFO *Info = This->GetBmcInfo(This);
    uint8_t Version = This->GetIpmiVersion(This);
    char Firmware[16], Ipmi[8];
    // The minor revision is printed as two hexadecimal digits, as IPMI encodes it in BCD: major 1
    // and minor 0x23 give "1.23".
    std::snprintf(Firmware, sizeof(Firmware), "%u.%02X", Info->FirmwareMajorRevision, Info->FirmwareMinorRevision);
    // The high four bits are the major version and the low four the minor: 0x20 gives "2.0".
    std::snprintf(Ipmi, sizeof(Ipmi), "%u.%u", (unsigned)(Version >> 4), (unsigned)(Version & 0x0F));
    Facts["bmc"] = {{"identified", This->GetBmcIdentified(This) != 0},
                    {"ipmi_version", Ipmi},
                    {"firmware_revision", Firmware},
                    {"aux_firmware_revision", std::vector<uint8_t>(Info->AuxFirmwareRevision,
                                                                   Info->AuxFirmwareRevision + 4)},
                    {"info_valid", Info->Valid != 0}};
  } else {
    // The keys stay in the output as null, so a reader can tell "no protocol" from a missing
    // field.
    Facts["interface"] = nullptr;
    Facts["bmc"] = nullptr;
  }
  // An empty list of tries proves nothing when the informational lines are switched off, so only
  // then is the outcome called unknown. If tries were seen anyway, they are used.
  if (!InfoLinesOn && Tried.empty()) {
    Facts["reached"] = "unknown (the debug level hides the bring-up lines)";
  } else {
    // Reuse is tested first, so a boot that kept its interface is reported as reused whether or
    // not it also printed a try.
    Facts["reached"] = Reused ? "reused" : Tried.empty() ? "nothing tried" : "detected";
  }
  Facts["tries"] = Tried;

  std::vector<uint8_t> After = P.VariableBytes();
  // Presence is asked of the store separately, since an empty byte vector alone does not tell a
  // missing variable from an empty one.
  bool PresentAfter = P.Platform.Variables.Find("IpmiMultiInterface", gIpmiMultiInterfaceGuid).has_value();
  json Changed = json::array();
  // Runs to the longer of the two lengths, so bytes that were added or removed count as changed:
  // nothing before and three bytes after gives 0, 1, 2.
  for (size_t Index = 0; Index < std::max(After.size(), B.Variable.size()); Index++) {
    if (Index >= After.size() || Index >= B.Variable.size() || After[Index] != B.Variable[Index]) {
      Changed.push_back(Index);
    }
  }
  Facts["variable"] = {{"before", VariableJson(B.VariablePresent, B.Variable)},
                       {"after", VariableJson(PresentAfter, After)},
                       {"changed", Changed}};
  Facts["candidates"] = Candidates(B.Variable, After);
  IPMI_HOB_DATA *Hob = P.HobData();
  Facts["handover_bmc_status"] = Hob != nullptr ? json(BmcStatusName(Hob->BmcStatus)) : json(nullptr);

  Facts["post_errors"] = PostErrors(P.Platform.Pcds, B.PostErrorMap,
                                    P.Platform.Pcds.Get(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN));

  json Clocks = {{"sync_mode", D.SelTimeSyncMode},
                 {"direction", Direction(D.SelTimeSyncMode)},
                 {"rtc_before", ClockJson(B.Rtc)},
                 {"rtc_after", ClockJson(P.Rtc.DateTime())}};
  // A platform without a BMC has no SEL clock keys at all, while null means that the BMC is there
  // but no time was available. Only the first BMC is reported.
  if (!P.Bmcs.empty()) {
    // Inside this block After is the SEL time and hides the variable bytes of the same name.
    std::optional<uint32_t> After = P.SelTime(0);
    Clocks["sel_before"] = B.SelTime ? SelJson(*B.SelTime) : json(nullptr);
    Clocks["sel_after"] = After ? SelJson(*After) : json(nullptr);
  }
  Facts["clocks"] = Clocks;

  // The frequency the time base settled on: the published table's, a calibration's or a
  // fallback's (the debug lines say which).
  Facts["time_base"] = {{"tsc_hz", D.TscHz},
                        {"frequency_table", D.TscFrequencyTablePublished},
                        {"frequency_hz", GetTscFrequency()}};
  Facts["controller_hub"] = {
      {"acpi_before", {{"enabled", B.AcpiEnabled}, {"base", B.AcpiBase}}},
      {"acpi_after", {{"enabled", P.Pch.AcpiEnabled()}, {"base", P.Pch.AcpiBase()}}},
      {"timer_port", P.Pch.TimerPort() ? json(*P.Pch.TimerPort()) : json(nullptr)}};

  // The macro computes the private record's address from the protocol embedded in it, so it must
  // not be applied to a null pointer.
  IPMI_INTERFACE_PRIVATE *Record = This != nullptr ? IPMI_INTERFACE_PRIVATE_FROM_THIS(This) : nullptr;
  Facts["heci"] = {{"build_support", D.FixedAtBuild.HeciRouteSupport != 0},
                   {"requested", Hob != nullptr && Hob->HeciRoute != 0},
                   {"route_bound", Record != nullptr && Record->HeciProtocol != nullptr},
                   {"ready_marker", P.ReadyMarkerInstalled()}};
  // The handle the ready marker sits on: the protocol's own, or another one.
  const size_t Markers = P.Platform.Services.SmmProtocols.InstanceCount(gIpmiInterfaceReadyGuid);
  // A marker that is not on the protocol's handle still counts as an instance, which separates
  // "another handle" from none at all.
  Facts["heci"]["ready_marker_handle"] = P.ReadyMarkerInstalled() ? json("the protocol's handle")
                                         : Markers != 0           ? json("another handle")
                                                                  : json(nullptr);
  Facts["protocol"] = This != nullptr ? ProtocolGetters(This, 32) : json(nullptr);
  // The TSC-frequency table as published when the boot ended (null: none).
  const void *Table = P.Platform.Services.FindConfigurationTable(gTscFrequencyGuid);
  uint64_t TscHz = 0;
  // Reads the first eight bytes of the table by copy, as the pointer carries no type or alignment.
  // Without a table the result is null, so the initial 0 is not reported as a frequency.
  if (Table != nullptr) std::memcpy(&TscHz, Table, sizeof(TscHz));
  Facts["tsc_frequency_table"] = Table != nullptr ? json(TscHz) : json(nullptr);
  // The range from 0 to the current size covers the whole log so far, so anything sent to the BMC
  // before this call is included.
  Facts["bmc_log"] = BmcLogJson(P, 0, P.BmcLog.size());
  Facts["faults_fired"] = FaultsFiredJson(P);

  Facts["virtual_time_ns"] = M.BootEndNs();
  Facts["port_accesses"] = M.BootPortAccesses();
  Facts["smbus_transactions"] = M.BootSmbusTransactions();
  Facts["pci_accesses"] = M.BootPciAccesses();
  return Facts;
}

}  // namespace host::tool

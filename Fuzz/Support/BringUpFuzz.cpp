#include "BringUpFuzz.h"

#include <cstring>

#include "FuzzSupport.h"
#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"

namespace host::fuzz {

PlatformDescription BringUpDescription() {
  PlatformDescription D;
  D.Interfaces = {KcsAt(kKcsBase), BtAt(kBtBase), SmicAt(kSmicBase), SsifAt()};
  D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, kKcsBase, 1), SmmCandidate(IPMI_INTERFACE_TYPE_BT, kBtBase),
                        SmmCandidate(IPMI_INTERFACE_TYPE_SMIC, kSmicBase),
                        SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0x24)};
  D.PortAccessCostNs = 1000000;
  D.TscReadCostNs = 1000000;
  D.PauseCostNs = 1000000;
  return D;
}

void MakeFast(BuiltPlatform &Built, size_t InputSize) {
  Built.Platform.Clock.SmbusTransactionCostNs = 1000000;
  Built.Platform.Clock.WarpEnabled = true;
  // A wait ends at most a tenth of its age late (rather than a hundredth): the
  // targets check what a boot publishes, not when each wait ends, and a dead entry's
  // 5 s budget then takes a few dozen polls instead of some four hundred.
  Built.Platform.Clock.WarpStepDivisor = 10;
  if (!BootedPlatform::AllLevelsFor(InputSize)) {
    UINT32 &Levels = Built.Platform.FixedAtBuild.PcdFixedDebugPrintErrorLevel;
    Levels &= DEBUG_ERROR | DEBUG_WARN;
  }
}

void ResetModuleVariables() {
  mInterfaceList = nullptr;
  mInterfaceListSize = 0;
  mCurrentInterface = IPMI_INDEX_NONE;
  mPendingSsifInterface = IPMI_INDEX_NONE;
}

void CheckPublished(BuiltPlatform &Built, const std::vector<IPMI_INTERFACE_ENTRY> &List, const IPMI_HOB_DATA &Data) {
  IPMI_INTERFACE_PROTOCOL *Protocol = Built.Protocol();
  if (Protocol == nullptr) {
    return;
  }
  IPMI_INTERFACE_PRIVATE *Record = Built.Record();
  FUZZ_CHECK(Record != nullptr && Record->Signature == IPMI_INTERFACE_PRIVATE_SIGNATURE);
  // Bound to an entry of the list: its base address, and its type (unknown types are KCS).
  const UINT32 Type = Protocol->GetIpmiInterfaceType(Protocol);
  bool Found = false;
  for (const IPMI_INTERFACE_ENTRY &Entry : List) {
    UINT32 EntryType = Entry.InterfaceType;
    if (EntryType < IPMI_INTERFACE_TYPE_KCS || EntryType > IPMI_INTERFACE_TYPE_SSIF) {
      EntryType = IPMI_INTERFACE_TYPE_KCS;
    }
    Found = Found || (EntryType == Type && Entry.BaseAddress == Protocol->GetIpmiBaseAddress(Protocol));
  }
  FUZZ_CHECK(Found);
  // The hand-over values reach the getters unchanged.
  FUZZ_CHECK(Protocol->GetHandOffValue(Protocol) == Data.HandOffValue);
  FUZZ_CHECK(Protocol->GetHeciRoute(Protocol) == Data.HeciRoute);
  FUZZ_CHECK(std::memcmp(Protocol->GetHandOffBlock(Protocol), &Data.HandOffBlock, sizeof(Data.HandOffBlock)) == 0);
}

}  // namespace host::fuzz

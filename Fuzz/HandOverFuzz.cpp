// The IpmiData hand-over as the fuzz input: the record's bytes, any claimed count,
// any entries, a HOB cut short. Through the entry (the SMM path, with the variable
// that the pre-memory phase would have left) or, with bit 0 of byte 0, through
// InitialIpmiInterfaceContent in its boot-services mode with the record in a block
// of exactly its size, so that any read past the entries it claims is caught.
//
// Input layout: byte 0 flags (bit 0 boot-services mode, bit 1 no variable, bit 2 cut
// the HOB to byte 2's length), byte 1 the claimed MultiInterfaceNumber (entry path),
// byte 2 the cut length, then the record's 40 bytes, then whole 13-byte entries.
#include <cstring>
#include <memory>
#include <vector>

#include "Interface/IpmiInterfaceDxeSmm/IpmiInterfaceSmm/IpmiInterfaceSmm.h"
#include "IpmiInterfaceCommon.h"
#include "Library/MemoryAllocationLib.h"
#include "Support/BringUpFuzz.h"
#include "Support/FuzzSupport.h"

namespace {

constexpr size_t kMaxEntries = 16;

void BootServicesMode(host::BuiltPlatform &Built, IPMI_HOB_DATA Data, const std::vector<IPMI_INTERFACE_ENTRY> &Entries) {
  Built.Loader.RunConstructors();
  // The record and exactly the entries it claims, in a block of their size.
  Data.MultiInterfaceNumber = (UINT8)Entries.size();
  const size_t Size = sizeof(Data) + Entries.size() * sizeof(IPMI_INTERFACE_ENTRY);
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Size]);
  std::memcpy(Block.get(), &Data, sizeof(Data));
  if (!Entries.empty()) {
    std::memcpy(Block.get() + sizeof(Data), Entries.data(), Entries.size() * sizeof(IPMI_INTERFACE_ENTRY));
  }
  auto *Private = static_cast<IPMI_INTERFACE_PRIVATE *>(AllocateZeroPool(sizeof(IPMI_INTERFACE_PRIVATE)));
  FUZZ_CHECK(Private != nullptr);
  Private->RetryCount = IPMI_DEFAULT_RETRY_COUNT;
  Private->Timeout = IPMI_DEFAULT_TIMEOUT_NS;
  Private->CheckSmbusReady = IpmiCheckSmbusReadyDefault;
  Private->SmbusProtocol = Built.Smbus.Protocol();
  EFI_STATUS Status = InitialIpmiInterfaceContent((IPMI_HOB_DATA *)Block.get(), FALSE, IPMI_SMM_WARMUP_STEP, Private);
  // The hand-over list was copied: what the driver walks is its own copy.
  FUZZ_CHECK(mInterfaceList != nullptr);
  FUZZ_CHECK(mInterfaceListSize == Entries.size() * sizeof(IPMI_INTERFACE_ENTRY));
  FUZZ_CHECK(mCurrentInterface == IPMI_INDEX_NONE || mCurrentInterface < Entries.size());
  if (!EFI_ERROR(Status)) {
    FUZZ_CHECK(Private->HandOffValue == Data.HandOffValue && Private->HeciRoute == Data.HeciRoute);
  }
  FreePool(mInterfaceList);
  FreePool(Private);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  host::fuzz::ByteSource Input(Data, Size);
  const uint8_t Flags = Input.Next(0);
  const uint8_t Claimed = Input.Next(0);
  const uint8_t CutLength = Input.Next(0);
  IPMI_HOB_DATA Record;
  std::memset(&Record, 0, sizeof(Record));
  const std::vector<uint8_t> RecordBytes = Input.Take(sizeof(Record));
  if (!RecordBytes.empty()) {
    std::memcpy(&Record, RecordBytes.data(), RecordBytes.size());
  }
  std::vector<IPMI_INTERFACE_ENTRY> Entries;
  while (Input.Remaining() >= sizeof(IPMI_INTERFACE_ENTRY) && Entries.size() < kMaxEntries) {
    IPMI_INTERFACE_ENTRY Entry;
    std::vector<uint8_t> Bytes = Input.Take(sizeof(Entry));
    std::memcpy(&Entry, Bytes.data(), sizeof(Entry));
    Entries.push_back(Entry);
  }

  host::fuzz::ResetModuleVariables();

  host::PlatformDescription D = host::fuzz::BringUpDescription();
  D.HandOver.Data = Record;
  D.HandOver.Entries = Entries;
  D.HandOver.MultiInterfaceNumber = Claimed;
  D.Variable.Present = (Flags & 0x02) == 0;
  const size_t HobSize = sizeof(IPMI_HOB_DATA) + Entries.size() * sizeof(IPMI_INTERFACE_ENTRY);
  if (Flags & 0x04) {
    D.HandOver.HobDataSize = CutLength;
  }
  host::BuiltPlatform Built(D);
  host::fuzz::MakeFast(Built, Size);
  if (Flags & 0x01) {
    BootServicesMode(Built, Record, Entries);
    return 0;
  }
  EFI_STATUS Status = Built.Boot();
  // A HOB's data room is what its producer gave, rounded up to the HOB list's 8-byte
  // alignment with zeros: a cut the rounding fills up to a whole record is a record.
  const bool Cut = (Flags & 0x04) && CutLength < HobSize;
  if (Cut && ((CutLength + 7u) & ~7u) < sizeof(IPMI_HOB_DATA)) {
    // A record cut short is not used at all.
    FUZZ_CHECK(EFI_ERROR(Status) && Built.Protocol() == nullptr);
    return 0;
  }
  IPMI_HOB_DATA Expected = Record;
  Expected.MultiInterfaceNumber = Claimed;
  if (Cut && CutLength < sizeof(Expected)) {
    std::memset(reinterpret_cast<uint8_t *>(&Expected) + CutLength, 0, sizeof(Expected) - CutLength);
  }
  host::fuzz::CheckPublished(Built, Entries, Expected);
  return 0;
}

// A whole boot with the "IpmiMultiInterface" variable as the fuzz input: any length,
// any claimed count, any recorded indices and entries. Byte 0 of the input is the
// hand-over record's MultiInterfaceNumber (its four real entries stay), the rest is
// the variable. Only the SmmInterface byte and the status bytes of whole entries may
// change, and a published protocol is bound to one of the variable's entries.
#include <cstddef>
#include <cstring>
#include <vector>

#include "Support/BringUpFuzz.h"
#include "Support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  host::fuzz::ByteSource Input(Data, Size);
  host::PlatformDescription D = host::fuzz::BringUpDescription();
  D.HandOver.MultiInterfaceNumber = Input.Next(4);
  const std::vector<uint8_t> Before = Input.Take(Input.Remaining());
  D.Variable.Raw = Before;

  host::fuzz::ResetModuleVariables();
  host::BuiltPlatform Built(D);
  host::fuzz::MakeFast(Built, Size);
  Built.Boot();
  const std::vector<uint8_t> After = Built.VariableBytes();

  const size_t HeaderSize = sizeof(IPMI_MULTI_INTERFACE_HEADER);
  std::vector<IPMI_INTERFACE_ENTRY> Entries;
  if (Before.size() < HeaderSize) {
    // Too short for its head: corrupt, left alone, nothing published.
    FUZZ_CHECK(After == Before);
    FUZZ_CHECK(Built.Protocol() == nullptr);
    return 0;
  }
  FUZZ_CHECK(After.size() == Before.size());
  const size_t Held = (Before.size() - HeaderSize) / sizeof(IPMI_INTERFACE_ENTRY);
  for (size_t Index = 0; Index < Before.size(); Index++) {
    if (Before[Index] == After[Index]) {
      continue;
    }
    const bool IsSmmInterface = Index == offsetof(IPMI_MULTI_INTERFACE_HEADER, SmmInterface);
    const size_t InList = Index - HeaderSize;
    const bool IsStatus = Index >= HeaderSize && InList / sizeof(IPMI_INTERFACE_ENTRY) < Held &&
                          InList % sizeof(IPMI_INTERFACE_ENTRY) == offsetof(IPMI_INTERFACE_ENTRY, InterfaceStatus);
    FUZZ_CHECK(IsSmmInterface || IsStatus);
    if (IsStatus) {
      FUZZ_CHECK(After[Index] <= IPMI_INTERFACE_STATUS_FAILED);
    }
  }
  const uint8_t Chosen = After[offsetof(IPMI_MULTI_INTERFACE_HEADER, SmmInterface)];
  FUZZ_CHECK(Chosen == IPMI_INDEX_NONE || Chosen < Held || Chosen == Before[offsetof(IPMI_MULTI_INTERFACE_HEADER, SmmInterface)]);

  Entries.resize(Held);
  if (Held != 0) {
    std::memcpy(Entries.data(), Before.data() + HeaderSize, Held * sizeof(IPMI_INTERFACE_ENTRY));
  }
  host::fuzz::CheckPublished(Built, Entries, *Built.HobData());
  return 0;
}

// Helpers for the end-to-end boot tests: what a platform engineer reads after a boot.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Library/PostErrorRecord/PostErrorRecord.h"
#include "Simulator/Calendar.h"
#include "Simulator/PlatformDescription.h"

namespace host {

// The bring-up's own debug lines (transport dumps and Start/End lines left out).
inline std::vector<std::string> BringUpLines(const BuiltPlatform &P) {
  static const char *const kTags[] = {"[IpmiInterfaceCommon]", "[IpmiInterfaceSmm]", "[IpmiInterfacePei]",
                                      "[IpmiMultiInterfaceLib]", "[IpmiSyncSelTimeLib]"};
  std::vector<std::string> Lines;
  for (const std::string &Line : P.DebugLines()) {
    for (const char *Tag : kTags) {
      if (Line.rfind(Tag, 0) == 0) {
        Lines.push_back(Line);
        break;
      }
    }
  }
  return Lines;
}

// Every expected line appears, in this order (other lines may come between).
inline ::testing::AssertionResult LinesInOrder(const std::vector<std::string> &Lines,
                                               const std::vector<std::string> &Expected) {
  size_t At = 0;
  for (const std::string &Want : Expected) {
    while (At < Lines.size() && Lines[At] != Want) {
      At++;
    }
    if (At == Lines.size()) {
      ::testing::AssertionResult Failure = ::testing::AssertionFailure();
      Failure << "missing or out of order: \"" << Want << "\"\nlines:\n";
      for (const std::string &Line : Lines) {
        Failure << "  " << Line << "\n";
      }
      return Failure;
    }
    At++;
  }
  return ::testing::AssertionSuccess();
}

inline size_t CountLines(const std::vector<std::string> &Lines, const std::string &Prefix) {
  size_t Count = 0;
  for (const std::string &Line : Lines) {
    Count += Line.rfind(Prefix, 0) == 0 ? 1 : 0;
  }
  return Count;
}

// Slot 2 or 11 as text.
inline std::string SlotName(IPMI_INTERFACE_PROTOCOL *This, IPMI_GET_INTERFACE_NAME Slot) {
  CHAR16 Name[8] = {};
  if (EFI_ERROR(Slot(This, 8, Name))) {
    return "<error>";
  }
  std::string Text;
  for (CHAR16 *C = Name; *C != 0; C++) {
    Text.push_back((char)*C);
  }
  return Text;
}

inline uint64_t PostErrorMap(BuiltPlatform &P) {
  return P.Platform.Pcds.Get(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_MAP_TOKEN);
}
inline bool PostErrorUpdated(BuiltPlatform &P) {
  return P.Platform.Pcds.Get(gPostErrorTokenSpaceGuid, PCD_ERROR_RECORD_UPDATED_TOKEN) != 0;
}
constexpr uint64_t kBmcNoResponseBit = 0x8;

// The variable as the description stores it, with this boot's changes applied.
inline std::vector<uint8_t> VariableAfter(const PlatformDescription &D, uint8_t SmmInterface,
                                          const std::vector<std::pair<size_t, uint8_t>> &Statuses) {
  std::vector<uint8_t> Bytes = VariableImage(D);
  Bytes[offsetof(IPMI_MULTI_INTERFACE_HEADER, SmmInterface)] = SmmInterface;
  for (auto [Index, Status] : Statuses) {
    Bytes[sizeof(IPMI_MULTI_INTERFACE_HEADER) + Index * sizeof(IPMI_INTERFACE_ENTRY) +
          offsetof(IPMI_INTERFACE_ENTRY, InterfaceStatus)] = Status;
  }
  return Bytes;
}

}  // namespace host

#include "Library/MemoryAllocationLib.h"
#include "IpmiInterfaceCommon.h"

namespace host {

// A platform with the library constructors run (no entry), for tests that call the
// bring-up functions themselves, and a record set up as the entry sets it.
struct LoadedPlatform {
  explicit LoadedPlatform(const PlatformDescription &D) : P(D) { P.Loader.RunConstructors(); }
  IPMI_INTERFACE_PRIVATE *NewRecord() {
    auto *Private = static_cast<IPMI_INTERFACE_PRIVATE *>(AllocateZeroPool(sizeof(IPMI_INTERFACE_PRIVATE)));
    Private->RetryCount = IPMI_DEFAULT_RETRY_COUNT;
    Private->Timeout = IPMI_DEFAULT_TIMEOUT_NS;
    Private->CheckSmbusReady = IpmiCheckSmbusReadyDefault;
    return Private;
  }
  BuiltPlatform P;
};

// The (type, base) of every entry InitIpmiInterface bound, in order, from its lines.
inline std::vector<std::string> TriedInterfaces(const BuiltPlatform &P) {
  std::vector<std::string> Tried;
  const std::string Prefix = "[IpmiInterfaceCommon] IpmiInitDetectInterfaceAddress ";
  for (const std::string &Line : P.DebugLines()) {
    if (Line.rfind(Prefix, 0) == 0) {
      Tried.push_back(Line.substr(Prefix.size()));
    }
  }
  return Tried;
}

}  // namespace host

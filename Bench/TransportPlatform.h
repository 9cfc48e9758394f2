// The platform the transport figures are measured on, shared by the throughput
// benchmark and the instruction count: one booted platform with a model of every
// interface at zero device latency (the driver image is loaded once per process), the
// boot bringing KCS up in the published protocol, and records copied from the booted
// one and bound to the other transports, as the driver's own bring-up binds them.
#pragma once

#include <cstdlib>
#include <memory>

#include "IpmiInterfaceCommon.h"
#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Simulator/PlatformDescription.h"

namespace host {

inline constexpr uint16_t kKcsBase = 0xCA2;
inline constexpr uint16_t kBtBase = 0xE4;
inline constexpr uint16_t kSmicBase = 0xCA9;
inline constexpr uint8_t kControllerAddress = 0x2C;
// The answer as slot 0 returns it: the completion code and 15 bytes of data.
inline constexpr UINT8 kDeviceIdAnswerBytes = 16;

inline BuiltPlatform &Booted() {
  static std::unique_ptr<BuiltPlatform> P = [] {
    PlatformDescription D;
    D.Interfaces = {KcsAt(kKcsBase), BtAt(kBtBase), SmicAt(kSmicBase), SsifAt(0x12)};
    D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, kKcsBase, 1)};
    D.Bmcs[0].Controllers = {IpmbController{kControllerAddress, SimulatedBmc::DefaultDeviceId()}};
    D.FixedAtBuild.HeciRouteSupport = TRUE;
    D.HandOver.Data.HeciRoute = 1;
    D.Heci = ProtocolArrival::AtLoad;
    D.DebugMessagePreset = 2;  // errors only, as a production build runs
    for (InterfaceModelDescription &I : D.Interfaces) {
      AnswerAtOnce(I);
    }
    auto Platform = std::make_unique<BuiltPlatform>(D);
    if (Platform->Boot() != EFI_SUCCESS || Platform->Protocol() == nullptr) {
      std::abort();
    }
    // The error lines some requests print (the HECI route's) are read by nobody here.
    Platform->Platform.StatusCodes.KeepReports = false;
    return Platform;
  }();
  return *P;
}

// A record like the booted one, bound to another transport at Base.
inline IPMI_INTERFACE_PROTOCOL *BoundTo(void (*Bind)(IPMI_INTERFACE_PRIVATE *), uint16_t Base, uint16_t Offset) {
  BuiltPlatform &P = Booted();
  auto *Private = static_cast<IPMI_INTERFACE_PRIVATE *>(AllocateZeroPool(sizeof(IPMI_INTERFACE_PRIVATE)));
  CopyMem(Private, P.Record(), sizeof(*Private));
  Private->BaseAddress = Base;
  Private->AddressOffset = Offset;
  Private->SmbusProtocol = P.Smbus.Protocol();
  Bind(Private);
  return &Private->Protocol;
}

// Get Device ID through a slot: no request data, 15 bytes of answer.
inline bool SendGetDeviceId(IPMI_INTERFACE_PROTOCOL *This, IPMI_EXECUTE_IPMI_CMD Slot) {
  UINT8 Reply[32];
  UINT8 Size = sizeof(Reply);
  const EFI_STATUS Status = Slot(This, 0x0118, nullptr, 0, Reply, &Size, nullptr);
  return Status == EFI_SUCCESS && Size == kDeviceIdAnswerBytes;
}

// A bridged Get Device ID to the controller behind the BMC.
inline bool SendBridgedGetDeviceId(IPMI_INTERFACE_PROTOCOL *This) {
  UINT8 Reply[64];
  UINT8 Size = sizeof(Reply);
  return This->SendBridgedIpmiCmd(This, 0, kControllerAddress, 0x0118, nullptr, 0, Reply, &Size) == EFI_SUCCESS;
}

}  // namespace host

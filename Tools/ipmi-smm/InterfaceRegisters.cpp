/*
 * Builds the table that maps I/O ports to model and register names, and looks ports up in it. The
 * rows follow the description's interfaces, with the RTC's two ports at the end. SSIF interfaces
 * add no rows, since they are reached through SMBus transactions, whose operations get their names
 * from SmbusOperationName.
 */
#include "InterfaceRegisters.h"

#include <cstdio>

namespace host::tool {

std::vector<InterfaceRegister> InterfaceRegisters(const PlatformDescription &D) {
  std::vector<InterfaceRegister> Registers;
  size_t Counts[4] = {};
  for (const InterfaceModelDescription &I : D.Interfaces) {
    // Counted per kind: in the order KCS, BT, KCS the second KCS gets index 1, not 2.
    size_t Index = Counts[(int)I.Kind]++;
    char Name[24];
    // Add refers to Name rather than copying it, so each case must format Name before its first
    // Add.
    auto Add = [&](uint16_t Offset, const char *Register) {
      Registers.push_back({(uint16_t)(I.Base + Offset), Name, Register, I.Kind, Index});
    };
    switch (I.Kind) {
      case InterfaceKind::Kcs:
        std::snprintf(Name, sizeof(Name), "kcs_%x", I.Base);
        Add(0, "data");
        Add(I.StatusOffset, "status_command");
        break;
      case InterfaceKind::Bt:
        std::snprintf(Name, sizeof(Name), "bt_%x", I.Base);
        Add(bt::ControlOffset, "ctrl");
        Add(bt::BufferOffset, "buffer");
        Add(bt::InterruptMaskOffset, "intmask");
        break;
      case InterfaceKind::Smic:
        std::snprintf(Name, sizeof(Name), "smic_%x", I.Base);
        Add(smic::DataOffset, "data");
        Add(smic::ControlStatusOffset, "control_status");
        Add(smic::FlagsOffset, "flags");
        break;
      case InterfaceKind::Ssif:
        break;
    }
  }
  // The flag at the end marks the RTC rows. Their kind and index are mere fillers, equal to those
  // of the first KCS model, so test IsRtc before using them.
  Registers.push_back({RtcModel::IndexPort, "rtc", "index", InterfaceKind::Kcs, 0, true});
  Registers.push_back({RtcModel::IndexPort + 1, "rtc", "data", InterfaceKind::Kcs, 0, true});
  return Registers;
}

// The first row with the port wins. The result points into Registers and is valid only while that
// vector lives unchanged.
const InterfaceRegister *FindRegister(const std::vector<InterfaceRegister> &Registers, uint16_t Port) {
  for (const InterfaceRegister &R : Registers) {
    if (R.Port == Port) return &R;
  }
  return nullptr;
}

const char *SmbusOperationName(unsigned Operation) {
  // The position is the operation's number, so the order must not change. Numbers from 12 up give
  // "unknown".
  static const char *const kNames[] = {"quick read", "quick write", "receive byte", "send byte",
                                       "read byte",  "write byte",  "read word",    "write word",
                                       "read block", "write block", "process call", "block process call"};
  return Operation < sizeof(kNames) / sizeof(kNames[0]) ? kNames[Operation] : "unknown";
}

}  // namespace host::tool

// The I/O registers of a platform's interface models and of the RTC by port, with the
// names the trace and the waveform give them ("kcs_ca2" "status_command").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Simulator/PlatformDescription.h"

namespace host::tool {

struct InterfaceRegister {
  uint16_t Port;
  std::string Model;     // kcs_ca2, bt_e4, smic_ca9, rtc
  std::string Register;  // data, status_command, ctrl, buffer, ...
  InterfaceKind Kind;
  size_t ModelIndex;     // among the built models of its kind
  bool IsRtc = false;
};

std::vector<InterfaceRegister> InterfaceRegisters(const PlatformDescription &Description);
const InterfaceRegister *FindRegister(const std::vector<InterfaceRegister> &Registers, uint16_t Port);
const char *SmbusOperationName(unsigned Operation);

}  // namespace host::tool

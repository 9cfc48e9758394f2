// --vcd FILE: the interface registers and the SMBus transactions over virtual time as a
// Value Change Dump (IEEE 1364), 1 ns per tick, for a waveform viewer such as GTKWave.
//   per I/O register: <register>_rd and <register>_wr, the last value read and written
//   KCS: status as the BMC side holds it, with obf, ibf, sms_atn, cd and state apart
//   BT: ctrl as the BMC side holds it, with b_busy, h_busy, b2h_atn, h2b_atn, sms_atn
//   SMIC: flags as the BMC side holds it, with busy, tx_ready, rx_ready, sms_atn
//   PCI: accesses (counts every configuration access), bus, device, function, offset,
//   width (bytes), write and value of the last one
//   SMBus: active (1 while a transaction runs), address, command, operation,
//   written/read byte counts and error
// The models' registers are sampled after every port access of the driver, so a change
// on the BMC side shows at the first access that could see it. On the hardware (--hw)
// there are no models: the registers' _rd and _wr and the SMBus signals.
#pragma once

#include <memory>
#include <string>

#include "Simulator/PlatformDescription.h"

namespace host {
class HardwareBackend;
}

namespace host::tool {

class VcdWriter {
 public:
  VcdWriter(BuiltPlatform &Platform, const PlatformDescription &Description);
  ~VcdWriter();
  // With Hardware, the machine's own port accesses and SMBus transactions on its
  // counter's time; the registers keep the names of the platform's interfaces.
  bool Open(const std::string &Path, std::string *Error, HardwareBackend *Hardware = nullptr);
  void Finish();

 private:
  struct Dump;
  std::shared_ptr<Dump> Dump_;
};

}  // namespace host::tool

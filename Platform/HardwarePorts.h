// The port I/O face on a Linux machine: the processor's in/out instructions, after
// the process has been given every port with iopl(3) (root or CAP_SYS_RAWIO).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/HardwareAccessTime.h"
#include "Platform/PortIo.h"

namespace host {

class HardwarePortIo : public PortIo {
 public:
  // Raises the I/O privilege level so that every port is reachable. False, with
  // Error saying why, when the process lacks the privilege.
  static bool Acquire(std::string &Error);

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override;
  uint64_t AccessCount() const { return AccessCount_; }
  // Sees every access once it is done (a capture records them); TimeNs is left 0, for
  // the observer to stamp on its own time base.
  std::function<void(const PortAccess &)> Observer;
  HardwareAccessTime Time;  // inside the accesses

 private:
  uint64_t AccessCount_ = 0;
};

}  // namespace host

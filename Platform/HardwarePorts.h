// The port I/O face on a Linux machine: the processor's in/out instructions, after
// the process has been given every port with iopl(3) (root or CAP_SYS_RAWIO).
#pragma once

#include <sys/io.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/HardwareAccessTime.h"
#include "Platform/PortIo.h"

namespace host {

class HardwarePortIo final : public PortIo {
 public:
  // Raises the I/O privilege level so that every port is reachable. False, with
  // Error saying why, when the process lacks the privilege.
  static bool Acquire(std::string &Error);

  uint32_t Read(uint16_t Port, uint8_t Width) override;
  void Write(uint16_t Port, uint8_t Width, uint32_t Value) override;
  // A one-byte access, every register access the drivers make: defined here so that
  // the library's IoRead8 and IoWrite8 reach the instruction without a virtual call.
  uint8_t Read8(uint16_t Port) {
    uint8_t Value;
    {
      // The recording below is not the port's time.
      TimedHardwareAccess Timed(Time);
      Value = inb(Port);
    }
    if (Observer) {
      Observer({0, Port, 1, false, Value});
    }
    return Value;
  }
  void Write8(uint16_t Port, uint8_t Value) {
    {
      TimedHardwareAccess Timed(Time);
      outb(Value, Port);
    }
    if (Observer) {
      Observer({0, Port, 1, true, Value});
    }
  }
  uint64_t AccessCount() const { return Time.Accesses; }
  // Sees every access once it is done (a capture records them); TimeNs is left 0, for
  // the observer to stamp on its own time base.
  std::function<void(const PortAccess &)> Observer;
  HardwareAccessTime Time;  // inside the accesses
};

}  // namespace host

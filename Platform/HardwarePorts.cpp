/*
 * Carries out port accesses with the processor's in and out instructions, which fault unless
 * Acquire has raised the privilege level first. One-byte accesses go to the header's inline
 * methods, while two and four bytes are handled here.
 */
#include "Platform/HardwarePorts.h"

#include <cerrno>
#include <cstring>

namespace host {

bool HardwarePortIo::Acquire(std::string &Error) {
  if (iopl(3) != 0) {
    // Saved at once, since building the message may change errno.
    const int Code = errno;
    Error = Code == EPERM ? std::string("port I/O needs root or CAP_SYS_RAWIO (iopl: ") + std::strerror(Code) + ")"
                          : std::string("port I/O is not available on this machine (iopl: ") + std::strerror(Code) +
                                ")";
    return false;
  }
  return true;
}

uint32_t HardwarePortIo::Read(uint16_t Port, uint8_t Width) {
  if (Width == 1) {
    // Read8 times and reports the access itself, so going on would count it twice.
    return Read8(Port);
  }
  uint32_t Value;
  {
    TimedHardwareAccess Timed(Time);
    switch (Width) {
      case 2:
        Value = inw(Port);
        break;
      case 4:
        Value = inl(Port);
        break;
      default:
        Value = 0xFFFFFFFFu;  // no such cycle on the bus
        break;
    }
  }
  if (Observer) {
    Observer({0, Port, Width, false, Value});
  }
  return Value;
}

void HardwarePortIo::Write(uint16_t Port, uint8_t Width, uint32_t Value) {
  if (Width == 1) {
    Write8(Port, static_cast<uint8_t>(Value));
    return;
  }
  {
    TimedHardwareAccess Timed(Time);
    switch (Width) {
      case 2:
        // outw and outl take the value first and the port second.
        outw(static_cast<uint16_t>(Value), Port);
        break;
      case 4:
        outl(Value, Port);
        break;
      default:
        break;
    }
  }
  if (Observer) {
    Observer({0, Port, Width, true, Value});
  }
}

}  // namespace host

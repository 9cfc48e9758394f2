#include "Platform/HardwarePorts.h"

#include <sys/io.h>

#include <cerrno>
#include <cstring>

namespace host {

bool HardwarePortIo::Acquire(std::string &Error) {
  if (iopl(3) != 0) {
    const int Code = errno;
    Error = Code == EPERM ? std::string("port I/O needs root or CAP_SYS_RAWIO (iopl: ") + std::strerror(Code) + ")"
                          : std::string("port I/O is not available on this machine (iopl: ") + std::strerror(Code) +
                                ")";
    return false;
  }
  return true;
}

namespace {

uint32_t ReadPort(uint16_t Port, uint8_t Width) {
  switch (Width) {
    case 1:
      return inb(Port);
    case 2:
      return inw(Port);
    case 4:
      return inl(Port);
    default:
      return 0xFFFFFFFFu;  // no such cycle on the bus
  }
}

}  // namespace

uint32_t HardwarePortIo::Read(uint16_t Port, uint8_t Width) {
  AccessCount_++;
  uint32_t Value;
  {
    // The recording below is not the port's time.
    TimedHardwareAccess Timed(Time);
    Value = ReadPort(Port, Width);
  }
  if (Observer) {
    Observer({0, Port, Width, false, Value});
  }
  return Value;
}

void HardwarePortIo::Write(uint16_t Port, uint8_t Width, uint32_t Value) {
  AccessCount_++;
  {
    TimedHardwareAccess Timed(Time);
    switch (Width) {
      case 1:
        outb(static_cast<uint8_t>(Value), Port);
        break;
      case 2:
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

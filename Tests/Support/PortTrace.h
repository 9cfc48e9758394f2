// Records the port accesses of a port range, so a test can compare the register
// trace a model saw with the expected one, written like a datasheet's flow:
//
//   host::PortTrace Trace(Platform().Ports, 0xCA2, 2);
//   ... driver call ...
//   EXPECT_EQ(Trace.Ops(), (std::vector<host::PortOp>{
//       host::In8(0xCA3, 0x00), host::Out8(0xCA3, 0x61), host::Out8(0xCA2, 0x18)}));
//
// The trace may be destroyed before the bus: the bus keeps only a handle to its log.
#pragma once

#include <cstdint>
#include <iomanip>
#include <memory>
#include <ostream>
#include <vector>

#include "Platform/PortIo.h"

namespace host {

struct PortOp {
  uint16_t Port;
  uint8_t Width;  // bytes: 1, 2 or 4
  bool IsWrite;
  uint32_t Value;
  bool operator==(const PortOp &) const = default;
};

inline PortOp In8(uint16_t Port, uint8_t Value) { return {Port, 1, false, Value}; }
inline PortOp Out8(uint16_t Port, uint8_t Value) { return {Port, 1, true, Value}; }
inline PortOp In16(uint16_t Port, uint16_t Value) { return {Port, 2, false, Value}; }
inline PortOp Out16(uint16_t Port, uint16_t Value) { return {Port, 2, true, Value}; }
inline PortOp In32(uint16_t Port, uint32_t Value) { return {Port, 4, false, Value}; }
inline PortOp Out32(uint16_t Port, uint32_t Value) { return {Port, 4, true, Value}; }

// gtest prints a mismatching trace with this: "Out8(0x0ca3, 0x61)".
inline std::ostream &operator<<(std::ostream &Stream, const PortOp &Op) {
  const std::ios::fmtflags Flags = Stream.flags();
  Stream << (Op.IsWrite ? "Out" : "In") << (8 * unsigned{Op.Width}) << "(0x" << std::hex << std::setw(4)
         << std::setfill('0') << Op.Port << ", 0x" << std::setw(2 * Op.Width) << Op.Value << ")";
  Stream.flags(Flags);
  return Stream;
}

class PortTrace {
 public:
  // Records accesses to [First, First + Count).
  PortTrace(SimPortBus &Bus, uint16_t First, uint16_t Count) : Log_(std::make_shared<Log>()) {
    Log_->First = First;
    Log_->Count = Count;
    std::weak_ptr<Log> Weak = Log_;
    Bus.AddObserver([Weak](const PortAccess &Access) {
      std::shared_ptr<Log> L = Weak.lock();
      if (L && L->Recording && Access.Port >= L->First && uint32_t{Access.Port} < uint32_t{L->First} + L->Count) {
        L->Ops.push_back({Access.Port, Access.Width, Access.IsWrite, Access.Value});
      }
    });
  }

  const std::vector<PortOp> &Ops() const { return Log_->Ops; }
  void Clear() { Log_->Ops.clear(); }
  // Pauses or resumes recording (for set-up traffic a test does not compare).
  void SetRecording(bool Recording) { Log_->Recording = Recording; }

 private:
  struct Log {
    uint16_t First = 0;
    uint16_t Count = 0;
    bool Recording = true;
    std::vector<PortOp> Ops;
  };
  std::shared_ptr<Log> Log_;
};

}  // namespace host

// The hostile-BMC harness of the SSIF targets, in two forms:
//  - Target: a hostile SMBus target behind the platform's faithful SMBus host
//    controller (NACKs, damaged PECs, block counts up to and past the block limit);
//  - Controller: a hostile SMBus host-controller protocol in the record, which may
//    claim any length and return any status for any transaction (multi-part
//    reassembly with counts no controller should report).
// Afterwards the faithful SSIF model answers a Get Device ID through the faithful
// controller.
//
// Input layout:
//   byte 0  request data size          byte 1  the caller's capacity
//   byte 2  bits 3..0: time budget (n + 1) ms; bits 5..4: retry count
//   byte 3  NetFn/LUN                  byte 4  command
//   then, for each transaction in order:
//     Target:     control (bit 0 NACK, bit 1 damaged PEC, bit 2 a count byte follows
//                 that differs from the data), [count], length, length data bytes (reads)
//     Controller: status index, claimed length, then (reads) the bytes written into
//                 the caller's block, no more than it has room for
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::fuzz {

enum class SsifHostility { Target, Controller };

int RunSsif(SsifHostility Hostility, const uint8_t *Data, size_t Size);

inline constexpr uint64_t SsifBudgetNs(uint8_t BudgetByte) { return (uint64_t)((BudgetByte & 0x0F) + 1) * 1000000; }

}  // namespace host::fuzz

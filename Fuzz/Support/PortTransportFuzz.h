// The hostile-BMC harness of the transports on I/O ports (KCS, BT, SMIC): the fuzz
// input is what the interface's registers read, one byte per read, for one request
// of fuzzed size; afterwards the faithful model takes the device's place and a Get
// Device ID must work.
//
// Input layout:
//   byte 0  request data size          byte 1  the caller's capacity
//   byte 2  bits 3..0: time budget (n + 1) * 50 us; bits 5..4: retry count;
//           bits 7..6: extra time per register access 0, 100 ns, 1 us, 10 us
//   byte 3  NetFn/LUN                  byte 4  command
//   then    the register reads, in the order the transport makes them
// The budget is short because a dead register is polled until it runs out, at one
// bus cycle per poll; 5 s would take five million polls per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "IpmiInterface.h"
#include "Platform/HostPlatform.h"
#include "Simulator/Bmc.h"

namespace host::fuzz {

struct PortTransportTarget {
  void (*Bind)(IPMI_INTERFACE_PRIVATE *Private);
  uint16_t RegisterCount;
  uint16_t AddressOffset;  // the record's AddressOffset (KCS status register)
  uint16_t DataOffset;     // the register whose reads carry the response bytes
  std::initializer_list<EFI_STATUS> Statuses;  // what the transport may return here
  bool Retries;            // up to 1 + RetryCount attempts (else one)
  bool UsesErrorStatus;    // 0, or 8000h OR a code read at DataOffset; else left alone
  bool SequenceMayChange;  // the BT sequence number
  // The faithful model on the bus at Base, for the request after the hostile one.
  std::function<std::unique_ptr<PortDevice>(HostPlatform &Platform, BmcBackend &Bmc, uint16_t Base)> AttachModel;
};

// Uncharged register accesses (waits that succeed at once, data moves) that one
// attempt may make beyond its budget: more than the longest message needs.
inline constexpr uint64_t kUnchargedAccessesPerAttempt = 8192;

int RunPortTransport(const PortTransportTarget &Target, const uint8_t *Data, size_t Size);

// The header bytes of the layout above for a seed: the longest budget, the given retries.
inline constexpr uint8_t kSeedBudgetByte = 0x3F;
inline constexpr uint64_t BudgetNs(uint8_t BudgetByte) { return (uint64_t)((BudgetByte & 0x0F) + 1) * 50000; }

}  // namespace host::fuzz

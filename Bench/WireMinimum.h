// The least wire traffic the IPMI system-interface definitions need for one message,
// counted with a BMC that is never busy (every wait is satisfied by its first read).
// Request and response lengths count the whole message: NetFn/LUN and command (and,
// in a response, the completion code) with the data. docs/benchmarks.md shows the
// counting.
#pragma once

#include <cstdint>

namespace host::wire {

// KCS: the write phase is a status read, WRITE_START, a status read, each byte but
// the last with a status read after it, WRITE_END, a status read and the last byte;
// the read phase is, per byte, a status read (IBF clear, READ state, OBF set), the
// data read and a READ control byte, then a status read (IDLE) and the dummy read.
constexpr uint64_t KcsPortAccesses(uint64_t RequestBytes, uint64_t ResponseBytes) {
  return (1 + 1 + 1 + 2 * (RequestBytes - 1) + 1 + 1 + 1) + (3 * ResponseBytes + 2);
}

// BT: a BT_CTRL read (not busy), CLR_WR_PTR, the length byte, NetFn/LUN, sequence,
// command and data into the buffer, H2B_ATN; then a BT_CTRL read (B2H_ATN), one
// BT_CTRL write that sets H_BUSY, clears B2H_ATN and the read pointer together, the
// length byte, NetFn/LUN, sequence, command, completion code and data out of the
// buffer, and the write that clears H_BUSY.
constexpr uint64_t BtPortAccesses(uint64_t RequestDataBytes, uint64_t ResponseDataBytes) {
  return (1 + 1 + (4 + RequestDataBytes) + 1) + (1 + 1 + (5 + ResponseDataBytes) + 1);
}

// SMIC: one transaction per byte each way (WR_START, WR_NEXT..., WR_END; RD_START,
// RD_NEXT...) and the closing RD_END. A transaction is the control code, the data
// byte (writes only), BUSY set, a flags read showing BUSY clear (which also shows the
// next transaction's TX/RX_DATA_RDY), the status read and the data read (reads only);
// one flags read comes before the first.
constexpr uint64_t SmicPortAccesses(uint64_t RequestBytes, uint64_t ResponseBytes) {
  return 1 + 5 * RequestBytes + 5 * ResponseBytes + 4;
}

// SSIF: a single-part write up to 32 bytes, else a start part with 32 bytes, middle
// parts and an end part of up to 32 each; a single read block up to 32 bytes, else a
// start block with 30 message bytes after its two marker bytes, and middle and end
// blocks with 31 after their block numbers.
constexpr uint64_t SsifTransactions(uint64_t RequestBytes, uint64_t ResponseBytes) {
  const uint64_t Writes = RequestBytes <= 32 ? 1 : (RequestBytes + 31) / 32;
  const uint64_t Reads = ResponseBytes <= 32 ? 1 : 1 + (ResponseBytes - 30 + 30) / 31;
  return Writes + Reads;
}

// A bridged request through KCS: Send Message carrying the IPMB request (channel
// byte, then rsSA, NetFn/rsLUN, checksum, rqSA, rqSeq/rqLUN, command, data,
// checksum) and Get Message returning the IPMB response (channel byte, then
// NetFn/rqLUN, checksum, rsSA, rqSeq/rsLUN, command, completion code, data,
// checksum; rqSA is left off). Asking for the message without waiting for SMS_ATN
// is allowed.
constexpr uint64_t KcsBridgedPortAccesses(uint64_t RequestDataBytes, uint64_t ResponseDataBytes) {
  return KcsPortAccesses(2 + 1 + 7 + RequestDataBytes, 3) + KcsPortAccesses(2, 3 + 1 + 7 + ResponseDataBytes);
}

static_assert(KcsPortAccesses(2, 18) == 64);
static_assert(SsifTransactions(2, 18) == 2);
static_assert(SsifTransactions(40, 33) == 4);

}  // namespace host::wire

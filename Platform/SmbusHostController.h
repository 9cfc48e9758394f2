// The SMBus host controller behind EFI_SMBUS_HC_PROTOCOL: it moves bytes to SMBus
// target models by 7-bit address on the virtual clock, computes and checks the
// packet error code (CRC-8, polynomial x^8 + x^2 + x + 1, over every byte on the
// wire including the address bytes) and can be told to fail transactions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Platform/FaultSchedule.h"
#include "Platform/SmbusHcProtocolProvider.h"
#include "Platform/VirtualClock.h"
#include "Protocol/SmbusHc.h"

namespace host {

// The SMBus packet error code of Bytes, continuing from Crc.
uint8_t SmbusPec(const uint8_t *Bytes, size_t Count, uint8_t Crc = 0);

// One transaction as a target sees it once it has acknowledged its address.
struct SmbusRequest {
  EFI_SMBUS_OPERATION Operation = EfiSmbusQuickWrite;
  uint8_t Command = 0;
  std::vector<uint8_t> Data;  // bytes written after the command (a block without its count)
  bool Pec = false;           // a PEC byte follows the transaction
};

// What the target does with it.
struct SmbusResponse {
  bool Acknowledge = true;           // false: the target NACKs (absent, busy, rejects the write)
  std::vector<uint8_t> Data;         // bytes read back (a block without its count)
  std::optional<uint8_t> ByteCount;  // a block read's count byte when it differs from Data.size()
  bool CorruptPec = false;           // the target sends a PEC byte that does not match
};

class SmbusTarget {
 public:
  virtual ~SmbusTarget() = default;
  virtual SmbusResponse Transact(const SmbusRequest &Request) = 0;
};

enum class SmbusFault {
  Nack,      // no target acknowledges the address: EFI_DEVICE_ERROR
  CrcError,  // the PEC byte arrives damaged: EFI_CRC_ERROR (reads reach the target first)
  BusError,  // collision or lost arbitration: EFI_DEVICE_ERROR
  Timeout,   // the bus hangs until the controller's time-out: EFI_TIMEOUT
};

// Fails matching transactions: after Skip matching ones, every Period-th one, at most
// Count times in all.
struct SmbusFaultRule {
  SmbusFault Fault = SmbusFault::Nack;
  std::optional<uint8_t> Address;  // 7-bit; any when empty
  std::optional<uint8_t> Command;  // any when empty
  std::optional<EFI_SMBUS_OPERATION> Operation;
  uint64_t Skip = 0;
  uint64_t Period = 1;
  uint64_t Count = UINT64_MAX;
  // When the rule may fire at all (after the boot, inside a window), decided by the
  // platform's fault scheduler; only transactions it admits count for the rule above.
  std::optional<FaultSchedule> When;
  size_t WhenId = 0;
  // Progress, kept by the controller.
  uint64_t Seen = 0;
  uint64_t Fired = 0;
};

// One transaction as the controller carried it out.
struct SmbusTransactionRecord {
  uint64_t TimeNs = 0;
  uint8_t Address = 0;
  EFI_SMBUS_OPERATION Operation = EfiSmbusQuickWrite;
  uint8_t Command = 0;
  bool Pec = false;
  std::vector<uint8_t> Written;
  std::vector<uint8_t> Read;
  EFI_STATUS Status = EFI_SUCCESS;
};

// What both host controllers (this one and the Linux adapter) refuse before any bus
// work: EFI_INVALID_PARAMETER for an unknown operation, a missing length or buffer, or
// a length the operation cannot carry; EFI_UNSUPPORTED for the process calls and for
// a PEC there is no byte for (a quick command) or, unless PecOffered, no support for.
EFI_STATUS CheckSmbusRequest(EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, bool PecOffered, const UINTN *Length,
                             const void *Buffer);
// The log record of a request CheckSmbusRequest let through, before it is carried out:
// no command byte for the quick commands and receive-byte, the bytes a write sends.
SmbusTransactionRecord SmbusRecordOf(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                                     EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, const UINTN *Length,
                                     const void *Buffer);

class SmbusHostController : public SmbusHcProtocolProvider {
 public:
  explicit SmbusHostController(VirtualClock &Clock) : Clock_(Clock) {}

  // Returns false (and attaches nothing) when the address is taken or not 7-bit.
  bool Attach(uint8_t Address, SmbusTarget *Target);
  void Detach(uint8_t Address);

  EFI_STATUS Execute(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                     EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, void *Buffer) override;

  std::vector<SmbusFaultRule> Faults;
  // Registers the rules' schedules (as "smbus.fault[i]") with Scheduler.
  void WireSchedules(FaultScheduler &Scheduler);
  // How long a hung bus holds the controller before it gives up (SMBus clock-low time-out).
  uint64_t TimeoutCostNs = 35000000;

  const std::vector<SmbusTransactionRecord> &Log() const { return Log_; }
  void ClearLog() { Log_.clear(); }
  // Off: transactions are carried out but not logged, for a run where nobody reads
  // the log (the soak's million requests, whose polls are tens of thousands each).
  bool KeepLog = true;
  // Transactions in the log with this command (and status, when given).
  size_t CountOf(uint8_t Command, std::optional<EFI_STATUS> Status = std::nullopt) const;

 private:
  std::optional<SmbusFault> NextFault(uint8_t Address, uint8_t Command, EFI_SMBUS_OPERATION Operation);
  FaultScheduler *Scheduler_ = nullptr;
  uint64_t Transactions_ = 0;
  // Carries out the request Record describes and fills in what was read.
  EFI_STATUS Carry(SmbusTransactionRecord &Record, UINTN *Length, uint8_t *Buffer);

  VirtualClock &Clock_;
  std::map<uint8_t, SmbusTarget *> Targets_;
  std::vector<SmbusTransactionRecord> Log_;
};

}  // namespace host

/*
 * Carries SMBus requests to in-process target models and reports each outcome as a controller
 * would. Execute checks the request, turns it into a record and gives that to Carry, which asks
 * the fault rules first, then charges time to the clock, calls the target and builds the reply. A
 * refused request leaves no trace: it costs no time, advances no fault rule and is not logged.
 * Fill Faults before WireSchedules runs, since only the rules present then get a schedule id.
 */
#include "Platform/SmbusHostController.h"

#include <cstring>
#include <utility>

namespace host {

// Works bit by bit from the top bit down. With Crc 0 the single byte 01h shifts up to 80h in seven
// steps, and the eighth drops that bit and XORs in the polynomial, giving 07h. A Count of 0
// returns Crc unchanged.
uint8_t SmbusPec(const uint8_t *Bytes, size_t Count, uint8_t Crc) {
  for (size_t Index = 0; Index < Count; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 0x80) ? static_cast<uint8_t>((Crc << 1) ^ 0x07) : static_cast<uint8_t>(Crc << 1);
    }
  }
  return Crc;
}

bool SmbusHostController::Attach(uint8_t Address, SmbusTarget *Target) {
  // A taken address is refused, so a target is never silently replaced. The map holds plain
  // pointers without owning them: a target must stay alive until it is detached.
  if ((Address > 0x7F) || (Target == nullptr) || Targets_.count(Address)) {
    return false;
  }
  Targets_[Address] = Target;
  return true;
}

void SmbusHostController::Detach(uint8_t Address) { Targets_.erase(Address); }

// Sees only what the log still holds, so ClearLog and KeepLog affect the result. Operations
// without a command byte are logged with command 0 and are counted under it.
size_t SmbusHostController::CountOf(uint8_t Command, std::optional<EFI_STATUS> Status) const {
  size_t Count = 0;
  for (const auto &Record : Log_) {
    if ((Record.Command == Command) && (!Status || (Record.Status == *Status))) {
      Count++;
    }
  }
  return Count;
}

void SmbusHostController::WireSchedules(FaultScheduler &Scheduler) {
  Scheduler_ = &Scheduler;
  for (size_t Index = 0; Index < Faults.size(); Index++) {
    if (Faults[Index].When) {
      Faults[Index].WhenId = Scheduler.Add("smbus.fault[" + std::to_string(Index) + "]", *Faults[Index].When);
    }
  }
}

// The first rule that is due decides the outcome, and rules behind it do not count that
// transaction. Rules ahead of it that matched without firing have counted it.
std::optional<SmbusFault> SmbusHostController::NextFault(uint8_t Address, uint8_t Command,
                                                         EFI_SMBUS_OPERATION Operation) {
  const FaultAccess Access{std::nullopt, std::nullopt, ++Transactions_};
  for (auto &Rule : Faults) {
    // The scheduler is asked last, so it hears only of transactions that pass the rule's other
    // filters. Without a wired scheduler, When does not restrict the rule.
    if ((Rule.Address && (*Rule.Address != Address)) || (Rule.Command && (*Rule.Command != Command)) ||
        (Rule.Operation && (*Rule.Operation != Operation)) ||
        (Rule.When && Scheduler_ != nullptr && !Scheduler_->Admits(Rule.WhenId, Access))) {
      continue;
    }
    uint64_t Index = Rule.Seen++;
    if ((Index < Rule.Skip) || (Rule.Fired >= Rule.Count)) {
      continue;
    }
    // A Period of 0 acts as 1, which keeps the modulo defined; the subtraction cannot wrap because
    // Index has reached Skip. With Skip 2 and Period 3, the indexes 2, 5 and 8 fire: the third,
    // sixth and ninth matching transactions.
    uint64_t Period = (Rule.Period == 0) ? 1 : Rule.Period;
    if (((Index - Rule.Skip) % Period) == 0) {
      Rule.Fired++;
      if (Rule.When && Scheduler_ != nullptr) {
        Scheduler_->RecordFiring(Rule.WhenId, Access, Rule.Fired);
      }
      return Rule.Fault;
    }
  }
  return std::nullopt;
}

namespace {

bool IsRead(EFI_SMBUS_OPERATION Operation) {
  return (Operation == EfiSmbusQuickRead) || (Operation == EfiSmbusReceiveByte) ||
         (Operation == EfiSmbusReadByte) || (Operation == EfiSmbusReadWord) || (Operation == EfiSmbusReadBlock);
}

bool IsQuick(EFI_SMBUS_OPERATION Operation) {
  return (Operation == EfiSmbusQuickRead) || (Operation == EfiSmbusQuickWrite);
}

// Send-byte counts as having a command because its one byte travels in that position;
// SmbusRecordOf therefore records no written data for it.
bool HasCommand(EFI_SMBUS_OPERATION Operation) {
  return (Operation != EfiSmbusQuickRead) && (Operation != EfiSmbusQuickWrite) && (Operation != EfiSmbusReceiveByte);
}

// Data bytes of the fixed-size operations.
size_t FixedLength(EFI_SMBUS_OPERATION Operation) {
  // Zero means that no length is prescribed. That covers the block and quick operations and also
  // send-byte, whose Length must be present but is not compared.
  switch (Operation) {
    case EfiSmbusReceiveByte:
    case EfiSmbusReadByte:
    case EfiSmbusWriteByte:
      return 1;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

EFI_STATUS CheckSmbusRequest(EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, bool PecOffered, const UINTN *Length,
                             const void *Buffer) {
  if ((static_cast<int>(Operation) < EfiSmbusQuickRead) || (static_cast<int>(Operation) > EfiSmbusBWBRProcessCall)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Operation == EfiSmbusProcessCall) || (Operation == EfiSmbusBWBRProcessCall)) {
    return EFI_UNSUPPORTED;
  }
  const bool Quick = IsQuick(Operation);
  if (PecCheck && (Quick || !PecOffered)) {
    return EFI_UNSUPPORTED;  // no byte to carry it, or a controller without PEC
  }
  // This has to precede the length checks below, which dereference Length. Quick commands may pass
  // null, and none of those checks touches the pointer for them.
  if (!Quick && ((Length == nullptr) || (Buffer == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Operation == EfiSmbusWriteBlock) && ((*Length == 0) || (*Length > EFI_SMBUS_MAX_BLOCK_LENGTH))) {
    return EFI_INVALID_PARAMETER;
  }
  // For a block read Length is the room in the buffer, so no upper limit applies here. Whether the
  // block fits is known only once the target has answered, and Carry decides it.
  if ((Operation == EfiSmbusReadBlock) && (*Length == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((FixedLength(Operation) != 0) && (*Length != FixedLength(Operation))) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

SmbusTransactionRecord SmbusRecordOf(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                                     EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, const UINTN *Length,
                                     const void *Buffer) {
  SmbusTransactionRecord Record;
  Record.Address = static_cast<uint8_t>(SlaveAddress.SmbusDeviceAddress);
  Record.Operation = Operation;
  Record.Command = HasCommand(Operation) ? static_cast<uint8_t>(Command) : 0;
  Record.Pec = PecCheck != FALSE;
  if (!IsRead(Operation) && !IsQuick(Operation)) {
    const size_t Count = (Operation == EfiSmbusSendByte) ? 0 : *Length;
    const auto *Bytes = static_cast<const uint8_t *>(Buffer);
    // The bytes are copied, so the record stays valid when the caller reuses the buffer.
    Record.Written.assign(Bytes, Bytes + Count);
  }
  return Record;
}

EFI_STATUS SmbusHostController::Execute(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                                        EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length,
                                        void *Buffer) {
  const EFI_STATUS Check = CheckSmbusRequest(Operation, PecCheck, true, Length, Buffer);
  if (EFI_ERROR(Check)) {
    return Check;
  }

  Clock_.NoteActivity();
  SmbusTransactionRecord Record = SmbusRecordOf(SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
  // Stamped before Carry advances the clock, so the log shows when a transaction began.
  Record.TimeNs = Clock_.NowNs();
  Record.Status = Carry(Record, Length, static_cast<uint8_t *>(Buffer));
  const EFI_STATUS Status = Record.Status;
  if (KeepLog) {
    Log_.push_back(std::move(Record));
  }
  return Status;
}

EFI_STATUS SmbusHostController::Carry(SmbusTransactionRecord &Record, UINTN *Length, uint8_t *Buffer) {
  const uint8_t Address = Record.Address;
  const uint8_t Command = Record.Command;
  const EFI_SMBUS_OPERATION Operation = Record.Operation;
  const bool Pec = Record.Pec;
  // Ask exactly once per transaction, because the call advances the rules' counters. A time-out
  // then costs TimeoutCostNs in place of the normal transaction time, not on top of it.
  std::optional<SmbusFault> Fault = NextFault(Address, Command, Operation);
  if (Fault == SmbusFault::Timeout) {
    Clock_.Advance(TimeoutCostNs);
    return EFI_TIMEOUT;
  }
  Clock_.Advance(Clock_.SmbusTransactionCostNs);
  if ((Fault == SmbusFault::Nack) || (Fault == SmbusFault::BusError)) {
    return EFI_DEVICE_ERROR;
  }
  auto Found = Targets_.find(Address);
  if (Found == Targets_.end()) {
    return EFI_DEVICE_ERROR;  // unclaimed cycle
  }
  // A write whose PEC arrives damaged is refused by the target before it acts.
  if ((Fault == SmbusFault::CrcError) && !IsRead(Operation)) {
    return EFI_CRC_ERROR;
  }

  SmbusRequest Request;
  Request.Operation = Operation;
  Request.Command = Command;
  Request.Data = Record.Written;
  Request.Pec = Pec;
  SmbusResponse Response = Found->second->Transact(Request);
  if (!Response.Acknowledge) {
    return EFI_DEVICE_ERROR;
  }
  if (!IsRead(Operation)) {
    return EFI_SUCCESS;  // Length keeps the number of bytes written
  }
  // A quick read must leave here: it has no data, and Length and Buffer may be null.
  if (Operation == EfiSmbusQuickRead) {
    return EFI_SUCCESS;
  }

  // The bytes on the wire: a block read starts with its count byte; the target
  // clocks out exactly that many data bytes (the idle bus reads FFh past its data).
  size_t Count = FixedLength(Operation);
  if (Operation == EfiSmbusReadBlock) {
    // A count byte that differs from the data wins. Three data bytes with a ByteCount of 5 become
    // five, the last two FFh; with a ByteCount of 2 the third byte is dropped.
    Count = Response.ByteCount ? *Response.ByteCount : Response.Data.size();
    if (Count > EFI_SMBUS_MAX_BLOCK_LENGTH) {
      return EFI_DEVICE_ERROR;  // beyond the block limit: the controller aborts
    }
  }
  std::vector<uint8_t> Data(Response.Data);
  Data.resize(Count, 0xFF);
  // Recorded before the PEC and size checks, so the log shows the bytes of a read that then fails.
  Record.Read = Data;

  if (Pec) {
    std::vector<uint8_t> Wire;
    // Receive-byte has no command phase, so only the read address goes on the wire. Other reads
    // address the target twice: for address 50h the sequence starts A0h, command, A1h.
    if (Operation == EfiSmbusReceiveByte) {
      Wire.push_back(static_cast<uint8_t>((Address << 1) | 1));
    } else {
      Wire = {static_cast<uint8_t>(Address << 1), Command, static_cast<uint8_t>((Address << 1) | 1)};
    }
    if (Operation == EfiSmbusReadBlock) {
      Wire.push_back(static_cast<uint8_t>(Count));
    }
    Wire.insert(Wire.end(), Data.begin(), Data.end());
    uint8_t Sent = SmbusPec(Wire.data(), Wire.size());
    if (Response.CorruptPec || (Fault == SmbusFault::CrcError)) {
      // XOR with a nonzero value always changes the code, so the comparison below is sure to fail.
      Sent ^= 0x5A;
    }
    if (Sent != SmbusPec(Wire.data(), Wire.size())) {
      return EFI_CRC_ERROR;
    }
  }
  // Only a block read can end here, since fixed-size operations were held to their exact length.
  // The target has already been called by then; Buffer and Length stay as they were.
  if (Count > *Length) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Count != 0) {
    std::memcpy(Buffer, Data.data(), Count);
  }
  *Length = Count;
  return EFI_SUCCESS;
}

}  // namespace host

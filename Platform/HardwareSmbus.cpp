/*
 * Finds and opens Linux I2C adapters and runs PI SMBus operations on them. Execute checks the
 * request, lets ShapeOf pick the kernel's transfer kind, loads outgoing bytes into an
 * i2c_smbus_data and hands over to Carry, which calls the adapter and copies what was read back to
 * the caller. A failed transfer comes back to Carry as a negative errno and leaves it as an
 * EFI_STATUS. The controller only refers to its adapter, so the adapter must outlive it.
 */
#include "Platform/HardwareSmbus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace host {

// ---- The /dev/i2c-N file.

std::unique_ptr<I2cDevFile> I2cDevFile::Open(const std::string &Path, std::string &Error) {
  const int Fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) {
    const int Code = errno;
    Error = "cannot open the SMBus adapter " + Path + ": " + std::strerror(Code);
    return nullptr;
  }
  unsigned long Functions = 0;
  if (::ioctl(Fd, I2C_FUNCS, &Functions) != 0) {
    // errno is saved first because close may overwrite it.
    const int Code = errno;
    ::close(Fd);
    Error = Path + " is not an I2C adapter (I2C_FUNCS: " + std::strerror(Code) + ")";
    return nullptr;
  }
  // The mask holds separate read and write bits, so both must be set; a nonzero test would accept
  // an adapter with only one.
  if ((Functions & I2C_FUNC_SMBUS_BLOCK_DATA) != I2C_FUNC_SMBUS_BLOCK_DATA) {
    ::close(Fd);
    Error = Path + " cannot carry SMBus block reads and writes";
    return nullptr;
  }
  return std::unique_ptr<I2cDevFile>(new I2cDevFile(Fd, Functions));
}

I2cDevFile::~I2cDevFile() { ::close(Fd_); }

int I2cDevFile::Transfer(uint8_t Address, bool Pec, uint8_t ReadWrite, uint8_t Command, uint32_t Size,
                         i2c_smbus_data *Data) {
  // The address and the PEC choice stay with the file until changed.
  if (Address_ != Address) {
    // Address_ starts at -1, which no uint8_t equals, so the first transfer sets it. The kernel
    // refuses an address bound to one of its drivers with EBUSY; Address_ changes only on success,
    // so the next call tries again.
    if (::ioctl(Fd_, I2C_SLAVE, static_cast<unsigned long>(Address)) != 0) {
      return -errno;
    }
    Address_ = Address;
  }
  if (Pec_ != (Pec ? 1 : 0)) {
    if (::ioctl(Fd_, I2C_PEC, Pec ? 1UL : 0UL) != 0) {
      return -errno;
    }
    Pec_ = Pec ? 1 : 0;
  }
  i2c_smbus_ioctl_data Args{};
  Args.read_write = ReadWrite;
  Args.command = Command;
  Args.size = Size;
  Args.data = Data;
  return ::ioctl(Fd_, I2C_SMBUS, &Args) == 0 ? 0 : -errno;
}

std::string FindI2cAdapter(const std::string &NamePrefix, const std::string &SysClass) {
  std::error_code Ignored;
  // An absent or unreadable SysClass gives an empty range through the error code instead of an
  // exception, so the result is "".
  for (const auto &Entry : std::filesystem::directory_iterator(SysClass, Ignored)) {
    std::ifstream NameFile(Entry.path() / "name");
    std::string Name;
    // A prefix is enough because adapter names often go on with an I/O address: "SMBus I801" also
    // finds "SMBus I801 adapter at f000".
    if (std::getline(NameFile, Name) && Name.rfind(NamePrefix, 0) == 0) {
      return "/dev/" + Entry.path().filename().string();
    }
  }
  return {};
}

// ---- The protocol.

EFI_STATUS SmbusStatusFromErrno(int Errno) {
  switch (Errno) {
    case ETIMEDOUT:
      return EFI_TIMEOUT;
    case EBADMSG:
      return EFI_CRC_ERROR;  // the adapter found a bad packet error code
    case EOPNOTSUPP:
      return EFI_UNSUPPORTED;
    default:
      return EFI_DEVICE_ERROR;  // no acknowledge (ENXIO), lost arbitration, protocol error
  }
}

namespace {

// How a PI operation travels as a kernel transfer.
struct TransferShape {
  uint8_t ReadWrite;
  uint32_t Size;
  size_t FixedLength;  // data bytes of a fixed-size operation; 0 for quick and block
};

TransferShape ShapeOf(EFI_SMBUS_OPERATION Operation) {
  switch (Operation) {
    case EfiSmbusQuickRead:
      // A quick transfer has no data; its read/write bit is the whole message.
      return {I2C_SMBUS_READ, I2C_SMBUS_QUICK, 0};
    case EfiSmbusQuickWrite:
      return {I2C_SMBUS_WRITE, I2C_SMBUS_QUICK, 0};
    case EfiSmbusReceiveByte:
      return {I2C_SMBUS_READ, I2C_SMBUS_BYTE, 1};
    case EfiSmbusSendByte:
      return {I2C_SMBUS_WRITE, I2C_SMBUS_BYTE, 0};  // the command is the byte sent
    case EfiSmbusReadByte:
      return {I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, 1};
    case EfiSmbusWriteByte:
      return {I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA, 1};
    case EfiSmbusReadWord:
      return {I2C_SMBUS_READ, I2C_SMBUS_WORD_DATA, 2};
    case EfiSmbusWriteWord:
      return {I2C_SMBUS_WRITE, I2C_SMBUS_WORD_DATA, 2};
    case EfiSmbusReadBlock:
      return {I2C_SMBUS_READ, I2C_SMBUS_BLOCK_DATA, 0};
    case EfiSmbusWriteBlock:
    default:  // the process calls do not get this far
      return {I2C_SMBUS_WRITE, I2C_SMBUS_BLOCK_DATA, 0};
  }
}

// Carries out one checked transaction and fills in what was read.
EFI_STATUS Carry(I2cAdapter &Adapter, SmbusTransactionRecord &Record, uint8_t Command, const TransferShape &Shape,
                 UINTN *Length, uint8_t *Bytes, i2c_smbus_data &Data) {
  const bool Quick = Shape.Size == I2C_SMBUS_QUICK;
  const bool Block = Shape.Size == I2C_SMBUS_BLOCK_DATA;
  const bool Read = Shape.ReadWrite == I2C_SMBUS_READ;
  const int Result = Adapter.Transfer(Record.Address, Record.Pec, Shape.ReadWrite, Command, Shape.Size,
                                      Quick ? nullptr : &Data);
  if (Result != 0) {
    return SmbusStatusFromErrno(-Result);
  }
  if (!Read || Quick) {
    return EFI_SUCCESS;  // Length keeps the number of bytes written
  }
  if (Block) {
    const size_t Count = Data.block[0];
    // The device supplies this count, and it sizes the copies below.
    if (Count == 0 || Count > EFI_SMBUS_MAX_BLOCK_LENGTH) {
      return EFI_DEVICE_ERROR;  // a count no block can carry
    }
    // Recorded before the length check, so the observer sees the block even when the caller's
    // buffer is too small and left unwritten.
    Record.Read.assign(&Data.block[1], &Data.block[1] + Count);
    if (Count > *Length) {
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Bytes, &Data.block[1], Count);
    *Length = Count;
    return EFI_SUCCESS;
  }
  Record.Read.assign(Data.block, Data.block + Shape.FixedLength);
  std::memcpy(Bytes, Data.block, Shape.FixedLength);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HardwareSmbus::Execute(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                                  EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, void *Buffer) {
  const EFI_STATUS Check = CheckSmbusRequest(Operation, PecCheck, PecSupported(), Length, Buffer);
  // A refused request is neither counted nor shown to Observer. The copies below rely on the
  // lengths accepted here.
  if (EFI_ERROR(Check)) {
    return Check;
  }
  const TransferShape Shape = ShapeOf(Operation);
  const bool Block = Shape.Size == I2C_SMBUS_BLOCK_DATA;
  const bool Read = Shape.ReadWrite == I2C_SMBUS_READ;

  auto *Bytes = static_cast<uint8_t *>(Buffer);
  i2c_smbus_data Data{};
  if (!Read && Block) {
    // The kernel wants the count in front: three bytes AA BB CC become 03 AA BB CC.
    Data.block[0] = static_cast<uint8_t>(*Length);
    std::memcpy(&Data.block[1], Bytes, *Length);
  } else if (!Read && Shape.FixedLength != 0) {
    std::memcpy(Data.block, Bytes, Shape.FixedLength);  // byte and word share the union's start
  }

  TransactionCount_++;
  // Built before the transfer, because Carry takes the address and the PEC choice from it and adds
  // the bytes read.
  SmbusTransactionRecord Record = SmbusRecordOf(SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
  {
    TimedHardwareAccess Timed(Time);
    Record.Status = Carry(Adapter_, Record, static_cast<uint8_t>(Command), Shape, Length, Bytes, Data);
  }
  if (Observer) {
    Observer(Record);
  }
  return Record.Status;
}

}  // namespace host

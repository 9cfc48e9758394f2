// EFI_SMBUS_HC_PROTOCOL over a Linux SMBus adapter (/dev/i2c-N and its I2C_SMBUS
// transfers). The adapter does the bus work, the packet error code included when it
// offers PEC; this class maps the PI operations and lengths onto the kernel's
// transfers and the kernel's errors back onto EFI_STATUS.
#pragma once

#include <linux/i2c.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/HardwareAccessTime.h"
#include "Platform/SmbusHcProtocolProvider.h"
#include "Platform/SmbusHostController.h"
#include "Protocol/SmbusHc.h"

namespace host {

// What the controller needs of an adapter; the real one is a /dev/i2c-N file.
class I2cAdapter {
 public:
  virtual ~I2cAdapter() = default;
  virtual unsigned long Functions() = 0;  // I2C_FUNC_* mask
  // One SMBus transfer to a 7-bit address; 0 or a negative errno.
  virtual int Transfer(uint8_t Address, bool Pec, uint8_t ReadWrite, uint8_t Command, uint32_t Size,
                       i2c_smbus_data *Data) = 0;
};

class I2cDevFile : public I2cAdapter {
 public:
  // Nullptr, with Error naming the file and the reason, when it cannot be opened.
  static std::unique_ptr<I2cDevFile> Open(const std::string &Path, std::string &Error);
  ~I2cDevFile() override;
  unsigned long Functions() override { return Functions_; }
  int Transfer(uint8_t Address, bool Pec, uint8_t ReadWrite, uint8_t Command, uint32_t Size,
               i2c_smbus_data *Data) override;

 private:
  I2cDevFile(int Fd, unsigned long Functions) : Fd_(Fd), Functions_(Functions) {}
  int Fd_;
  unsigned long Functions_;
  int Address_ = -1;
  int Pec_ = -1;
};

// The /dev/i2c-N whose adapter's name starts with NamePrefix (as listed under
// SysClass, normally /sys/class/i2c-dev), or "" when none does.
std::string FindI2cAdapter(const std::string &NamePrefix, const std::string &SysClass = "/sys/class/i2c-dev");

class HardwareSmbus : public SmbusHcProtocolProvider {
 public:
  explicit HardwareSmbus(I2cAdapter &Adapter) : Adapter_(Adapter) {}

  EFI_STATUS Execute(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                     EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, void *Buffer) override;

  bool PecSupported() { return (Adapter_.Functions() & I2C_FUNC_SMBUS_PEC) != 0; }
  uint64_t TransactionCount() const { return TransactionCount_; }
  HardwareAccessTime Time;  // inside the adapter's transactions
  // Sees every transaction that reached the adapter, as the simulated controller logs it.
  std::function<void(const SmbusTransactionRecord &)> Observer;

 private:
  I2cAdapter &Adapter_;
  uint64_t TransactionCount_ = 0;
};

// The EFI_STATUS of a kernel SMBus error (a positive errno value).
EFI_STATUS SmbusStatusFromErrno(int Errno);

}  // namespace host

// The Linux hardware backend's pieces that can be shown without touching this
// machine's hardware: the PCI configuration mechanism as a register trace on the
// simulated port bus, the SMBus protocol's mapping onto kernel transfers against a
// recording adapter, the frequency and adapter look-ups, and the refusals that leave
// the platform as it was. The real ports, adapter and counter run in the QEMU guest
// (Tests/Guest).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Library/TimerLib.h"
#include "Platform/HardwareBackend.h"
#include "Support/PortTrace.h"
#include "Support/RowName.h"

namespace host {
namespace {

// ---- PCI configuration through 0xCF8/0xCFC.

// Configuration mechanism #1 as the chipset answers it: the address latch, and a
// data window that reads the latched dword's bytes from a register file.
class ConfigMechanism : public PortDevice {
 public:
  // Offsets count from the attach address 0xCF8, so 0 to 3 are the address register and 4 to 7 the
  // data window at 0xCFC.
  uint32_t PortRead(uint16_t Offset, uint8_t Width) override {
    if (Offset < 4) {
      return Latch;
    }
    uint32_t Value = 0;
    for (uint8_t I = 0; I < Width; I++) {
      // Only the register bits of the latch matter; bus, device and function are ignored. With
      // 0x8000FA40 latched, a word read at port 0xCFE has offset 6, so it takes registers 0x42 and
      // 0x43. These hold 0xE2 and 0xE3 and give 0xE3E2.
      Value |= uint32_t{Byte((Latch & 0xFCu) + (Offset - 4) + I)} << (8 * I);
    }
    return Value;
  }
  void PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) override {
    // Only a full dword at the address register moves the latch. Data writes are dropped, as the
    // tests judge them by the port trace and not by stored contents.
    if (Offset == 0 && Width == 4) {
      Latch = Value;
    }
  }
  // Each of the 256 registers gets a different value, so a read from the wrong offset cannot pass
  // by chance. The sum wraps to a byte: register 0xFF gives 0x9F.
  static uint8_t Byte(uint32_t At) { return static_cast<uint8_t>(0xA0 + At); }
  uint32_t Latch = 0;
};

struct PciCase {
  const char *Name;
  uint8_t Bus, Device, Function;
  uint16_t Offset;
  uint8_t Width;
  // Bit 31 enables the cycle, then come the bus at bit 16, the device at bit 11, the function at
  // bit 8 and the offset rounded down to a dword. Device 31, function 2, offset 0x42 gives
  // 0x80000000 + 0xF800 + 0x200 + 0x40 = 0x8000FA40.
  uint32_t Address;  // what the address register gets
  // The low two offset bits that the address drops reappear here: offset 0x42 is read at 0xCFC + 2
  // = 0xCFE.
  uint16_t DataPort;
};

// gtest finds this by argument-dependent lookup and prints the row's name in failure messages in
// place of the raw bytes of the struct.
void PrintTo(const PciCase &Case, std::ostream *Out) { *Out << Case.Name; }

// The rows cover widths 1, 2 and 4. The last one puts bus, device, function and offset at their
// largest values, so a field that spills into its neighbour shows up in the address.
const PciCase kPciCases[] = {
    {"LpcAcpiControlByte", 0, 31, 0, 0x44, 1, 0x8000F844, 0xCFC},
    {"PmcBaseWordAtOffset2", 0, 31, 2, 0x42, 2, 0x8000FA40, 0xCFE},
    {"DwordOnBus3", 3, 1, 7, 0x10, 4, 0x80030F10, 0xCFC},
    {"LastByteOfTheWindow", 0xFF, 0x1F, 7, 0xFF, 1, 0x80FFFFFC, 0xCFF},
};

// Declaration order matters: the bus is built from the clock, and the PCI access from the bus.
// Eight ports are attached, four for the address and four for the data.
class HardwarePciTrace : public testing::TestWithParam<PciCase> {
 protected:
  VirtualClock Clock;
  SimPortBus Bus{Clock};
  ConfigMechanism Chipset;
  PortPciConfig Pci{Bus};
  void SetUp() override { ASSERT_TRUE(Bus.Attach(0xCF8, 8, &Chipset)); }
};

TEST_P(HardwarePciTrace, ReadLatchesTheDwordThenReadsTheWindow) {
  const PciCase &C = GetParam();
  // The trace starts after the chipset is attached and covers both registers, so the comparison
  // below also catches extra cycles and a wrong order.
  PortTrace Trace(Bus, 0xCF8, 8);
  const uint32_t Value = Pci.Read(C.Bus, C.Device, C.Function, C.Offset, C.Width);
  uint32_t Expected = 0;
  for (uint8_t I = 0; I < C.Width; I++) {
    // The expected value is built from the full offset without using the latch, which makes it an
    // independent check of the address and data port together.
    Expected |= uint32_t{ConfigMechanism::Byte(C.Offset + I)} << (8 * I);
  }
  EXPECT_EQ(Value, Expected);
  EXPECT_EQ(Trace.Ops(), (std::vector<PortOp>{Out32(0xCF8, C.Address), {C.DataPort, C.Width, false, Expected}}));
}

TEST_P(HardwarePciTrace, WriteLatchesTheDwordThenWritesTheWindow) {
  const PciCase &C = GetParam();
  PortTrace Trace(Bus, 0xCF8, 8);
  Pci.Write(C.Bus, C.Device, C.Function, C.Offset, C.Width, 0x11223344u);
  // Narrow writes keep the low bytes: width 1 sends 0x44 and width 2 sends 0x3344. Width 4 is
  // handled apart because shifting a 32-bit one by 32 is undefined.
  const uint32_t Sent = C.Width == 4 ? 0x11223344u : (0x11223344u & ((1u << (8 * C.Width)) - 1));
  EXPECT_EQ(Trace.Ops(), (std::vector<PortOp>{Out32(0xCF8, C.Address), {C.DataPort, C.Width, true, Sent}}));
}

// A capture sees each configuration access once, as such, with what was read or kept
// of what was written, not as the port cycles it took.
TEST_P(HardwarePciTrace, TheObserverSeesTheConfigurationAccessItself) {
  const PciCase &C = GetParam();
  std::vector<PciConfigAccess> Seen;
  // Records are copied out during the callback, so the checks do not depend on how long the
  // reported access lives.
  Pci.Observer = [&Seen](const PciConfigAccess &A) { Seen.push_back(A); };
  const uint32_t Value = Pci.Read(C.Bus, C.Device, C.Function, C.Offset, C.Width);
  Pci.Write(C.Bus, C.Device, C.Function, C.Offset, C.Width, 0x11223344u);
  ASSERT_EQ(Seen.size(), 2u);
  for (size_t I = 0; I < 2; I++) {
    EXPECT_EQ(Seen[I].Bus, C.Bus);
    EXPECT_EQ(Seen[I].Device, C.Device);
    EXPECT_EQ(Seen[I].Function, C.Function);
    EXPECT_EQ(Seen[I].Offset, C.Offset);
    EXPECT_EQ(Seen[I].Width, C.Width);
    EXPECT_EQ(Seen[I].IsWrite, I == 1);
  }
  EXPECT_EQ(Seen[0].Value, Value);
  // The observer gets the value cut to the access width, the same one the port trace shows, not
  // the full argument of the call.
  EXPECT_EQ(Seen[1].Value, C.Width == 4 ? 0x11223344u : (0x11223344u & ((1u << (8 * C.Width)) - 1)));
}

INSTANTIATE_TEST_SUITE_P(Registers, HardwarePciTrace, testing::ValuesIn(kPciCases),
                         host::NamedRow);

// An access must lie within one aligned dword of the first 256 bytes and be 1, 2 or 4 bytes wide.
// A word at 0x43 would start at byte 3 of its dword and need a fifth byte.
TEST(HardwarePci, AccessesTheMechanismCannotCarryTouchNoPort) {
  struct Case {
    const char *Name;
    uint16_t Offset;
    uint8_t Width;
    // A refused read gives all ones in the requested width, as a read from an absent device would:
    // 0xFFFF for a word, 0xFFFFFF for three bytes.
    uint32_t Read;
  } const Cases[] = {
      {"ExtendedSpace", 0x100, 4, 0xFFFFFFFFu},
      {"WordAcrossTheDword", 0x43, 2, 0xFFFFu},
      {"DwordNotAligned", 0x42, 4, 0xFFFFFFFFu},
      {"WidthThree", 0x40, 3, 0xFFFFFFu},
  };
  VirtualClock Clock;
  SimPortBus Bus{Clock};
  PortPciConfig Pci{Bus};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Pci.Read(0, 31, 0, C.Offset, C.Width), C.Read);
    Pci.Write(0, 31, 0, C.Offset, C.Width, 0);
  }
  // Zero accesses means that even the address register was left alone, for the refused reads and
  // the refused writes.
  EXPECT_EQ(Bus.AccessCount(), 0u);
}

// ---- SMBus over a kernel adapter.

struct Transfer {
  uint8_t Address;
  bool Pec;
  uint8_t ReadWrite;
  uint8_t Command;
  uint32_t Size;
  std::vector<uint8_t> Block;  // the data union's bytes as they went out (block: count first)
};

// Takes the place of the kernel adapter: it notes the arguments of each transfer, plays back
// Answer for reads and returns Result. Tests set those fields before calling and inspect Transfers
// afterwards.
class RecordingAdapter : public I2cAdapter {
 public:
  unsigned long Functions() override { return FunctionMask; }
  int Transfer(uint8_t Address, bool Pec, uint8_t ReadWrite, uint8_t Command, uint32_t Size,
               i2c_smbus_data *Data) override {
    // The qualifier is needed because inside this class the plain name Transfer means the member
    // function.
    host::Transfer T{Address, Pec, ReadWrite, Command, Size, {}};
    if (Data != nullptr) {
      // A block write carries its count in the first byte, so a count of 3 means four bytes to
      // keep. For the other sizes two bytes are kept, enough for a word; a byte transfer uses only
      // the first.
      const size_t Count = Size == I2C_SMBUS_BLOCK_DATA ? size_t{Data->block[0]} + 1 : 2;
      T.Block.assign(Data->block, Data->block + (ReadWrite == I2C_SMBUS_WRITE ? Count : 0));
      if (ReadWrite == I2C_SMBUS_READ) {
        // The answer is copied with no length check, so it must fit the kernel's data union, whose
        // block array has 34 bytes. It is also copied when Result reports an error.
        std::copy(Answer.begin(), Answer.end(), Data->block);
      }
    }
    Transfers.push_back(T);
    return Result;
  }
  // By default the adapter offers block transfers and packet error checking; a test narrows the
  // mask to show a refusal.
  unsigned long FunctionMask = I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_PEC;
  std::vector<uint8_t> Answer;  // what a read leaves in the data union
  // Zero means success and a negative errno means failure, the convention the kernel uses.
  int Result = 0;
  std::vector<host::Transfer> Transfers;
};

class HardwareSmbusTest : public testing::Test {
 protected:
  // Goes through the protocol's function pointer, as a driver does, so the tests cover the
  // published interface and not an internal method.
  EFI_STATUS Execute(uint8_t Address, uint8_t Command, EFI_SMBUS_OPERATION Operation, bool Pec, UINTN *Length,
                     void *Buffer) {
    EFI_SMBUS_DEVICE_ADDRESS Target;
    Target.SmbusDeviceAddress = Address;
    return Smbus.Protocol()->Execute(Smbus.Protocol(), Target, Command, Operation, Pec ? TRUE : FALSE, Length,
                                     Buffer);
  }
  RecordingAdapter Adapter;
  HardwareSmbus Smbus{Adapter};
};

TEST_F(HardwareSmbusTest, BlockWriteCarriesTheCountThenTheBytes) {
  uint8_t Bytes[] = {0x18, 0x01, 0x42};
  UINTN Length = sizeof(Bytes);
  EXPECT_EQ(Execute(0x12, 0x02, EfiSmbusWriteBlock, false, &Length, Bytes), EFI_SUCCESS);
  ASSERT_EQ(Adapter.Transfers.size(), 1u);
  const Transfer &T = Adapter.Transfers[0];
  EXPECT_EQ(T.Address, 0x12);
  EXPECT_FALSE(T.Pec);
  EXPECT_EQ(T.ReadWrite, I2C_SMBUS_WRITE);
  EXPECT_EQ(T.Command, 0x02);
  EXPECT_EQ(T.Size, uint32_t{I2C_SMBUS_BLOCK_DATA});
  // The caller passes three bytes and no count; the count in front is added on the way to the
  // kernel.
  EXPECT_EQ(T.Block, (std::vector<uint8_t>{3, 0x18, 0x01, 0x42}));
  EXPECT_EQ(Length, 3u);
}

TEST_F(HardwareSmbusTest, BlockReadReturnsTheBytesAfterTheCount) {
  Adapter.Answer = {4, 0x1C, 0x01, 0x00, 0x20};
  uint8_t Buffer[32] = {};
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(Execute(0x12, 0x03, EfiSmbusReadBlock, true, &Length, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Length, 4u);
  // Five bytes are compared although four were read: the last one must still be zero, which shows
  // that copying stops at the count.
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 5), (std::vector<uint8_t>{0x1C, 0x01, 0x00, 0x20, 0x00}));
  ASSERT_EQ(Adapter.Transfers.size(), 1u);
  EXPECT_TRUE(Adapter.Transfers[0].Pec);
  EXPECT_EQ(Adapter.Transfers[0].ReadWrite, I2C_SMBUS_READ);
}

// In the second row the caller has room for 255 bytes, so only the 32-byte block limit can be the
// reason for refusing 33. In the third the count itself is valid but exceeds the caller's four
// bytes.
TEST_F(HardwareSmbusTest, BlockReadCountsThatCannotBeTakenAreErrorsAndWriteNothing) {
  struct Case {
    const char *Name;
    uint8_t Count;
    UINTN Room;
    EFI_STATUS Status;
  } const Cases[] = {
      {"ZeroCount", 0, 32, EFI_DEVICE_ERROR},
      {"PastTheBlockLimit", 33, 255, EFI_DEVICE_ERROR},
      {"MoreThanTheCallerHasRoomFor", 8, 4, EFI_BUFFER_TOO_SMALL},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Adapter.Answer.assign(34, 0x5A);
    Adapter.Answer[0] = C.Count;
    // The fill 0xEE differs from the answer's 0x5A, and one byte more than the stated room is
    // allocated, so both a partial copy and an overrun would be seen.
    std::vector<uint8_t> Buffer(C.Room + 1, 0xEE);
    UINTN Length = C.Room;
    EXPECT_EQ(Execute(0x12, 0x03, EfiSmbusReadBlock, false, &Length, Buffer.data()), C.Status);
    // The length stays as the caller gave it even for EFI_BUFFER_TOO_SMALL; the needed size is not
    // reported back.
    EXPECT_EQ(Length, C.Room);
    EXPECT_EQ(Buffer, std::vector<uint8_t>(C.Room + 1, 0xEE));
  }
}

// Receive-byte sends no command, so it maps to the kernel's plain byte transfer, while read-byte
// and write-byte use the form that carries one.
TEST_F(HardwareSmbusTest, FixedSizeOperationsTakeTheirKernelShape) {
  struct Case {
    const char *Name;
    EFI_SMBUS_OPERATION Operation;
    uint8_t ReadWrite;
    uint32_t Size;
    UINTN Length;
  } const Cases[] = {
      {"ReceiveByte", EfiSmbusReceiveByte, I2C_SMBUS_READ, I2C_SMBUS_BYTE, 1},
      {"ReadByte", EfiSmbusReadByte, I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, 1},
      {"WriteByte", EfiSmbusWriteByte, I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA, 1},
      {"ReadWord", EfiSmbusReadWord, I2C_SMBUS_READ, I2C_SMBUS_WORD_DATA, 2},
      {"WriteWord", EfiSmbusWriteWord, I2C_SMBUS_WRITE, I2C_SMBUS_WORD_DATA, 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // All rows share one adapter, so its record is emptied before each row to keep the count at
    // one.
    Adapter.Transfers.clear();
    // Words travel low byte first: 0x34 then 0x12 stands for 0x1234 and must land in the buffer in
    // that order.
    Adapter.Answer = {0x34, 0x12};
    uint8_t Buffer[2] = {0xCD, 0xAB};
    UINTN Length = C.Length;
    EXPECT_EQ(Execute(0x20, 0x07, C.Operation, false, &Length, Buffer), EFI_SUCCESS);
    ASSERT_EQ(Adapter.Transfers.size(), 1u);
    EXPECT_EQ(Adapter.Transfers[0].ReadWrite, C.ReadWrite);
    EXPECT_EQ(Adapter.Transfers[0].Size, C.Size);
    if (C.ReadWrite == I2C_SMBUS_READ) {
      EXPECT_EQ(Buffer[0], 0x34);
      EXPECT_EQ(Buffer[1], C.Length == 2 ? 0x12 : 0xAB);  // a byte read leaves the second byte alone
    } else {
      EXPECT_EQ(Adapter.Transfers[0].Block[0], 0xCD);
    }
  }
}

TEST_F(HardwareSmbusTest, RequestsTheAdapterCannotCarryAreRefusedBeforeTheBus) {
  uint8_t Buffer[40] = {};
  // The rows copy the default FunctionMask when the table is built, before the loop starts to
  // overwrite it, so the narrowed mask of one row does not carry over to the next.
  struct Case {
    const char *Name;
    EFI_SMBUS_OPERATION Operation;
    bool Pec;
    UINTN Length;
    unsigned long Functions;
    EFI_STATUS Status;
  } const Cases[] = {
      {"EmptyBlockWrite", EfiSmbusWriteBlock, false, 0, Adapter.FunctionMask, EFI_INVALID_PARAMETER},
      {"BlockWritePastTheLimit", EfiSmbusWriteBlock, false, 33, Adapter.FunctionMask, EFI_INVALID_PARAMETER},
      {"WordWithOneByte", EfiSmbusReadWord, false, 1, Adapter.FunctionMask, EFI_INVALID_PARAMETER},
      {"PecOnAnAdapterWithout", EfiSmbusReadBlock, true, 32, I2C_FUNC_SMBUS_BLOCK_DATA, EFI_UNSUPPORTED},
      {"PecOnAQuickCommand", EfiSmbusQuickWrite, true, 0, Adapter.FunctionMask, EFI_UNSUPPORTED},
      {"ProcessCall", EfiSmbusProcessCall, false, 2, Adapter.FunctionMask, EFI_UNSUPPORTED},
      {"UnknownOperation", static_cast<EFI_SMBUS_OPERATION>(12), false, 1, Adapter.FunctionMask,
       EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Adapter.FunctionMask = C.Functions;
    UINTN Length = C.Length;
    EXPECT_EQ(Execute(0x12, 0x02, C.Operation, C.Pec, &Length, Buffer), C.Status);
  }
  // A valid operation and length with no buffer must be refused as well.
  UINTN Length = 1;
  EXPECT_EQ(Execute(0x12, 0x02, EfiSmbusReadByte, false, &Length, nullptr), EFI_INVALID_PARAMETER);
  // Checked once at the end: none of the requests above may have reached the adapter, whatever
  // status it returned.
  EXPECT_TRUE(Adapter.Transfers.empty());
}

TEST_F(HardwareSmbusTest, KernelErrorsBecomeStatuses) {
  struct Case {
    const char *Name;
    int Errno;
    EFI_STATUS Status;
  } const Cases[] = {
      {"NoAcknowledge", ENXIO, EFI_DEVICE_ERROR},
      {"LostArbitration", EAGAIN, EFI_DEVICE_ERROR},
      {"BusTimeOut", ETIMEDOUT, EFI_TIMEOUT},
      {"BadPacketErrorCode", EBADMSG, EFI_CRC_ERROR},
      {"NotOffered", EOPNOTSUPP, EFI_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The adapter reports failures as negative numbers, so a missing acknowledge arrives as -ENXIO
    // and must come out as EFI_DEVICE_ERROR.
    Adapter.Result = -C.Errno;
    uint8_t Buffer[32] = {};
    UINTN Length = sizeof(Buffer);
    EXPECT_EQ(Execute(0x12, 0x03, EfiSmbusReadBlock, false, &Length, Buffer), C.Status);
    // A failed read must not alter the caller's length, which stays at 32.
    EXPECT_EQ(Length, sizeof(Buffer));
  }
}

TEST_F(HardwareSmbusTest, EachTransactionIsReportedAsTheSimulatedControllerLogsIt) {
  std::vector<SmbusTransactionRecord> Seen;
  // The observer is set before the first call and captures Seen by reference, so the list has to
  // stay in scope for all the transactions below.
  Smbus.Observer = [&Seen](const SmbusTransactionRecord &Record) { Seen.push_back(Record); };
  uint8_t Request[] = {0x18, 0x01};
  UINTN Length = sizeof(Request);
  EXPECT_EQ(Execute(0x12, 0x02, EfiSmbusWriteBlock, true, &Length, Request), EFI_SUCCESS);
  Adapter.Answer = {3, 0x1C, 0x01, 0x00};
  uint8_t Buffer[32] = {};
  Length = sizeof(Buffer);
  EXPECT_EQ(Execute(0x12, 0x03, EfiSmbusReadBlock, false, &Length, Buffer), EFI_SUCCESS);
  Adapter.Result = -ENXIO;
  // The block read above has stored 3 in Length, so it is set again to the single byte that this
  // operation takes.
  Length = 1;
  EXPECT_EQ(Execute(0x12, 0x00, EfiSmbusReceiveByte, false, &Length, Buffer), EFI_DEVICE_ERROR);

  // The failed transaction is reported too, which is why three records are expected and not two.
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0].Operation, EfiSmbusWriteBlock);
  EXPECT_EQ(Seen[0].Command, 0x02);
  EXPECT_TRUE(Seen[0].Pec);
  // The record holds the payload alone: the count byte seen in the adapter's block is absent here
  // and in Read.
  EXPECT_EQ(Seen[0].Written, (std::vector<uint8_t>{0x18, 0x01}));
  EXPECT_TRUE(Seen[0].Read.empty());
  EXPECT_EQ(Seen[1].Read, (std::vector<uint8_t>{0x1C, 0x01, 0x00}));
  EXPECT_EQ(Seen[1].Status, EFI_SUCCESS);
  EXPECT_EQ(Seen[2].Operation, EfiSmbusReceiveByte);
  EXPECT_EQ(Seen[2].Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Seen[2].Address, 0x12);
}

// The lookup must return the very pointer that Protocol() gives, so a driver that locates the
// protocol talks to this adapter.
TEST_F(HardwareSmbusTest, InstalledProtocolIsTheOneTheDriverLocates) {
  ProtocolDatabase Database;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Smbus.InstallInto(Database, &Handle), EFI_SUCCESS);
  void *Found = nullptr;
  ASSERT_EQ(Database.Locate(gEfiSmbusHcProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Smbus.Protocol());
}

// ---- Look-ups and refusals.

TEST(HardwareLookups, CounterFrequencyFromCpuInfo) {
  // The figure in the text is in MHz, so 2445.390 becomes 2445390000 Hz. Zero stands for no usable
  // frequency, whether the line is missing, malformed or itself zero.
  struct Case {
    const char *Name;
    const char *Text;
    uint64_t Hz;
  } const Cases[] = {
      {"GuestKernel", "processor\t: 0\nmodel name\t: QEMU Virtual CPU\ncpu MHz\t\t: 2445.390\n", 2445390000ULL},
      {"FirstProcessorWins", "cpu MHz\t\t: 2000.000\ncpu MHz\t\t: 3000.000\n", 2000000000ULL},
      {"NoFrequencyLine", "processor\t: 0\nflags\t\t: tsc\n", 0},
      {"NotANumber", "cpu MHz\t\t: unknown\n", 0},
      {"Zero", "cpu MHz\t\t: 0.000\n", 0},
      {"NoColon", "cpu MHz 2400\n", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::istringstream In(C.Text);
    EXPECT_EQ(TscHzFromCpuInfo(In), C.Hz);
  }
}

// A refined calibration beats the early detected value, and among several refined lines the last
// one counts. A log without a usable figure gives 0, as with the CPU information.
TEST(HardwareLookups, CounterFrequencyFromTheKernelLog) {
  struct Case {
    const char *Name;
    const char *Log;
    uint64_t Hz;
  } const Cases[] = {
      {"Detected", "<6>[    0.000000] tsc: Detected 2445.390 MHz processor\n", 2445390000ULL},
      {"RefinedWinsOverDetected",
       "<6>[    0.000000] tsc: Detected 2495.998 MHz processor\n"
       "<6>[    1.250000] tsc: Refined TSC clocksource calibration: 2496.001 MHz\n",
       2496001000ULL},
      {"LastRefinedLine",
       "tsc: Refined TSC clocksource calibration: 2000.000 MHz\ntsc: Refined TSC clocksource calibration: 2100.000 MHz\n",
       2100000000ULL},
      {"NoTscLine", "<6>[    0.000000] Linux version 6.1.0\n", 0},
      {"Garbled", "tsc: Detected fast MHz processor\n", 0},
      {"Empty", "", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(TscHzFromKernelLog(C.Log), C.Hz);
  }
}

// Owns a folder of its own for one test and deletes it with all its contents when it goes out of
// scope. A test that depends on it should check that Path is not empty.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and Pattern
    // then holds the real name. On failure Path becomes empty.
    std::string Pattern = (std::filesystem::temp_directory_path() / "hw-backend-XXXXXX").string();
    Path = ::mkdtemp(Pattern.data()) != nullptr ? Pattern : "";
  }
  ~TempFolder() {
    // The overload with an error code reports file system errors through it, so a failed clean-up
    // does not throw out of the destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  void Write(const std::string &Relative, const std::string &Text) const {
    std::filesystem::create_directories((Path / Relative).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the code under test opens it.
    std::ofstream(Path / Relative) << Text;
  }
  std::filesystem::path Path;
};

// The temporary folder imitates the kernel's layout, with one i2c-N folder per adapter and a name
// file inside. The wanted name is only part of the file's text, and the folder name supplies the
// device path: i2c-3 becomes /dev/i2c-3.
TEST(HardwareLookups, SmbusAdapterByName) {
  TempFolder Sys;
  ASSERT_FALSE(Sys.Path.empty());
  EXPECT_EQ(FindI2cAdapter("SMBus I801", Sys.Path.string()), "");
  Sys.Write("i2c-0/name", "SMBus PIIX4 adapter port 0 at 0b00\n");
  Sys.Write("i2c-3/name", "SMBus I801 adapter at 0700\n");
  EXPECT_EQ(FindI2cAdapter("SMBus I801", Sys.Path.string()), "/dev/i2c-3");
  // A missing folder gives the same empty answer as a folder without a match.
  EXPECT_EQ(FindI2cAdapter("SMBus I801", (Sys.Path / "absent").string()), "");
}

TEST(HardwareLookups, AFileThatIsNoAdapterIsRefusedByName) {
  TempFolder Folder;
  Folder.Write("i2c-7", "not a device\n");
  std::string Error;
  // An ordinary file can be opened but is no adapter, so this reaches a later check than the
  // missing file below and gets a different message.
  EXPECT_EQ(I2cDevFile::Open((Folder.Path / "i2c-7").string(), Error), nullptr);
  EXPECT_NE(Error.find("is not an I2C adapter"), std::string::npos) << Error;
  EXPECT_EQ(I2cDevFile::Open((Folder.Path / "i2c-8").string(), Error), nullptr);
  EXPECT_NE(Error.find("cannot open the SMBus adapter " + (Folder.Path / "i2c-8").string()), std::string::npos)
      << Error;
}

// A refusal names what is missing and leaves every face of the platform as it was
// (the port privilege is asked for last, so these never reach this machine's ports).
TEST(HardwareBackendOpen, RefusalsLeaveThePlatformAsItWas) {
  TempFolder Folder;
  Folder.Write("cpuinfo", "cpu MHz\t\t: 2400.000\n");
  // Each row fails at a different step. The first finds no frequency and leaves SMBus off; the
  // second reads 2400 MHz from the prepared file and then fails on the missing device.
  struct Case {
    const char *Name;
    bool Smbus;
    std::string SmbusDevice;
    std::string CpuInfo;
    const char *Says;
  } const Cases[] = {
      {"NoFrequency", false, "", (Folder.Path / "absent").string(), "no counter frequency in"},
      {"NoSmbusDevice", true, (Folder.Path / "i2c-9").string(), (Folder.Path / "cpuinfo").string(),
       "cannot open the SMBus adapter"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    HardwareOptions Options;
    Options.ReadKernelLog = false;  // this machine's log must not decide the case
    Options.Smbus = C.Smbus;
    Options.SmbusDevice = C.SmbusDevice;
    Options.CpuInfoPath = C.CpuInfo;
    // Each row gets a new platform, so changes left by one refusal could not hide in the next.
    HostPlatform Platform;
    uint64_t Published = 1234;
    // The table is installed by address. Finding &Published again at the end shows that the
    // refused open neither replaced nor removed the frequency published before.
    Platform.Services.InstallConfigurationTable(gTscFrequencyGuid, &Published);
    std::string Error;
    EXPECT_EQ(HardwareBackend::Open(Platform, Options, Error), nullptr);
    EXPECT_NE(Error.find(C.Says), std::string::npos) << Error;
    // Both backends must still point at the platform's own simulated ports and PCI space, so the
    // platform stays usable after a refusal.
    EXPECT_EQ(Platform.PortBackend, &Platform.Ports);
    EXPECT_EQ(Platform.PciBackend, &Platform.Pci);
    EXPECT_FALSE(Platform.Cpu.RealCounter);
    EXPECT_EQ(Platform.HardwarePorts, nullptr);
    EXPECT_TRUE(Platform.Cpu.CpuidLeaves.empty());
    EXPECT_EQ(Platform.Services.FindConfigurationTable(gTscFrequencyGuid), &Published);
  }
}

}  // namespace
}  // namespace host

// What the fuzz targets share: the input read as a byte stream, a booted platform
// made ready for each input, guarded caller buffers, a watch on the context record,
// and a port device whose register reads are the fuzz input.
//
// The platform is booted once per process and reset before every input (clock back
// to 0, debug lines and reports forgotten, the one context record cleared), so
// nothing one input leaves behind reaches the next and a crash reproduces from its
// input alone; each input must leave the pool as it found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "IpmiInterface.h"
#include "Platform/HostPlatform.h"
#include "Platform/PortIo.h"
#include "Simulator/PlatformDescription.h"

namespace host::fuzz {

// Reports a broken invariant and aborts, which libFuzzer records as a crash.
[[noreturn]] void Fail(const char *File, int Line, const char *What);
#define FUZZ_CHECK(Condition)                                    \
  do {                                                           \
    if (!(Condition)) ::host::fuzz::Fail(__FILE__, __LINE__, #Condition); \
  } while (0)

// The fuzz input front to back; past its end every byte reads as Fill.
class ByteSource {
 public:
  ByteSource(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  uint8_t Next(uint8_t Fill = 0xFF) { return (At_ < Size_) ? Data_[At_++] : Fill; }
  // Up to Count bytes (fewer when the input ends first).
  std::vector<uint8_t> Take(size_t Count);
  size_t Remaining() const { return Size_ - At_; }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t At_ = 0;
};

// A platform built by the one builder (BenchDescription) and brought up as the
// driver's image loads, its constructors run (service tables, debug reporting at
// every level but pool and page, the time base on the published TSC frequency), but
// no entry: each target attaches the devices it fuzzes.
//
// ForInput() is the process's one platform, reset for the next input: its clock at 0
// with warping on (a spin on a register that can no longer change is skipped over,
// never cut short), the listener emptied, the debug levels set. Targets attach their own devices and take
// them away again before they return.
class BootedPlatform {
 public:
  BootedPlatform();
  ~BootedPlatform();
  BootedPlatform(const BootedPlatform &) = delete;
  BootedPlatform &operator=(const BootedPlatform &) = delete;

  // The debug levels: with AllDebugLevels every level but pool and page (the
  // transports' message dumps among them), else errors and warnings only. The dumps
  // read the caller's buffers and the BMC's bytes, but formatting a line per byte
  // takes most of an input's time: the targets turn them on for every input whose
  // length is a multiple of sixteen (AllLevelsFor), a choice the input itself makes, so
  // a crash reproduces from it; DebugLineFuzz checks the formatting on its own.
  static BootedPlatform &ForInput(bool AllDebugLevels);
  static bool AllLevelsFor(size_t InputSize) { return InputSize % 16 == 0; }

  BuiltPlatform Built;
  HostPlatform &Platform;
  // The record from SMM pool as the entry sets it up (zeroed, signature, 5 s, 3
  // retries); one per platform, set up anew on every call.
  IPMI_INTERFACE_PRIVATE *NewRecord();
  // The input's end: it returned the pool as it found it (nothing allocated and kept,
  // nothing freed that it did not allocate); what the listener kept is forgotten, so
  // the input frees what it allocated (libFuzzer's leak check stays quiet).
  void FinishInput();
  void SetDebugLevels(bool AllDebugLevels);

 private:
  void Reset(bool AllDebugLevels);

  VirtualClock BuiltClock_;  // the clock as the description set it up
  IPMI_INTERFACE_PRIVATE *Record_ = nullptr;
  uint64_t PoolBytes_ = 0;
  uint64_t InvalidFrees_ = 0;
};

// The bench the driver-level targets share: no BMC, no interface model and no RTC
// (each input attaches its own devices), the SMM status-code listener, the TSC
// frequency published, the build's debug levels.
PlatformDescription BenchDescription();

// A caller's buffer of Size bytes between two guard regions, all filled with Fill.
class GuardedBuffer {
 public:
  static constexpr size_t GuardSize = 64;
  explicit GuardedBuffer(size_t Size, uint8_t Fill = 0xA5);
  uint8_t *Data() { return Bytes_.data() + GuardSize; }
  const uint8_t *Data() const { return Bytes_.data() + GuardSize; }
  size_t Size() const { return Size_; }
  uint8_t Fill() const { return Fill_; }
  bool GuardsIntact() const;
  // Whether no byte of the buffer itself changed.
  bool Untouched() const;

 private:
  std::vector<uint8_t> Bytes_;
  size_t Size_;
  uint8_t Fill_;
};

// The context record's fields that a request must leave alone: everything but the
// elapsed time, the response buffer and (when the transport keeps one) the BT
// sequence number.
class RecordWatch {
 public:
  RecordWatch(const IPMI_INTERFACE_PRIVATE *Record, bool SequenceMayChange);
  bool Unchanged() const;

 private:
  static IPMI_INTERFACE_PRIVATE Masked(const IPMI_INTERFACE_PRIVATE &Record, bool SequenceMayChange);
  const IPMI_INTERFACE_PRIVATE *Record_;
  bool SequenceMayChange_;
  IPMI_INTERFACE_PRIVATE Before_;
};

bool IsOneOf(EFI_STATUS Status, std::initializer_list<EFI_STATUS> Allowed);
// Whether Count bytes at Needle appear, in order and back to back, in Haystack.
bool ContainsRun(const std::vector<uint8_t> &Haystack, const uint8_t *Needle, size_t Count);

// Request data of Size bytes in a block of exactly that size, so a read past it is
// caught; the bytes differ from position to position.
std::vector<uint8_t> PatternedRequest(size_t Size);

// What a transport may hand the caller: on success (or EFI_NO_MAPPING) a body taken
// whole from the bytes the BMC sent (Answer), completion code 0; on EFI_LOAD_ERROR
// the one nonzero completion code it sent; on any other status nothing at all.
void CheckDeliveredBody(EFI_STATUS Status, UINT8 Count, UINT8 Capacity, const GuardedBuffer &Caller,
                        const std::vector<uint8_t> &Answer);

// Get Device ID through Slot of Private, restored to the default budget and retries,
// against a faithful default BMC the caller has attached: the request succeeds with
// its answer. It prints errors and warnings only: its message dumps would show the
// same fixed bytes for every input.
void CheckHealthyGetDeviceId(BootedPlatform &Booted, IPMI_INTERFACE_PRIVATE *Private, IPMI_EXECUTE_IPMI_CMD Slot);

// A hostile device on the port bus: every register read answers the next input byte
// (Fill once the input is used up: all ones by default, as an undriven bus reads)
// and takes DelayNs on top of the bus cycle. Writes are recorded and change nothing.
// A target may keep one for the process and Restart it on each input: it then holds
// nothing of the input before (its records keep only their room).
class ScriptedPortDevice : public PortDevice {
 public:
  ScriptedPortDevice(VirtualClock &Clock, ByteSource &Input, uint64_t DelayNs, uint8_t Fill = 0xFF)
      : Clock_(Clock), Input_(&Input), DelayNs_(DelayNs), Fill_(Fill) {}
  // The next input: reads answer its bytes, every record starts empty.
  void Restart(ByteSource &Input, uint64_t DelayNs);
  uint32_t PortRead(uint16_t Offset, uint8_t Width) override;
  void PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) override;
  // Once the input is used up every read answers Fill and nothing changes again.
  uint64_t QuietUntilNs(uint16_t Offset, uint8_t Width) override;

  // The values read at one register offset, in order.
  const std::vector<uint8_t> &ReadsAt(uint16_t Offset) { return Reads_[Offset & 0x0F]; }
  struct Write {
    uint16_t Offset;
    uint8_t Value;
  };
  const std::vector<Write> &Writes() const { return Writes_; }
  uint64_t Accesses() const { return Accesses_; }

 private:
  VirtualClock &Clock_;
  ByteSource *Input_;
  uint64_t DelayNs_;
  uint8_t Fill_;
  std::vector<uint8_t> Reads_[16];
  std::vector<Write> Writes_;
  uint64_t Accesses_ = 0;
};

}  // namespace host::fuzz

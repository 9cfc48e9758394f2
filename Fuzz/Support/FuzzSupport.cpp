/*
 * Runs many fuzz inputs through one process-wide platform and turns a broken expectation into an
 * abort. ForInput resets the clock, debug levels and listener and notes the pool counters,
 * NewRecord readies the single context record, and FinishInput compares the counters again, so a
 * target calls them in that order. ScriptedPortDevice draws register reads from a ByteSource and
 * files them by offset, which lets CheckDeliveredBody look for the caller's bytes among them.
 * GuardedBuffer and RecordWatch detect stray writes by comparing memory afterwards.
 */
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Simulator/Bmc.h"

namespace host::fuzz {

void Fail(const char *File, int Line, const char *What) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", File, Line, What);
  std::abort();
}

std::vector<uint8_t> ByteSource::Take(size_t Count) {
  size_t Taken = std::min(Count, Remaining());
  std::vector<uint8_t> Bytes(Data_ + At_, Data_ + At_ + Taken);
  At_ += Taken;
  return Bytes;
}

PlatformDescription BenchDescription() {
  PlatformDescription D;
  D.Bmcs.clear();
  D.ReadyPad = BmcReadyPad::Absent;
  return D;
}

BootedPlatform::BootedPlatform() : Built(BenchDescription()), Platform(Built.Platform) {
  // The RTC's ports belong to the target that scripts them.
  Platform.Ports.Detach(&Built.Rtc);
  Built.Loader.RunConstructors();
  FUZZ_CHECK(Built.Loader.ConstructorStatus() == EFI_SUCCESS);
  // Copied after the constructors ran, so each Reset returns to the time and costs they left.
  BuiltClock_ = Platform.Clock;
  // Allocated before the first Reset reads the pool counters, so the record belongs to the
  // baseline and is not taken for a leak.
  Record_ = static_cast<IPMI_INTERFACE_PRIVATE *>(AllocatePool(sizeof(IPMI_INTERFACE_PRIVATE)));
  FUZZ_CHECK(Record_ != nullptr);
}

BootedPlatform::~BootedPlatform() { FreePool(Record_); }

BootedPlatform &BootedPlatform::ForInput(bool AllDebugLevels) {
  static BootedPlatform Booted;
  Booted.Reset(AllDebugLevels);
  return Booted;
}

void BootedPlatform::SetDebugLevels(bool AllDebugLevels) {
  // Starts from the build's default, not the current level, so narrowing for one input can be
  // undone for the next.
  const UINT32 Built = HostPlatform::DefaultFixedAtBuild().PcdFixedDebugPrintErrorLevel;
  Platform.FixedAtBuild.PcdFixedDebugPrintErrorLevel = AllDebugLevels ? Built : Built & (DEBUG_ERROR | DEBUG_WARN);
}

void BootedPlatform::Reset(bool AllDebugLevels) {
  SetDebugLevels(AllDebugLevels);
  // Assigns the whole clock in place: references to it stay valid, but WarpEnabled is overwritten
  // and has to be set again afterwards.
  Platform.Clock = BuiltClock_;
  Platform.Clock.WarpEnabled = true;
  Platform.StatusCodes.Clear();
  PoolBytes_ = Platform.Services.SmmPool.BytesInUse;
  InvalidFrees_ = Platform.Services.SmmPool.InvalidFrees;
}

void BootedPlatform::FinishInput() {
  FUZZ_CHECK(Platform.Services.SmmPool.BytesInUse == PoolBytes_);
  FUZZ_CHECK(Platform.Services.SmmPool.InvalidFrees == InvalidFrees_);
  Platform.StatusCodes.Clear();
}

IPMI_INTERFACE_PRIVATE *BootedPlatform::NewRecord() {
  // Clears what the previous input left, including the function pointers its Bind installed.
  std::memset(Record_, 0, sizeof(*Record_));
  Record_->Signature = IPMI_INTERFACE_PRIVATE_SIGNATURE;
  Record_->Timeout = IPMI_DEFAULT_TIMEOUT_NS;
  Record_->RetryCount = IPMI_DEFAULT_RETRY_COUNT;
  Record_->CheckSmbusReady = IpmiCheckSmbusReadyDefault;
  return Record_;
}

// A Size of 16 gives 144 bytes, with guards at 0 to 63 and 80 to 143; a Size of 0 still has both
// guards.
GuardedBuffer::GuardedBuffer(size_t Size, uint8_t Fill)
    : Bytes_(Size + 2 * GuardSize, Fill), Size_(Size), Fill_(Fill) {}

bool GuardedBuffer::GuardsIntact() const {
  auto IsFill = [this](uint8_t Byte) { return Byte == Fill_; };
  return std::all_of(Bytes_.begin(), Bytes_.begin() + GuardSize, IsFill) &&
         std::all_of(Bytes_.end() - GuardSize, Bytes_.end(), IsFill);
}

bool GuardedBuffer::Untouched() const {
  return std::all_of(Bytes_.begin() + GuardSize, Bytes_.end() - GuardSize,
                     [this](uint8_t Byte) { return Byte == Fill_; });
}

// The snapshot is taken here, so construct the watch only after the record is fully set up.
RecordWatch::RecordWatch(const IPMI_INTERFACE_PRIVATE *Record, bool SequenceMayChange)
    : Record_(Record), SequenceMayChange_(SequenceMayChange), Before_(Masked(*Record, SequenceMayChange)) {}

IPMI_INTERFACE_PRIVATE RecordWatch::Masked(const IPMI_INTERFACE_PRIVATE &Record, bool SequenceMayChange) {
  IPMI_INTERFACE_PRIVATE Copy;
  // Copies padding as well, since Unchanged compares whole records with memcmp.
  std::memcpy(&Copy, &Record, sizeof(Copy));
  Copy.ElapsedTime = 0;
  std::memset(Copy.ResponseBuffer, 0, sizeof(Copy.ResponseBuffer));
  if (SequenceMayChange) {
    Copy.BtSequence = 0;
  }
  return Copy;
}

bool RecordWatch::Unchanged() const {
  IPMI_INTERFACE_PRIVATE After = Masked(*Record_, SequenceMayChange_);
  return std::memcmp(&After, &Before_, sizeof(After)) == 0;
}

bool IsOneOf(EFI_STATUS Status, std::initializer_list<EFI_STATUS> Allowed) {
  return std::find(Allowed.begin(), Allowed.end(), Status) != Allowed.end();
}

bool ContainsRun(const std::vector<uint8_t> &Haystack, const uint8_t *Needle, size_t Count) {
  // Needed for an empty answer: std::search would then return begin(), which equals end(), and an
  // empty body would count as missing.
  if (Count == 0) {
    return true;
  }
  return std::search(Haystack.begin(), Haystack.end(), Needle, Needle + Count) != Haystack.end();
}

std::vector<uint8_t> PatternedRequest(size_t Size) {
  std::vector<uint8_t> Request(Size);
  for (size_t Index = 0; Index < Request.size(); Index++) {
    // Gives 1, 8, 15 and so on; as 7 is odd, the byte values repeat only after 256 positions.
    Request[Index] = static_cast<uint8_t>(Index * 7 + 1);
  }
  return Request;
}

void CheckDeliveredBody(EFI_STATUS Status, UINT8 Count, UINT8 Capacity, const GuardedBuffer &Caller,
                        const std::vector<uint8_t> &Answer) {
  if (Status == EFI_SUCCESS || Status == EFI_NO_MAPPING) {
    // Checked before ContainsRun, which reads Count bytes from the caller's buffer.
    FUZZ_CHECK(Count <= Capacity);
    FUZZ_CHECK(ContainsRun(Answer, Caller.Data(), Count));
    FUZZ_CHECK(Count == 0 || Caller.Data()[0] == 0);
  } else if (Status == EFI_LOAD_ERROR) {
    FUZZ_CHECK(Count == 1 && Capacity >= 1);
    FUZZ_CHECK(Caller.Data()[0] != 0);
    FUZZ_CHECK(ContainsRun(Answer, Caller.Data(), 1));
  } else {
    FUZZ_CHECK(Caller.Untouched());
  }
}

void CheckHealthyGetDeviceId(BootedPlatform &Booted, IPMI_INTERFACE_PRIVATE *Private, IPMI_EXECUTE_IPMI_CMD Slot) {
  // The lowered debug levels, timeout and retry count stay in force after the return, until Reset
  // and NewRecord set them again.
  Booted.SetDebugLevels(false);
  Private->Timeout = IPMI_DEFAULT_TIMEOUT_NS;
  Private->RetryCount = IPMI_DEFAULT_RETRY_COUNT;
  UINT8 Response[255];
  UINT8 Count = sizeof(Response);
  EFI_STATUS Status =
      Slot(&Private->Protocol, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Response, &Count, nullptr);
  FUZZ_CHECK(Status == EFI_SUCCESS);
  // The response starts with completion code 0, followed by the device ID bytes.
  std::vector<uint8_t> Expected = {0x00};
  std::vector<uint8_t> DeviceId = SimulatedBmc::DefaultDeviceId();
  Expected.insert(Expected.end(), DeviceId.begin(), DeviceId.end());
  FUZZ_CHECK(std::vector<uint8_t>(Response, Response + Count) == Expected);
}

void ScriptedPortDevice::Restart(ByteSource &Input, uint64_t DelayNs) {
  // Only a pointer is kept, so Input must outlive every access made before the next Restart.
  Input_ = &Input;
  DelayNs_ = DelayNs;
  for (std::vector<uint8_t> &Reads : Reads_) {
    Reads.clear();
  }
  Writes_.clear();
  Accesses_ = 0;
}

uint32_t ScriptedPortDevice::PortRead(uint16_t Offset, uint8_t Width) {
  Clock_.Advance(DelayNs_);
  Accesses_++;
  uint32_t Value = 0;
  for (uint8_t Byte = 0; Byte < Width; Byte++) {
    uint8_t Next = Input_->Next(Fill_);
    // Each byte is filed under its own offset, folded into 16 records. A two-byte read at offset 1
    // that draws 0x34 and 0x12 files them under 1 and 2 and returns 0x1234.
    Reads_[(Offset + Byte) & 0x0F].push_back(Next);
    Value |= static_cast<uint32_t>(Next) << (8 * Byte);
  }
  return Value;
}

// While input remains, 0 says the next read may differ, so a spin on the register is not skipped.
uint64_t ScriptedPortDevice::QuietUntilNs(uint16_t, uint8_t) { return Input_->Remaining() == 0 ? UINT64_MAX : 0; }

void ScriptedPortDevice::PortWrite(uint16_t Offset, uint8_t Width, uint32_t Value) {
  Clock_.Advance(DelayNs_);
  Accesses_++;
  for (uint8_t Byte = 0; Byte < Width; Byte++) {
    Writes_.push_back({(uint16_t)(Offset + Byte), (uint8_t)(Value >> (8 * Byte))});
  }
}

}  // namespace host::fuzz

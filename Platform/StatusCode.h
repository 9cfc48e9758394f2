// The status-code listener: it installs the SMM and/or the runtime status-code
// protocol, formats each debug record the way the firmware's print library does
// (before the report call returns) and hands the text to its sinks.
//
// The protocol instances are process-wide objects that forward to the listener that
// installed them last, so a driver image that keeps the SMM protocol pointer (as the
// driver does) never reaches a listener that is gone; with no listener they answer
// EFI_NOT_READY.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Pi/PiStatusCode.h"

namespace host {

class FirmwareServices;
class VirtualClock;

struct DebugLine {
  uint64_t TimeNs;
  uint32_t Level;
  std::string Text;  // one line without its line break
};

struct AssertReport {
  std::string FileName;  // as recorded, with the module prefix when it fitted
  uint32_t LineNumber;
  std::string Description;
};

// Every status code as it arrived, with its extended data (header fields apart).
struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  uint32_t Instance;
  bool HasCallerId;
  EFI_GUID CallerId;
  bool HasData;
  uint16_t HeaderSize;
  uint16_t Size;
  EFI_GUID DataType;
  std::vector<uint8_t> Data;  // the Size bytes behind the header
  bool ViaSmm;                // the SMM protocol delivered it (else the runtime one)
};

// EDK II print conventions: %a %s %c %d %i %u %x %X %ld %lx %p %g %r, width, '0' pad,
// '-' left-justify, 'l' 64-bit (integers are 32 bits without it).
std::string FormatEdkPrint(const char *Format, va_list Args);
// A format with no argument list: every argument reads as 0 or NULL.
std::string FormatEdkPrintWithoutArguments(const char *Format);
// The text of an EFI_STATUS as %r prints it ("Success", "Not Found", "Time out", ...).
std::string StatusName(EFI_STATUS Status);

class StatusCodeListener {
 public:
  explicit StatusCodeListener(VirtualClock &Clock) : Clock_(Clock) {}
  ~StatusCodeListener();
  StatusCodeListener(const StatusCodeListener &) = delete;
  StatusCodeListener &operator=(const StatusCodeListener &) = delete;

  // Which routes exist: the SMM protocol (SMM protocol database), the runtime
  // protocol (boot-services protocol database), or both.
  EFI_STATUS InstallSmmProtocol(FirmwareServices &Services);
  EFI_STATUS InstallRuntimeProtocol(FirmwareServices &Services);

  // Every print call's text, split into lines at '\n' (text after the last line
  // break waits for the next print). A failed assertion adds the line
  // "ASSERT <file>(<line>): <description>" at DEBUG_ERROR.
  const std::vector<DebugLine> &Lines() const { return Lines_; }
  void ClearLines() { Lines_.clear(); }
  // Forgets every line, report and assertion so far (long runs: soaks, fuzzing).
  void Clear() {
    Lines_.clear();
    Asserts_.clear();
    Reports_.clear();
    Pending_.clear();
  }
  const std::string &PendingText() const { return Pending_; }
  const std::vector<AssertReport> &Asserts() const { return Asserts_; }
  const std::vector<StatusCodeReport> &Reports() const { return Reports_; }
  uint64_t SmmReports = 0, RuntimeReports = 0;
  // Off: reports are only counted, neither formatted nor kept, for a run where nobody
  // reads them (the throughput benchmarks); sinks then see nothing either.
  bool KeepReports = true;

  // Sinks receive each completed line.
  void AddSink(std::function<void(const DebugLine &)> Sink);

  // What the protocol instances call.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, uint32_t Instance,
                    const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data, bool ViaSmm);

 private:
  void AddText(uint32_t Level, const std::string &Text);
  void EmitLine(uint32_t Level, std::string Text);
  void AddDebugRecord(const EFI_STATUS_CODE_DATA &Data);
  void AddAssertRecord(const EFI_STATUS_CODE_DATA &Data);

  VirtualClock &Clock_;
  std::vector<DebugLine> Lines_;
  std::vector<AssertReport> Asserts_;
  std::vector<StatusCodeReport> Reports_;
  std::vector<std::function<void(const DebugLine &)>> Sinks_;
  std::string Pending_;
  uint32_t PendingLevel_ = 0;
};

// Ready-made sinks.
std::function<void(const DebugLine &)> StderrSink();
// Appends to Path; lines are flushed as they come.
std::function<void(const DebugLine &)> FileSink(const std::string &Path);

}  // namespace host

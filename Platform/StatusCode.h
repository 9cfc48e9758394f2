// The status-code listener: it installs the SMM and/or the runtime status-code
// protocol, formats each debug record the way the firmware's print library does
// (before the report call returns) and hands the text to its sinks.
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
  std::string FileName;
  uint32_t LineNumber;
  std::string Description;
};

// EDK II print conventions: %a %s %c %d %u %x %X %ld %lx %p %g %r, width, '0' pad,
// '-' left-justify, 'l' 64-bit.
std::string FormatEdkPrint(const char *Format, va_list Args);
// The text of an EFI_STATUS as %r prints it ("Success", "Not Found", "Time out", ...).
std::string StatusName(EFI_STATUS Status);

class StatusCodeListener {
 public:
  explicit StatusCodeListener(VirtualClock &Clock) : Clock_(Clock) {}

  // Which routes exist: the SMM protocol, the runtime protocol, or both.
  void InstallSmmProtocol(FirmwareServices &Services);
  void InstallRuntimeProtocol(FirmwareServices &Services);

  // Every print call's text, split into lines at '\n' (text after the last line
  // break waits for the next print).
  const std::vector<DebugLine> &Lines() const { return Lines_; }
  void ClearLines() { Lines_.clear(); }
  const std::vector<AssertReport> &Asserts() const { return Asserts_; }
  uint64_t SmmReports = 0, RuntimeReports = 0;

  // Sinks receive each completed line.
  void AddSink(std::function<void(const DebugLine &)> Sink);

 private:
  // Reachable from the protocol thunks.
 public:
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const EFI_STATUS_CODE_DATA *Data);

 private:
  VirtualClock &Clock_;
  std::vector<DebugLine> Lines_;
  std::vector<AssertReport> Asserts_;
  std::vector<std::function<void(const DebugLine &)>> Sinks_;
  std::string Pending_;
  uint32_t PendingLevel_ = 0;
};

// Ready-made sinks.
std::function<void(const DebugLine &)> StderrSink();
std::function<void(const DebugLine &)> FileSink(const std::string &Path);

}  // namespace host

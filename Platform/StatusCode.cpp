// The status-code listener and the protocol instances that reach it.
#include "Platform/StatusCode.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "Library/DebugLib.h"
#include "Platform/FirmwareServices.h"
#include "Platform/ProtocolDatabase.h"
#include "Platform/ProtocolGuids.h"
#include "Platform/VirtualClock.h"
#include "Protocol/StatusCode.h"

namespace host {
namespace {

// One pointer per route, so the SMM and runtime protocols can lead to different listeners.
StatusCodeListener *gSmmListener = nullptr;
StatusCodeListener *gRuntimeListener = nullptr;

EFI_STATUS EFIAPI SmmReportStatusCode(const EFI_SMM_STATUS_CODE_PROTOCOL *, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                      EFI_STATUS_CODE_DATA *Data) {
  if (gSmmListener == nullptr) {
    return EFI_NOT_READY;
  }
  gSmmListener->SmmReports++;
  return gSmmListener->Report(Type, Value, Instance, CallerId, Data, true);
}

// This protocol function gets no This pointer, so the listener can only be found through the
// global.
EFI_STATUS EFIAPI RuntimeReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  if (gRuntimeListener == nullptr) {
    return EFI_NOT_READY;
  }
  gRuntimeListener->RuntimeReports++;
  return gRuntimeListener->Report(Type, Value, Instance, CallerId, Data, false);
}

EFI_SMM_STATUS_CODE_PROTOCOL gSmmStatusCodeProtocol = {SmmReportStatusCode};
EFI_STATUS_CODE_PROTOCOL gRuntimeStatusCodeProtocol = {RuntimeReportStatusCode};

const EFI_GUID kDebugDataGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
const EFI_GUID kSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;

// The string at Text within [Text, End), without running past End.
std::string BoundedString(const char *Text, const char *End, const char **Next) {
  // Next receives the position after the terminator, or End if there is none, so calls can be
  // chained over consecutive strings. At End the result is an empty string.
  const char *P = Text;
  while (P < End && *P != '\0') {
    P++;
  }
  *Next = (P < End) ? P + 1 : End;
  return std::string(Text, P);
}

}  // namespace

StatusCodeListener::~StatusCodeListener() {
  // Clears a route only if it still leads here; a listener that took it over later must stay
  // connected.
  if (gSmmListener == this) {
    gSmmListener = nullptr;
  }
  if (gRuntimeListener == this) {
    gRuntimeListener = nullptr;
  }
}

EFI_STATUS StatusCodeListener::InstallSmmProtocol(FirmwareServices &Services) {
  EFI_HANDLE Handle = nullptr;
  // Set before Install, because installing runs the registered notifications, and one of them may
  // already report a status code.
  gSmmListener = this;
  return Services.SmmProtocols.Install(&Handle, kSmmStatusCodeProtocolGuid, &gSmmStatusCodeProtocol);
}

EFI_STATUS StatusCodeListener::InstallRuntimeProtocol(FirmwareServices &Services) {
  EFI_HANDLE Handle = nullptr;
  gRuntimeListener = this;
  return Services.BootProtocols.Install(&Handle, kStatusCodeRuntimeProtocolGuid, &gRuntimeStatusCodeProtocol);
}

void StatusCodeListener::AddSink(std::function<void(const DebugLine &)> Sink) { Sinks_.push_back(std::move(Sink)); }

EFI_STATUS StatusCodeListener::Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, uint32_t Instance,
                                      const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data, bool ViaSmm) {
  if (!KeepReports) {
    return EFI_SUCCESS;
  }
  // Value-initialised, so absent caller and data fields read as zero; HasCallerId and HasData tell
  // absence from real zeros.
  StatusCodeReport Entry{};
  Entry.Type = Type;
  Entry.Value = Value;
  Entry.Instance = Instance;
  Entry.HasCallerId = CallerId != nullptr;
  if (CallerId != nullptr) {
    Entry.CallerId = *CallerId;
  }
  Entry.HasData = Data != nullptr;
  Entry.ViaSmm = ViaSmm;
  if (Data != nullptr) {
    Entry.HeaderSize = Data->HeaderSize;
    Entry.Size = Data->Size;
    Entry.DataType = Data->Type;
    // The payload is found through HeaderSize rather than the structure's size, so a longer header
    // still works.
    const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Data) + Data->HeaderSize;
    Entry.Data.assign(Bytes, Bytes + Data->Size);
  }
  // Stored before any text is produced, so a sink that looks at Reports() finds the report behind
  // its line. Entry is moved from here; the decoding below uses Data.
  Reports_.push_back(std::move(Entry));

  if (Data == nullptr || Data->HeaderSize < sizeof(EFI_STATUS_CODE_DATA)) {
    return EFI_SUCCESS;
  }
  // Type also carries severity bits, which must be masked off before the comparison.
  const uint32_t CodeType = Type & EFI_STATUS_CODE_TYPE_MASK;
  if (CodeType == EFI_DEBUG_CODE && GuidsEqual(Data->Type, kDebugDataGuid)) {
    AddDebugRecord(*Data);
  } else if (CodeType == EFI_ERROR_CODE && Value == (EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE) &&
             GuidsEqual(Data->Type, kSpecificDataGuid)) {
    AddAssertRecord(*Data);
  }
  return EFI_SUCCESS;
}

void StatusCodeListener::AddDebugRecord(const EFI_STATUS_CODE_DATA &Data) {
  if (Data.Size < sizeof(EFI_DEBUG_LINE_RECORD)) {
    return;
  }
  EFI_DEBUG_LINE_RECORD Record;
  // Copied out because the payload need not be aligned for the record type.
  std::memcpy(&Record, reinterpret_cast<const uint8_t *>(&Data) + Data.HeaderSize, sizeof(Record));
  // The record carries the format's address, not its text, so formatting has to happen while the
  // caller is still inside the report call.
  const char *Format = reinterpret_cast<const char *>(static_cast<uintptr_t>(Record.FormatAddress));
  std::string Text;
  if (Record.VaListAddress != 0) {
    // The caller's va_list is still live: the driver waits in the report call.
    va_list *Args = reinterpret_cast<va_list *>(static_cast<uintptr_t>(Record.VaListAddress));
    Text = FormatEdkPrint(Format, *Args);
  } else {
    Text = FormatEdkPrintWithoutArguments(Format);
  }
  AddText(Record.ErrorLevel, Text);
}

void StatusCodeListener::AddAssertRecord(const EFI_STATUS_CODE_DATA &Data) {
  if (Data.Size < sizeof(EFI_DEBUG_ASSERT_RECORD)) {
    return;
  }
  const char *Start = reinterpret_cast<const char *>(&Data) + Data.HeaderSize;
  const char *End = Start + Data.Size;
  EFI_DEBUG_ASSERT_RECORD Record;
  std::memcpy(&Record, Start, sizeof(Record));
  // Two strings follow the fixed record, file name first. Each BoundedString call moves Next on,
  // so the order of the two reads matters; a missing description comes out empty.
  const char *Next = Start + sizeof(Record);
  AssertReport Assert;
  Assert.LineNumber = Record.LineNumber;
  Assert.FileName = BoundedString(Next, End, &Next);
  Assert.Description = BoundedString(Next, End, &Next);
  // Goes straight to EmitLine, so an assertion does not join unfinished text in Pending_ and
  // appears ahead of it.
  EmitLine(DEBUG_ERROR, "ASSERT " + Assert.FileName + "(" + std::to_string(Assert.LineNumber) +
                            "): " + Assert.Description);
  Asserts_.push_back(std::move(Assert));
}

// A line keeps the level of the print that began it. After "ab" at level 1, the text "c\nd" at
// level 2 emits "abc" at level 1 and leaves "d" pending at level 2. Carriage returns are dropped,
// and a lone line break emits an empty line.
void StatusCodeListener::AddText(uint32_t Level, const std::string &Text) {
  for (char C : Text) {
    if (Pending_.empty()) {
      PendingLevel_ = Level;
    }
    if (C == '\n') {
      std::string Line = std::move(Pending_);
      // A moved-from string has no guaranteed content, so it is cleared explicitly, and before the
      // sinks run.
      Pending_.clear();
      EmitLine(PendingLevel_, std::move(Line));
      PendingLevel_ = Level;
    } else if (C != '\r') {
      Pending_ += C;
    }
  }
}

void StatusCodeListener::EmitLine(uint32_t Level, std::string Text) {
  Lines_.push_back({Clock_.NowNs(), Level, std::move(Text)});
  for (auto &Sink : Sinks_) {
    // The reference points into Lines_, which may reallocate or be cleared later; a sink that
    // keeps the line must copy it.
    Sink(Lines_.back());
  }
}

std::function<void(const DebugLine &)> StderrSink() {
  return [](const DebugLine &Line) { std::cerr << Line.Text << '\n'; };
}

std::function<void(const DebugLine &)> FileSink(const std::string &Path) {
  // A std::function needs a copyable callable and a stream cannot be copied, so copies of the sink
  // share one stream. The file closes when the last copy goes.
  auto File = std::make_shared<std::ofstream>(Path, std::ios::app);
  return [File](const DebugLine &Line) { *File << Line.Text << '\n' << std::flush; };
}

}  // namespace host

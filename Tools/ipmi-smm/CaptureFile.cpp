/*
 * Gives hardware accesses one common form, Access, so that those seen on a bus and those read from
 * a capture can be compared, described and written out. Live records come in through the
 * converters, and AccessLine turns an Access into a JSON line. On the way back ParseCapture takes
 * a text line by line, reads each line's values through Fields, and lets ReadAccess fill an Access
 * with the same keys AccessLine writes, so the two must change together. SameRequest and
 * SameAnswer split an access into what was asked and what came back. IsPoll needs the interfaces
 * from the capture line.
 */
#include "CaptureFile.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "FileText.h"
#include "InterfaceRegisters.h"
#include "Platform/StatusCode.h"

namespace host::tool {

using json = nlohmann::ordered_json;

namespace {

// Digits is a minimum, held to 1 to 16: Hex(2) gives 0x02, while Hex(0xCA3) keeps its three
// digits. The longest result, 18 characters and the terminator, fits the buffer.
std::string Hex(uint64_t Value, int Digits = 2) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits < 1 ? 1 : (Digits > 16 ? 16 : Digits),
                static_cast<unsigned long long>(Value));
  return Text;
}

// Bytes 24 and 1 give "[18 01]"; an empty list gives "[]".
std::string HexBytes(const std::vector<uint8_t> &Bytes) {
  std::string Text = "[";
  for (size_t I = 0; I < Bytes.size(); I++) {
    char Byte[4];
    std::snprintf(Byte, sizeof(Byte), "%02X", Bytes[I]);
    Text += (I == 0 ? "" : " ") + std::string(Byte);
  }
  return Text + "]";
}

// The fields of one line, read with their types and ranges checked; the first problem
// is kept and every later read returns a zero.
class Fields {
 public:
  // Only a reference to the line is kept, so the JSON value must outlive this object.
  explicit Fields(const json &Line) : Line_(Line) {}
  const std::string &Problem() const { return Problem_; }

  // Max is included in the range. Negative numbers and fractions such as 3.0 are refused too,
  // since the parser does not store them as unsigned; the type is tested first because get would
  // convert them.
  uint64_t Unsigned(const char *Key, uint64_t Max) {
    const json *Value = Find(Key);
    if (Value == nullptr) return 0;
    if (!Value->is_number_unsigned() || Value->get<uint64_t>() > Max) {
      Fail(std::string("\"") + Key + "\" must be a whole number from 0 to " + std::to_string(Max));
      return 0;
    }
    return Value->get<uint64_t>();
  }
  bool Bool(const char *Key) {
    const json *Value = Find(Key);
    if (Value == nullptr) return false;
    if (!Value->is_boolean()) {
      Fail(std::string("\"") + Key + "\" must be true or false");
      return false;
    }
    return Value->get<bool>();
  }
  std::string Text(const char *Key) {
    const json *Value = Find(Key);
    if (Value == nullptr) return {};
    if (!Value->is_string()) {
      Fail(std::string("\"") + Key + "\" must be a string");
      return {};
    }
    return Value->get<std::string>();
  }
  // One bad element drops the whole list, so a caller gets no partial bytes.
  std::vector<uint8_t> Bytes(const char *Key) {
    const json *Value = Find(Key);
    std::vector<uint8_t> Out;
    if (Value == nullptr) return Out;
    if (!Value->is_array() || Value->size() > 255) {
      Fail(std::string("\"") + Key + "\" must be a list of at most 255 bytes");
      return Out;
    }
    for (const json &Byte : *Value) {
      if (!Byte.is_number_unsigned() || Byte.get<uint64_t>() > 0xFF) {
        Fail(std::string("\"") + Key + "\" must be a list of bytes (0 to 255)");
        return {};
      }
      Out.push_back(static_cast<uint8_t>(Byte.get<uint64_t>()));
    }
    return Out;
  }
  // "read" or "write".
  bool IsWrite() {
    // A missing or wrong direction comes back as false, the same as a read; only Problem() tells
    // them apart.
    const std::string Direction = Text("access");
    if (Problem_.empty() && Direction != "read" && Direction != "write") {
      Fail("\"access\" must be \"read\" or \"write\"");
    }
    return Direction == "write";
  }
  uint8_t Width() {
    const uint64_t Width = Unsigned("width", 4);
    // The range check lets 0 and 3 through, so they are refused here. The value is still returned,
    // with the problem set.
    if (Problem_.empty() && Width != 1 && Width != 2 && Width != 4) {
      Fail("\"width\" must be 1, 2 or 4");
    }
    return static_cast<uint8_t>(Width);
  }
  // Checks that the name is known but returns the text, not the code: Access keeps statuses by
  // name, and SameAnswer compares them as strings.
  std::string Status() {
    const std::string Name = Text("status");
    EFI_STATUS Status;
    if (Problem_.empty() && !StatusFromName(Name, &Status)) {
      Fail("\"status\" must name a status (\"Success\", \"Device Error\", ...), not \"" + Name + "\"");
    }
    return Name;
  }
  // Keeps the first message and drops later ones. It does not stop the reading: a later read still
  // looks up its own field, so callers must check Problem() before they use any value.
  void Fail(const std::string &Problem) {
    if (Problem_.empty()) Problem_ = Problem;
  }

 private:
  // The pointer returned points into the line. A key present with a JSON null is found here and
  // then refused by the caller's type check.
  const json *Find(const char *Key) {
    auto Found = Line_.find(Key);
    if (Found == Line_.end()) {
      Fail(std::string("\"") + Key + "\" is missing");
      return nullptr;
    }
    return &*Found;
  }
  const json &Line_;
  std::string Problem_;
};

// Walks the operation numbers from 0 until the name is "unknown". This needs the named operations
// to be numbered without a gap: a gap would hide the names after it.
bool KnownSmbusOperation(const std::string &Name) {
  for (unsigned Operation = 0; std::string(SmbusOperationName(Operation)) != "unknown"; Operation++) {
    if (Name == SmbusOperationName(Operation)) return true;
  }
  return false;
}

// One access line into Out; false with Problem set when a field is wrong.
void ReadAccess(Fields &F, const std::string &Kind, Access *Out) {
  // Reads on after a bad field, so Out can be partly filled with zeros; the caller checks
  // F.Problem() before keeping it.
  Access &A = *Out;
  if (Kind == "port") {
    A.Kind = AccessKind::Port;
    A.Where = static_cast<uint32_t>(F.Unsigned("port", 0xFFFF));
    A.Width = F.Width();
    A.IsWrite = F.IsWrite();
    A.Value = static_cast<uint32_t>(F.Unsigned("value", 0xFFFFFFFFu));
  } else if (Kind == "pci") {
    A.Kind = AccessKind::Pci;
    const uint64_t Bus = F.Unsigned("bus", 0xFF), Device = F.Unsigned("device", 31),
                   Function = F.Unsigned("function", 7);
    // The same packing as PciAccessOf: bus 0, device 31, function 2 become 0x1F02. SameRequest
    // compares the packed number, so both places must agree.
    A.Where = static_cast<uint32_t>(Bus << 16 | Device << 8 | Function);
    A.Offset = static_cast<uint16_t>(F.Unsigned("offset", 4095));
    A.Width = F.Width();
    A.IsWrite = F.IsWrite();
    A.Value = static_cast<uint32_t>(F.Unsigned("value", 0xFFFFFFFFu));
  } else if (Kind == "smbus") {
    A.Kind = AccessKind::Smbus;
    A.Where = static_cast<uint32_t>(F.Unsigned("address", 0x7F));
    A.Operation = F.Text("operation");
    if (F.Problem().empty() && !KnownSmbusOperation(A.Operation)) {
      F.Fail("\"operation\" must name an SMBus operation (\"read block\", ...), not \"" + A.Operation + "\"");
    }
    A.Offset = static_cast<uint16_t>(F.Unsigned("command", 0xFF));
    A.Pec = F.Bool("pec");
    A.Written = F.Bytes("written");
    A.Read = F.Bytes("read");
    A.Status = F.Status();
    // An SMBus line has no "access" key; the direction follows from the bytes sent, as in
    // SmbusAccessOf.
    A.IsWrite = !A.Written.empty();
  } else {
    // The last branch takes whatever is left, so ParseCapture must pass only the four access
    // kinds. IsWrite stays false for a pad.
    A.Kind = AccessKind::Gpio;
    A.Where = static_cast<uint32_t>(F.Unsigned("pad", 0xFFFFFFFFu));
    A.Value = static_cast<uint32_t>(F.Unsigned("value", 0xFFFFFFFFu));
    A.Status = F.Status();
  }
}

}  // namespace

// A value that was read is part of the answer and is left out here; a value written is part of the
// request and must match.
bool SameRequest(const Access &A, const Access &B) {
  if (A.Kind != B.Kind || A.IsWrite != B.IsWrite || A.Where != B.Where) return false;
  switch (A.Kind) {
    case AccessKind::Port:
    case AccessKind::Pci:
      return A.Offset == B.Offset && A.Width == B.Width && (!A.IsWrite || A.Value == B.Value);
    case AccessKind::Smbus:
      return A.Offset == B.Offset && A.Operation == B.Operation && A.Pec == B.Pec && A.Written == B.Written;
    case AccessKind::Gpio:
      // The pad number was already compared as Where, and an input read asks nothing more.
      return true;
  }
  return false;
}

// Compares all three answer fields whatever the kind. This works because the converters and
// ReadAccess leave the fields a kind does not use at their defaults. It does not check that the
// requests match.
bool SameAnswer(const Access &A, const Access &B) {
  return A.Value == B.Value && A.Read == B.Read && A.Status == B.Status;
}

std::string Describe(const Access &A, bool WithAnswer) {
  const std::string Direction = A.IsWrite ? "write" : "read";
  std::string Text;
  switch (A.Kind) {
    case AccessKind::Port:
      Text = "port " + Direction + " " + Hex(A.Where, 2) + " (" + std::to_string(A.Width) + " byte" +
             (A.Width == 1 ? "" : "s") + ")";
      // A written value belongs to the request, so it is shown even without WithAnswer. Two hex
      // digits per byte: width 1 prints 0x02, width 4 prints 0x00000002.
      if (A.IsWrite) return Text + " <- " + Hex(A.Value, 2 * A.Width);
      return WithAnswer ? Text + " -> " + Hex(A.Value, 2 * A.Width) : Text;
    case AccessKind::Pci: {
      char Place[32];
      // Unpacks Where again: 0x1F02 prints as 00:1F.2.
      std::snprintf(Place, sizeof(Place), "%02X:%02X.%X", A.Where >> 16, (A.Where >> 8) & 0xFF, A.Where & 0xFF);
      Text = "pci " + Direction + " " + Place + " offset " + Hex(A.Offset) + " (" + std::to_string(A.Width) +
             " byte" + (A.Width == 1 ? "" : "s") + ")";
      if (A.IsWrite) return Text + " <- " + Hex(A.Value, 2 * A.Width);
      return WithAnswer ? Text + " -> " + Hex(A.Value, 2 * A.Width) : Text;
    }
    case AccessKind::Smbus:
      Text = "smbus " + A.Operation + " address " + Hex(A.Where) + " command " + Hex(A.Offset) +
             (A.Pec ? " with PEC" : "") + (A.Written.empty() ? "" : " writing " + HexBytes(A.Written));
      return WithAnswer ? Text + " -> " + A.Status + (A.Read.empty() ? "" : " " + HexBytes(A.Read)) : Text;
    case AccessKind::Gpio:
      Text = "gpio input of pad " + Hex(A.Where, 8);
      return WithAnswer ? Text + " -> " + std::to_string(A.Value) + " (" + A.Status + ")" : Text;
  }
  return Text;
}

// Shifts the packed PCI place back into bus, device and function, and writes byte lists as arrays
// of numbers, as Fields::Bytes expects them.
json AccessLine(const Access &A, uint64_t TimeNs) {
  const char *Direction = A.IsWrite ? "write" : "read";
  switch (A.Kind) {
    case AccessKind::Port:
      return {{"time_ns", TimeNs}, {"kind", "port"},       {"port", A.Where},
              {"width", A.Width},  {"access", Direction},  {"value", A.Value}};
    case AccessKind::Pci:
      return {{"time_ns", TimeNs},       {"kind", "pci"},      {"bus", A.Where >> 16},
              {"device", (A.Where >> 8) & 0xFF}, {"function", A.Where & 0xFF}, {"offset", A.Offset},
              {"width", A.Width},         {"access", Direction}, {"value", A.Value}};
    case AccessKind::Smbus:
      return {{"time_ns", TimeNs},   {"kind", "smbus"},          {"address", A.Where},
              {"operation", A.Operation}, {"command", A.Offset}, {"pec", A.Pec},
              {"written", A.Written}, {"read", A.Read},           {"status", A.Status}};
    case AccessKind::Gpio:
      return {{"time_ns", TimeNs}, {"kind", "gpio"}, {"pad", A.Where}, {"value", A.Value}, {"status", A.Status}};
  }
  return {};
}

// Offset, Read and Status keep their defaults, as they do for a port line read from a capture;
// otherwise equal accesses would compare as different.
Access PortAccessOf(const PortAccess &A) {
  Access Out;
  Out.Kind = AccessKind::Port;
  Out.Where = A.Port;
  Out.Width = A.Width;
  Out.IsWrite = A.IsWrite;
  Out.Value = A.Value;
  return Out;
}

Access PciAccessOf(const PciConfigAccess &A) {
  Access Out;
  Out.Kind = AccessKind::Pci;
  // Bus is widened before the shift so that it lands in bits 16 to 23.
  Out.Where = uint32_t{A.Bus} << 16 | uint32_t{A.Device} << 8 | A.Function;
  Out.Offset = A.Offset;
  Out.Width = A.Width;
  Out.IsWrite = A.IsWrite;
  Out.Value = A.Value;
  return Out;
}

Access SmbusAccessOf(const SmbusTransactionRecord &R) {
  Access Out;
  Out.Kind = AccessKind::Smbus;
  Out.Where = R.Address;
  Out.Offset = R.Command;
  Out.Operation = SmbusOperationName(R.Operation);
  Out.Pec = R.Pec;
  Out.Written = R.Written;
  Out.IsWrite = !R.Written.empty();
  Out.Read = R.Read;
  Out.Status = StatusName(R.Status);
  return Out;
}

// Built from the full conversion, so a request is formed the same way as a recorded access and
// SameRequest can match them.
Access SmbusRequestOf(const SmbusTransactionRecord &R) {
  Access Out = SmbusAccessOf(R);
  Out.Read.clear();
  Out.Status.clear();
  return Out;
}

// The port the driver polls on an interface: KCS status, BT control, SMIC flags.
uint32_t PolledPort(const CapturedInterface &I) {
  switch (I.Type) {
    case IPMI_INTERFACE_TYPE_KCS:
      // KCS with base 3234 and offset 1 is polled at port 3235. The sum is made in 32 bits, so it
      // cannot wrap back to a low port.
      return uint32_t{I.Base} + I.Offset;
    case IPMI_INTERFACE_TYPE_BT:
      return I.Base;
    case IPMI_INTERFACE_TYPE_SMIC:
      return uint32_t{I.Base} + 2;
    default:
      // Lies above the highest port number, 0xFFFF, so an interface of another type matches no
      // port access.
      return UINT32_MAX;
  }
}

bool IsPoll(const Access &A, const std::vector<CapturedInterface> &Interfaces) {
  if (A.IsWrite) return false;
  switch (A.Kind) {
    case AccessKind::Gpio:
      return true;
    case AccessKind::Smbus:
      // Writes have already returned, so this transaction sent no bytes; any status other than
      // success counts as not ready yet.
      return A.Status != "Success";
    case AccessKind::Pci:
      return false;
    case AccessKind::Port:
      break;
  }
  // With an empty interface list no port read counts as a poll.
  return std::any_of(Interfaces.begin(), Interfaces.end(),
                     [&A](const CapturedInterface &I) { return A.Where == PolledPort(I); });
}

std::vector<CapturedInterface> CapturedInterfaces(const std::vector<IPMI_INTERFACE_ENTRY> &Entries) {
  std::vector<CapturedInterface> Out;
  for (const IPMI_INTERFACE_ENTRY &E : Entries) {
    Out.push_back({E.InterfaceType, E.BaseAddress, E.AddressOffset});
  }
  return Out;
}

json InterfacesJson(const std::vector<CapturedInterface> &Interfaces) {
  // Starts as an array so that an empty list is written as [] and not null, which ParseCapture
  // would refuse.
  json Out = json::array();
  for (const CapturedInterface &I : Interfaces) {
    Out.push_back({{"type", I.Type}, {"base", I.Base}, {"offset", I.Offset}});
  }
  return Out;
}

// Tries the codes 0 to 63, each plain and then with the error bit, and compares the names.
// "Success" matches at once as code 0. Status is left unchanged when nothing matches.
bool StatusFromName(const std::string &Name, EFI_STATUS *Status) {
  for (EFI_STATUS Code = 0; Code < 64; Code++) {
    for (EFI_STATUS Candidate : {Code, static_cast<EFI_STATUS>(Code | MAX_BIT)}) {
      // Skips the error bit standing alone, with no code under it.
      if ((Candidate & ~MAX_BIT) == 0 && Candidate != 0) continue;
      if (StatusName(Candidate) == Name) {
        *Status = Candidate;
        return true;
      }
    }
  }
  return false;
}

// Fills a local Capture and moves it to Out only after the last check, so every refusal leaves Out
// as it was.
bool ParseCapture(const std::string &Text, const std::string &Path, Capture *Out, std::string *Error) {
  Capture C;
  C.Path = Path;
  std::istringstream In(Text);
  std::string Line;
  size_t Number = 0;
  uint64_t LastTime = 0;
  size_t LastTimeLine = 0;
  // Returns false so that a caller can set the message and leave in one statement.
  auto Refuse = [&](size_t At, const std::string &Problem) {
    *Error = Path + ":" + std::to_string(At) + ": " + Problem;
    return false;
  };
  while (std::getline(In, Line)) {
    Number++;
    const bool Last = In.peek() == std::char_traits<char>::eof();
    // A last line without a newline is only suspected of being cut off: if it still parses as an
    // object it is accepted, and otherwise the message says truncated.
    const bool Cut = Last && !Text.empty() && Text.back() != '\n';
    // With exceptions turned off, bad JSON comes back as a discarded value. A blank line ends up
    // there too and is refused.
    json J = json::parse(Line, nullptr, false);
    if (J.is_discarded() || !J.is_object()) {
      if (Cut) return Refuse(Number, "truncated: the last line is cut off");
      return Refuse(Number, "not a JSON object: a capture holds one JSON object a line");
    }
    // Zero means no outcome has been seen yet; line numbers start at 1, so it cannot be mistaken
    // for a real line.
    if (C.OutcomeLine != 0) {
      return Refuse(Number, "a line after the outcome (line " + std::to_string(C.OutcomeLine) + ")");
    }
    Fields F(J);
    const std::string Kind = F.Text("kind");
    const uint64_t Time = F.Unsigned("time_ns", UINT64_MAX);
    if (!F.Problem().empty()) return Refuse(Number, F.Problem());
    if (Number == 1) {
      if (Kind != "capture") {
        return Refuse(1, "not a capture: the first line must be the capture line (\"kind\":\"capture\"), not \"" +
                             Kind + "\"");
      }
      // A missing or mistyped format also reads as 0, but then a problem is set and the refusal
      // after this block reports it. The message below can therefore read the number without a
      // check.
      if (F.Unsigned("format", 1000) != kCaptureFormat && F.Problem().empty()) {
        return Refuse(1, "capture format " + std::to_string(J["format"].get<uint64_t>()) +
                             " is not known; this tool reads format " + std::to_string(kCaptureFormat));
      }
      C.RecordedOn = F.Text("recorded_on");
      C.Platform = F.Text("platform");
      C.TscHz = F.Unsigned("tsc_hz", UINT64_MAX);
      C.SmbusPec = F.Bool("smbus_pec");
      if (F.Problem().empty() && (C.TscHz < 1000000 || C.TscHz > 10000000000ULL)) {
        F.Fail("\"tsc_hz\" must be a counter frequency from 1 MHz to 10 GHz");
      }
      // contains comes first because [] on a missing key would insert it into the object.
      if (F.Problem().empty() && (!J.contains("command") || !J["command"].is_array())) {
        F.Fail("\"command\" must be a list of words");
      }
      if (F.Problem().empty()) {
        for (const json &Word : J["command"]) {
          if (!Word.is_string()) F.Fail("\"command\" must be a list of words");
          else C.Command.push_back(Word.get<std::string>());
        }
      }
      if (F.Problem().empty() && (!J.contains("interfaces") || !J["interfaces"].is_array())) {
        F.Fail("\"interfaces\" must be a list of {type, base, offset}");
      }
      if (F.Problem().empty()) {
        for (const json &I : J["interfaces"]) {
          if (!I.is_object()) {
            F.Fail("\"interfaces\" must be a list of {type, base, offset}");
            break;
          }
          // Each entry has its own Fields and so its own first problem, which is passed on with
          // the prefix "interfaces: ". The braces below read type, base and offset in that order,
          // so the first bad one is named.
          Fields IF(I);
          CapturedInterface Captured{static_cast<uint8_t>(IF.Unsigned("type", 0xFF)),
                                     static_cast<uint16_t>(IF.Unsigned("base", 0xFFFF)),
                                     static_cast<uint16_t>(IF.Unsigned("offset", 0xFFFF))};
          if (!IF.Problem().empty()) F.Fail("interfaces: " + IF.Problem());
          C.Interfaces.push_back(Captured);
        }
      }
      if (!F.Problem().empty()) return Refuse(1, F.Problem());
      continue;
    }
    if (Kind == "capture") return Refuse(Number, "a second capture line (the first is line 1)");
    // Equal times are allowed; only a step back is refused, such as 8000 after 9000. This covers
    // every line after the first, also those that are left aside.
    if (Time < LastTime) {
      return Refuse(Number, "out of order: time " + std::to_string(Time) + " ns comes after " +
                                std::to_string(LastTime) + " ns (line " + std::to_string(LastTimeLine) + ")");
    }
    LastTime = Time;
    LastTimeLine = Number;
    if (Kind == "port" || Kind == "pci" || Kind == "smbus" || Kind == "gpio") {
      RecordedAccess R;
      R.TimeNs = Time;
      R.Line = Number;
      ReadAccess(F, Kind, &R.What);
      if (!F.Problem().empty()) return Refuse(Number, Kind + ": " + F.Problem());
      C.Accesses.push_back(std::move(R));
    } else if (Kind == "debug") {
      RecordedDebugLine D{static_cast<uint32_t>(F.Unsigned("level", 0xFFFFFFFFu)), F.Text("text"), Number};
      if (!F.Problem().empty()) return Refuse(Number, "debug: " + F.Problem());
      C.DebugLines.push_back(std::move(D));
    } else if (Kind == "bmc" || Kind == "fault") {
      // What the models saw (a message that reached a BMC, a fault that fired), not an
      // access of the driver: read and left aside.
    } else if (Kind == "outcome") {
      // Called only for its check that the field is a string; the text itself stays in the Outcome
      // object.
      F.Text("entry_status");
      if (F.Problem().empty() && (!J.contains("variable") || !J["variable"].is_object())) {
        F.Fail("\"variable\" must be the variable after the boot ({\"present\", ...})");
      }
      if (F.Problem().empty() && (!J.contains("requests") || !J["requests"].is_array())) {
        F.Fail("\"requests\" must be the list of request results");
      }
      if (!F.Problem().empty()) return Refuse(Number, "outcome: " + F.Problem());
      C.Outcome = J;
      C.OutcomeLine = Number;
    } else {
      return Refuse(Number, "unknown kind \"" + Kind + "\"; accepted: port, pci, smbus, gpio, debug, bmc, fault, outcome");
    }
  }
  // Happens only for an empty text; a single newline already counts as a line and is refused in
  // the loop.
  if (Number == 0) {
    *Error = Path + ": empty: not a capture";
    return false;
  }
  // Catches a capture whose lines are all whole but which stops early, even one holding just its
  // capture line.
  if (C.OutcomeLine == 0) {
    *Error = Path + ":" + std::to_string(Number) + ": truncated: the capture ends without its outcome line";
    return false;
  }
  *Out = std::move(C);
  return true;
}

// A file that cannot be read is reported without a line number, and Out stays untouched in that
// case too.
bool ReadCapture(const std::string &Path, Capture *Out, std::string *Error) {
  const std::optional<std::string> Text = ReadFileText(Path);
  if (!Text) {
    *Error = Path + ": cannot read the capture";
    return false;
  }
  return ParseCapture(*Text, Path, Out, Error);
}

}  // namespace host::tool

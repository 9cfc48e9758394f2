// A capture: what --trace writes and --replay reads back. One JSON object a line, in
// time order: first the capture line (where it was recorded: the platform, its
// hand-over interfaces, the command), then every access the driver made (port, PCI
// configuration, SMBus transaction, GPIO input) with the debug lines between them,
// last the outcome (entry status, variable, request results).
//
//   {"time_ns":0,"kind":"capture","format":1,"recorded_on":"models","platform":"(embedded default)",
//    "command":["boot"],"interfaces":[{"type":1,"base":3234,"offset":1}],"tsc_hz":2400000000,"smbus_pec":true}
//   {"time_ns":1000,"kind":"port","port":3235,"width":1,"access":"read","value":0}
//   {"time_ns":8000,"kind":"pci","bus":0,"device":31,"function":2,"offset":68,"width":1,"access":"read","value":128}
//   {"time_ns":9000,"kind":"smbus","address":18,"operation":"write block","command":2,"pec":true,
//    "written":[24,1],"read":[],"status":"Success"}
//   {"time_ns":9500,"kind":"gpio","pad":16842773,"value":0,"status":"Success"}
//   {"time_ns":9600,"kind":"debug","level":64,"text":"[IpmiInterfaceSmm] ..."}
//   {"time_ns":99000,"kind":"outcome","entry_status":"Success","variable":{...},"requests":[...]}
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "IpmiInterface.h"
#include "Platform/PciConfig.h"
#include "Platform/PortIo.h"
#include "Platform/SmbusHostController.h"

namespace host::tool {

constexpr int kCaptureFormat = 1;

enum class AccessKind : uint8_t { Port, Pci, Smbus, Gpio };

// One access as the driver made it or as a capture holds it: what was asked (kind,
// place, width, what was written) and what came back (value, bytes read, status).
struct Access {
  AccessKind Kind = AccessKind::Port;
  bool IsWrite = false;     // port or PCI write; an SMBus transaction that sends bytes
  uint32_t Where = 0;       // port; PCI bus << 16 | device << 8 | function; SMBus address; GPIO pad
  uint16_t Offset = 0;      // PCI register offset; SMBus command
  uint8_t Width = 0;        // port and PCI: 1, 2 or 4 bytes
  std::string Operation;    // SMBus operation name ("read block")
  bool Pec = false;
  std::vector<uint8_t> Written;
  uint32_t Value = 0;       // the value read or written (port, PCI), the pad's input value
  std::vector<uint8_t> Read;
  std::string Status;       // SMBus and GPIO: the status by name
};

// Whether B asks the same as A (for a write: writes the same), and answers the same.
bool SameRequest(const Access &A, const Access &B);
bool SameAnswer(const Access &A, const Access &B);
// "port read 0xCA3 (1 byte)" and, with the answer, "... -> 0x02".
std::string Describe(const Access &A, bool WithAnswer);

// An access from what a bus or controller reports of it.
Access PortAccessOf(const PortAccess &A);
Access PciAccessOf(const PciConfigAccess &A);
Access SmbusAccessOf(const SmbusTransactionRecord &R);
// What a transaction asks, before any answer: a request a replay meets.
Access SmbusRequestOf(const SmbusTransactionRecord &R);

// The capture line of an access (without a port's model and register names).
nlohmann::ordered_json AccessLine(const Access &A, uint64_t TimeNs);

struct RecordedAccess {
  Access What;
  uint64_t TimeNs = 0;
  size_t Line = 0;  // 1 is the file's first line
};

struct RecordedDebugLine {
  uint32_t Level = 0;
  std::string Text;
  size_t Line = 0;
};

// The hand-over interface an access was recorded for, as the capture line keeps it.
struct CapturedInterface {
  uint8_t Type = 0;
  uint16_t Base = 0;
  uint16_t Offset = 0;
  bool operator==(const CapturedInterface &) const = default;
};

struct Capture {
  std::string Path;
  std::string RecordedOn;  // "models" or "hardware"
  std::string Platform;
  std::vector<std::string> Command;
  std::vector<CapturedInterface> Interfaces;
  uint64_t TscHz = 0;
  bool SmbusPec = true;  // the SMBus host controller offered the packet error code
  std::vector<RecordedAccess> Accesses;
  std::vector<RecordedDebugLine> DebugLines;
  nlohmann::ordered_json Outcome;  // entry_status, variable, requests
  size_t OutcomeLine = 0;
};

// Whether a recorded access is a read the driver polls: an interface's status register
// (KCS status, BT control, SMIC flags) of the capture's interfaces, a GPIO input, or an
// SMBus transaction that wrote nothing and failed (a target not ready yet).
bool IsPoll(const Access &A, const std::vector<CapturedInterface> &Interfaces);

// The hand-over entries of a platform as a capture line names them.
std::vector<CapturedInterface> CapturedInterfaces(const std::vector<IPMI_INTERFACE_ENTRY> &Entries);
nlohmann::ordered_json InterfacesJson(const std::vector<CapturedInterface> &Interfaces);

// Reads and checks a whole capture. On a bad file returns false, with Error naming the
// file and line ("trace.jsonl:17: ...") and what is wrong; Out is then untouched.
bool ReadCapture(const std::string &Path, Capture *Out, std::string *Error);
// The same from text (Path names it in messages).
bool ParseCapture(const std::string &Text, const std::string &Path, Capture *Out, std::string *Error);

// An EFI_STATUS from the name StatusName gives it; false for a name it never gives.
bool StatusFromName(const std::string &Name, EFI_STATUS *Status);

}  // namespace host::tool

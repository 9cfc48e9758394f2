// Writes the seed corpora: each seed is what the faithful model answered to a
// request, recorded in the input layout of its fuzz target, so that every target
// starts from inputs that reach a complete request and the fuzzer mutates from there.
//
//   build/fuzz/Fuzz/FuzzSeedWriter Fuzz/corpus
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "Platform/SmbusHostController.h"
#include "Simulator/BtModel.h"
#include "Simulator/KcsModel.h"
#include "Simulator/SmicModel.h"
#include "Simulator/SsifModel.h"
#include "Support/BringUpFuzz.h"
#include "Support/FuzzSupport.h"
#include "Support/PortTransportFuzz.h"
#include "Support/SsifFuzz.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Set by main from the command line before the first seed is written. Write joins each target's
// folder to it.
fs::path gRoot;

// Opening the stream truncates, so a second seed of the same name in a target's folder replaces
// the first. Names must therefore differ within a target, which is why the callers build them from
// the request, the flags or the format.
void Write(const std::string &Target, const std::string &Name, const Bytes &Seed) {
  fs::create_directories(gRoot / Target);
  std::ofstream Out(gRoot / Target / ("seed-" + Name), std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Seed.data()), (std::streamsize)Seed.size());
}

struct Request {
  const char *Name;
  // NetFn/LUN in the low byte, the command in the high byte: 0x0118 is Get Device ID, sent as 18h
  // 01h.
  uint16_t NetFnLunCmd;
  uint8_t DataSize;
};
// Get Device ID, a short unknown command (C1h), a long one that needs every byte.
constexpr Request kRequests[] = {
    {"get-device-id", IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), 0},
    {"unknown-command", IPMI_NETFN_LUN_CMD(0x06, 0, 0x7F), 3},
    {"long-request", IPMI_NETFN_LUN_CMD(0x0A, 0, 0x7F), 40},
};

// The five bytes in front of the recorded answers; Get Device ID gives 0, 255, the budget byte,
// 18h, 01h. The 255 equals the size of the Response buffers that PortSeeds and SsifSeeds pass. The
// data bytes themselves are not stored, only their number.
Bytes Header(const Request &R, uint8_t BudgetByte) {
  return {R.DataSize, 255, BudgetByte, (uint8_t)R.NetFnLunCmd, (uint8_t)(R.NetFnLunCmd >> 8)};
}

// A pattern of 1, 8, 15 and so on, cut to 8 bits: index 36 gives 253, index 37 gives 260, stored
// as 4. As 7 is odd, no value repeats within the 255 bytes a size can ask for, so a lost or
// swapped byte shows.
Bytes RequestData(uint8_t Size) {
  Bytes Data(Size);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    Data[Index] = static_cast<uint8_t>(Index * 7 + 1);
  }
  return Data;
}

// The register reads of one request through the faithful model, as the port targets read them.
void PortSeeds(const std::string &Target, void (*Bind)(IPMI_INTERFACE_PRIVATE *), uint16_t RegisterCount,
               const std::function<std::unique_ptr<host::PortDevice>(host::HostPlatform &, host::BmcBackend &)> &Attach) {
  for (const Request &R : kRequests) {
    // A new platform, BMC and model for each request, so no seed depends on the state an earlier
    // request left behind.
    host::fuzz::BootedPlatform Booted;
    host::SimulatedBmc Bmc(Booted.Platform.Clock);
    std::unique_ptr<host::PortDevice> Model = Attach(Booted.Platform, Bmc);
    Bytes Seed = Header(R, host::fuzz::kSeedBudgetByte);
    // The observer appends to Seed while ExecuteIpmiCmd runs below, so the header has to be in
    // place first and the reads follow in the order the driver made them.
    Booted.Platform.Ports.AddObserver([&](const host::PortAccess &A) {
      // Only reads count, since the input stands in for what the device answers. The range is
      // 0xCA2 up to 0xCA2 + RegisterCount - 1, so 0xCA2 and 0xCA3 for KCS. A read of another port
      // would shift every byte after it.
      if (!A.IsWrite && A.Port >= 0xCA2 && A.Port < 0xCA2 + RegisterCount) {
        Seed.push_back((uint8_t)A.Value);
      }
    });
    IPMI_INTERFACE_PRIVATE *Private = Booted.NewRecord();
    Private->BaseAddress = 0xCA2;
    Private->AddressOffset = 1;
    // Taken from the same budget byte that Header stored, so the recording runs under the budget
    // its seed names.
    Private->Timeout = host::fuzz::BudgetNs(host::fuzz::kSeedBudgetByte);
    Bind(Private);
    Bytes Data = RequestData(R.DataSize);
    UINT8 Response[255];
    UINT8 Count = sizeof(Response);
    EFI_STATUS Status = Private->Protocol.ExecuteIpmiCmd(&Private->Protocol, R.NetFnLunCmd,
                                                         Data.empty() ? nullptr : Data.data(), R.DataSize, Response,
                                                         &Count, nullptr);
    // An error is reported but does not hold the seed back: the bytes read up to that point are
    // written either way.
    std::printf("%s %s: %s, %zu bytes\n", Target.c_str(), R.Name, EFI_ERROR(Status) ? "error" : "success", Seed.size());
    Write(Target, R.Name, Seed);
  }
}

// The SSIF model's answers in the hostile target's layout.
class RecordingTarget : public host::SmbusTarget {
 public:
  RecordingTarget(host::SmbusTarget &Model, Bytes &Seed) : Model_(Model), Seed_(Seed) {}
  // One status byte per transaction, then count and data for an acknowledged block read. A block
  // AA BB CC becomes 00 03 AA BB CC, an acknowledged write just 00, a refused transaction just 01.
  host::SmbusResponse Transact(const host::SmbusRequest &Request) override {
    host::SmbusResponse Response = Model_.Transact(Request);
    Seed_.push_back(Response.Acknowledge ? 0x00 : 0x01);
    if (Request.Operation == EfiSmbusReadBlock && Response.Acknowledge) {
      Seed_.push_back((uint8_t)Response.Data.size());
      Seed_.insert(Seed_.end(), Response.Data.begin(), Response.Data.end());
    }
    return Response;
  }

 private:
  host::SmbusTarget &Model_;
  Bytes &Seed_;
};

// The faithful controller's results in the hostile controller's layout.
struct RecordingController {
  // Has to stay the first member: Execute gets a pointer to it and casts that to the whole
  // RecordingController.
  EFI_SMBUS_HC_PROTOCOL Protocol;
  host::SmbusHostController *Controller;
  Bytes *Seed;
  static EFI_STATUS EFIAPI Execute(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS Address,
                                   EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN Pec,
                                   UINTN *Length, VOID *Buffer) {
    auto *Self = reinterpret_cast<RecordingController *>(const_cast<EFI_SMBUS_HC_PROTOCOL *>(This));
    EFI_STATUS Status = Self->Controller->Execute(Address, Command, Operation, Pec, Length, Buffer);
    Self->Seed->push_back(Status == EFI_SUCCESS ? 0 : 1);  // index 1: EFI_DEVICE_ERROR
    // Read after the call, so it is the length the controller left there. Unlike RecordingTarget,
    // this layout has a length byte for every operation, writes and failures included.
    Self->Seed->push_back((uint8_t)*Length);
    if (Operation == EfiSmbusReadBlock) {
      const auto *Read = static_cast<const uint8_t *>(Buffer);
      // A failed block read adds no data bytes, whatever length was recorded for it.
      Self->Seed->insert(Self->Seed->end(), Read, Read + (Status == EFI_SUCCESS ? *Length : 0));
    }
    return Status;
  }
};

// Twelve seeds: two targets, short and long answers, three requests. The two targets record at
// different levels, the SMBus device or the controller protocol, and so need different layouts.
void SsifSeeds() {
  for (int Reassembly = 0; Reassembly < 2; Reassembly++) {
    for (int LongAnswer = 0; LongAnswer < 2; LongAnswer++) {
      for (const Request &R : kRequests) {
        host::fuzz::BootedPlatform Booted;
        host::SimulatedBmc Bmc(Booted.Platform.Clock);
        if (LongAnswer) {
          Bmc.Faults.ResponseLength = 70;  // answered in several read blocks
        }
        host::SsifModel Model(Booted.Platform.Clock, Bmc);
        host::SmbusHostController Controller(Booted.Platform.Clock);
        Bytes Seed = Header(R, 0x3F);
        RecordingTarget Recorder(Model, Seed);
        // Only the Execute slot is filled; the other three are null, so the driver must reach the
        // controller through Execute alone.
        RecordingController Forward{{RecordingController::Execute, nullptr, nullptr, nullptr}, &Controller, &Seed};
        IPMI_INTERFACE_PRIVATE *Private = Booted.NewRecord();
        Private->Timeout = host::fuzz::SsifBudgetNs(0x3F);
        // Both recorders write to the same Seed, so just one is wired in. For reassembly the model
        // sits on the controller and Forward wraps the controller; otherwise Recorder takes the
        // model's place at the device address.
        if (Reassembly) {
          Model.AttachTo(Controller);
          Private->SmbusProtocol = &Forward.Protocol;
        } else {
          Controller.Attach(host::ssif::DefaultAddress, &Recorder);
          Private->SmbusProtocol = Controller.Protocol();
        }
        BindSsifTransport(Private);
        Bytes Data = RequestData(R.DataSize);
        UINT8 Response[255];
        UINT8 Count = sizeof(Response);
        EFI_STATUS Status = Private->Protocol.ExecuteIpmiCmd(&Private->Protocol, R.NetFnLunCmd,
                                                             Data.empty() ? nullptr : Data.data(), R.DataSize,
                                                             Response, &Count, nullptr);
        const std::string Target = Reassembly ? "SsifReassemblyFuzz" : "SsifTransportFuzz";
        const std::string Name = std::string(R.Name) + (LongAnswer ? "-long-answer" : "");
        std::printf("%s %s: %s, %zu bytes\n", Target.c_str(), Name.c_str(), EFI_ERROR(Status) ? "error" : "success",
                    Seed.size());
        Write(Target, Name, Seed);
        // Recorder was declared after Controller and is destroyed before it, so it is taken off
        // the bus while both still exist.
        Controller.Detach(host::ssif::DefaultAddress);
      }
    }
  }
}

// A faithful BMC with a controller behind it, its answers and attention in the bridged target's layout.
class RecordingBmc : public host::BmcBackend {
 public:
  RecordingBmc(host::SimulatedBmc &Bmc, Bytes &Seed) : Bmc_(Bmc), Seed_(Seed) {}
  // Recorded as 0, the data length, then the data: an answer of two bytes 00 20 becomes 00 02 00
  // 20.
  host::IpmiMessage Handle(const host::IpmiMessage &Request) override {
    host::IpmiMessage Answer = Bmc_.Handle(Request);
    Seed_.push_back(0x00);
    Seed_.push_back((uint8_t)Answer.Data.size());
    Seed_.insert(Seed_.end(), Answer.Data.begin(), Answer.Data.end());
    return Answer;
  }
  // Each query adds a byte, in between the answers, so the seed follows how often the KCS model
  // asks. The method can be const because Seed_ is a reference to a buffer outside the object.
  bool SmsAttention() const override {
    bool Attention = Bmc_.SmsAttention();
    Seed_.push_back(Attention ? 1 : 0);
    return Attention;
  }
  bool Started() const override { return true; }

 private:
  host::SimulatedBmc &Bmc_;
  Bytes &Seed_;
};

void BridgedSeeds() {
  for (uint8_t DataSize : {0, 5}) {
    host::fuzz::BootedPlatform Booted;
    host::SimulatedBmc Bmc(Booted.Platform.Clock);
    // The address has to match the 0x2C in the seed and in the call below, or the request would
    // name a controller this BMC does not have.
    Bmc.Controllers.push_back({0x2C, host::SimulatedBmc::DefaultDeviceId()});
    Bytes Seed = {DataSize, 0, 0x2C, 0x18, DataSize == 0 ? (uint8_t)0x01 : (uint8_t)0x7F};
    // Placed between the KCS model and the BMC, so the seed holds whole answers and not register
    // reads.
    RecordingBmc Recorder(Bmc, Seed);
    host::KcsModel Kcs(Booted.Platform.Clock, Recorder);
    Kcs.AttachTo(Booted.Platform.Ports, 0xCA2);
    IPMI_INTERFACE_PRIVATE *Private = Booted.NewRecord();
    Private->BaseAddress = 0xCA2;
    Private->AddressOffset = 1;
    BindKcsTransport(Private);
    IpmiInstallGetterSlots(Private);
    Bytes Data = RequestData(DataSize);
    UINT8 Response[248];
    UINT8 Count = 0;
    // The command is put together from the seed's own bytes 3 and 4, so both agree: 0x0118 without
    // data, 0x7F18 with five bytes.
    EFI_STATUS Status = Private->Protocol.SendBridgedIpmiCmd(&Private->Protocol, 0, 0x2C, Seed[3] | (Seed[4] << 8),
                                                             Data.empty() ? nullptr : Data.data(), DataSize, Response,
                                                             &Count);
    std::printf("BridgedAnswerFuzz %u data bytes: %s, %zu bytes\n", DataSize, EFI_ERROR(Status) ? "error" : "success",
                Seed.size());
    Write("BridgedAnswerFuzz", "data-" + std::to_string(DataSize), Seed);
  }
}

Bytes AsBytes(const void *Data, size_t Size) {
  const auto *P = static_cast<const uint8_t *>(Data);
  return Bytes(P, P + Size);
}

void BringUpSeeds() {
  host::PlatformDescription D = host::fuzz::BringUpDescription();
  Bytes Variable = host::VariableImage(D);
  Bytes Seed = {4};
  Seed.insert(Seed.end(), Variable.begin(), Variable.end());
  Write("MultiInterfaceVariableFuzz", "four-candidates", Seed);
  // An earlier phase recorded entry 1 (BT) for reuse in SMM.
  Bytes Reuse = Seed;
  // The leading 1 skips the MultiInterfaceNumber byte in front of the variable.
  Reuse[1 + offsetof(IPMI_MULTI_INTERFACE_HEADER, DxeInterface)] = 1;
  // One entry size past the header lands on entry 1.
  Reuse[1 + sizeof(IPMI_MULTI_INTERFACE_HEADER) + sizeof(IPMI_INTERFACE_ENTRY) + offsetof(IPMI_INTERFACE_ENTRY, DxeControl)] = 0x02;
  Write("MultiInterfaceVariableFuzz", "reuse-bt", Reuse);

  IPMI_HOB_DATA Record;
  // AsBytes copies every byte of the record, so fields not set below must be zero for the seed to
  // come out the same each time.
  std::memset(&Record, 0, sizeof(Record));
  Record.MultiInterfaceNumber = (UINT8)D.HandOver.Entries.size();
  // Nonzero, because HandOverFuzz compares it with a driver record that starts zeroed: a value
  // that was never copied would otherwise go unnoticed.
  Record.HandOffValue = 0x5A;
  Record.HandOffBlock.Value32 = 0x11223344;
  // Entry path with the variable, boot-services mode, entry path without the variable. The cut bit
  // stays clear, so the cut length of 0 has no effect. With four entries a seed is 3 + 40 + 4 * 13
  // = 95 bytes.
  for (uint8_t Flags : {0, 1, 2}) {
    Bytes HandOver = {Flags, Record.MultiInterfaceNumber, 0};
    Bytes RecordBytes = AsBytes(&Record, sizeof(Record));
    HandOver.insert(HandOver.end(), RecordBytes.begin(), RecordBytes.end());
    Bytes EntryBytes = AsBytes(D.HandOver.Entries.data(), D.HandOver.Entries.size() * sizeof(IPMI_INTERFACE_ENTRY));
    HandOver.insert(HandOver.end(), EntryBytes.begin(), EntryBytes.end());
    Write("HandOverFuzz", "flags-" + std::to_string(Flags), HandOver);
  }
}

void SmallSeeds() {
  // HECI: Get Device ID answered whole.
  Bytes Heci = {0, 255, 0x18, 0x01, 0, 18, 0x1C, 0x01, 0x00};
  // The reported length of 18 covers the three bytes 1C 01 00 and leaves 15 for the device ID.
  Bytes DeviceId = host::SimulatedBmc::DefaultDeviceId();
  Heci.insert(Heci.end(), DeviceId.begin(), DeviceId.end());
  Write("HeciReplyFuzz", "get-device-id", Heci);
  // Status index 0 is success, so the three reply bytes are looked at. Completion code C1h is
  // nonzero, which HeciReplyFuzz accepts as EFI_LOAD_ERROR with that one byte handed to the
  // caller.
  Bytes HeciError = {2, 255, 0x18, 0x7F, 0, 3, 0x1C, 0x7F, 0xC1};
  Write("HeciReplyFuzz", "invalid-command", HeciError);

  // Debug lines: one seed per format, with a short name.
  for (uint8_t Format = 0; Format < 7; Format++) {
    // The closing 8 is the number of letters in the name appended below.
    Bytes Line = {Format, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0, 0, 0, 0, 0, 0, 0x80, 8};
    for (char C : std::string("Function")) {
      Line.push_back((uint8_t)C);
    }
    Write("DebugLineFuzz", "format-" + std::to_string(Format), Line);
  }

  // RTC: each read is the index port (NMI mask clear) and then the data port.
  auto Reads = [](std::initializer_list<uint8_t> Values) {
    Bytes Out;
    for (uint8_t V : Values) {
      Out.push_back(0x00);
      Out.push_back(V);
    }
    return Out;
  };
  // Register B (BCD, 24 h), then register A (no update) before each time byte.
  Bytes Time = Reads({0x02, 0x00, 0x24, 0x00, 0x12, 0x00, 0x22, 0x00, 0x10, 0x00, 0x30, 0x00, 0x45, 0x00, 0x20});
  // Operation 0. The 15 data reads are the number ReadTime expects on success; year 24, month 12,
  // day 22, 10:30:45 and century 20 decode to 2024-12-22 10:30:45.
  Bytes Read = {0};
  Read.insert(Read.end(), Time.begin(), Time.end());
  Write("RtcContentsFuzz", "read-bcd", Read);
  Bytes OrDefault = Read;
  OrDefault[0] = 1;
  Write("RtcContentsFuzz", "read-or-default", OrDefault);
  Bytes Wait = {2};
  Bytes WaitReads = Reads({0x80, 0x80, 0x00, 0x80});  // D valid, A busy then idle, D valid
  Wait.insert(Wait.end(), WaitReads.begin(), WaitReads.end());
  Write("RtcContentsFuzz", "wait", Wait);
  // Operation 3 and its seven time bytes, which the target takes off before the RTC reads. The
  // year is 1900 + 31 * 4 + 0 = 2024.
  Bytes Set = {3, 31, 0, 12, 22, 10, 30, 45};  // 2024-12-22 10:30:45
  // Register B reads 02h, so SetTime expects 82h as the first data write and 02h as the last.
  Bytes SetReads = Reads({0x80, 0x00, 0x80, 0x02});  // D, A, D, then register B
  Set.insert(Set.end(), SetReads.begin(), SetReads.end());
  Write("RtcContentsFuzz", "set", Set);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  PortSeeds("KcsTransportFuzz", BindKcsTransport, 2, [](host::HostPlatform &P, host::BmcBackend &Bmc) {
    auto Model = std::make_unique<host::KcsModel>(P.Clock, Bmc);
    Model->AttachTo(P.Ports, 0xCA2);
    // Moving the pointer leaves the model where it is, so the address attached to the ports stays
    // valid while PortSeeds holds the result.
    return std::unique_ptr<host::PortDevice>(std::move(Model));
  });
  PortSeeds("BtTransportFuzz", BindBtTransport, 3, [](host::HostPlatform &P, host::BmcBackend &Bmc) {
    auto Model = std::make_unique<host::BtModel>(P.Clock, Bmc);
    Model->AttachTo(P.Ports, 0xCA2);
    return std::unique_ptr<host::PortDevice>(std::move(Model));
  });
  PortSeeds("SmicTransportFuzz", BindSmicTransport, 3, [](host::HostPlatform &P, host::BmcBackend &Bmc) {
    auto Model = std::make_unique<host::SmicModel>(P.Clock, Bmc);
    Model->AttachTo(P.Ports, 0xCA2);
    return std::unique_ptr<host::PortDevice>(std::move(Model));
  });
  SsifSeeds();
  BridgedSeeds();
  BringUpSeeds();
  SmallSeeds();
  return 0;
}

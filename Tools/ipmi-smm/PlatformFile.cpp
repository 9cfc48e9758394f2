/*
 * Reads a TOML platform description into a PlatformSetup. LoadPlatformFile fetches the text, and
 * ParsePlatformText starts from EmbeddedDefaultPlatform and lets ReadDocument hand each table to
 * its reader, so an absent key generally leaves the value already there. The order in ReadDocument
 * matters: BMCs come before whatever refers to them by index, port claims build up interface by
 * interface, and hand-over entries may be derived from the finished interfaces. Problems reach
 * ParsePlatformText as exceptions and go back to the caller as one line of text.
 */
#include "PlatformFile.h"

#include <filesystem>
#include <sstream>

#include "Calendar.h"
#include "ExternalBmcAddress.h"
#include "FileText.h"
#include "PlatformFileNames.h"
#include "ScheduleKeys.h"
#include "TomlReader.h"

namespace host::tool {
namespace {

// A message that quotes the file (a key, a value, the parser's view of the text) on one
// line: control characters as \n, \t or \xHH, so a hostile file cannot break the
// line or send terminal controls.
std::string OneLine(const std::string &Text) {
  static const char kHex[] = "0123456789abcdef";
  std::string Out;
  // The unsigned type keeps bytes from 0x80 up out of the control range. As a negative signed char
  // they would pass the test below 0x20, and UTF-8 text would not go through unchanged.
  for (unsigned char C : Text) {
    if (C == '\n') {
      Out += "\\n";
    } else if (C == '\t') {
      Out += "\\t";
    } else if (C < 0x20 || C == 0x7F) {
      // Two lowercase hex digits follow, high nibble first: the byte 0x1B becomes \x1b.
      Out += "\\x";
      Out += kHex[C >> 4];
      Out += kHex[C & 0x0F];
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

constexpr int64_t kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFFLL;
constexpr int64_t kMaxNs = 3600LL * 1000000000LL;  // an hour of virtual time

// A time in milliseconds of virtual time, up to an hour, kept in nanoseconds.
void ReadMs(TomlTable &T, const char *Key, uint64_t *OutNs) {
  int64_t Value = 0;
  // The bound is in milliseconds, 3600000, so the product stays within kMaxNs and cannot overflow;
  // 250 becomes 250000000. An absent key leaves *OutNs alone.
  if (T.Integer(Key, 0, kMaxNs / 1000000, &Value)) {
    *OutNs = static_cast<uint64_t>(Value) * 1000000ULL;
  }
}

// A time in microseconds of virtual time, up to an hour, kept in nanoseconds.
void ReadUs(TomlTable &T, const char *Key, uint64_t *OutNs) {
  int64_t Value = 0;
  if (T.Integer(Key, 0, kMaxNs / 1000, &Value)) {
    *OutNs = static_cast<uint64_t>(Value) * 1000ULL;
  }
}

// Writes the optional only when the key is given, which keeps index 0 distinct from no index at
// all.
void ReadOptionalIndex(TomlTable &T, const char *Key, std::optional<size_t> *Out, int64_t Max) {
  int64_t Value = 0;
  if (T.Integer(Key, 0, Max, &Value)) {
    *Out = static_cast<size_t>(Value);
  }
}
void ReadOptionalByte(TomlTable &T, const char *Key, std::optional<uint8_t> *Out) {
  int64_t Value = 0;
  if (T.Integer(Key, 0, kU8, &Value)) {
    *Out = static_cast<uint8_t>(Value);
  }
}

// Serves both an interface's standing faults table and its scheduled fault tables. It does not
// call Finish, because a scheduled table also holds the keys of its schedule; ReadInterface
// finishes the standing one. The other fault readers follow the same split.
void ReadKcsFaults(TomlTable &T, KcsFaults *F) {
  T.Flag("never_ready", &F->NeverReady);
  ReadMs(T, "busy_until_ms", &F->BusyUntilNs);
  ReadOptionalIndex(T, "error_at_write_byte", &F->ErrorAtWriteByte, 300);
  ReadOptionalIndex(T, "error_at_read_byte", &F->ErrorAtReadByte, 300);
  T.Number("error_code", &F->ErrorCode, 0, kU8);
  T.Number("error_transfers", &F->ErrorTransfers, -1, 1000000);
  ReadOptionalIndex(T, "drop_response_byte", &F->DropResponseByte, 300);
  ReadOptionalIndex(T, "duplicate_response_byte", &F->DuplicateResponseByte, 300);
  T.Bytes("extra_response_bytes", 256, &F->ExtraResponseBytes);
  ReadOptionalIndex(T, "cut_response_at", &F->CutResponseAt, 300);
  T.Flag("no_dummy_byte", &F->NoDummyByte);
  T.Flag("endless_response", &F->EndlessResponse);
  T.Flag("abort_never_idle", &F->AbortNeverIdle);
  T.Flag("ignore_abort", &F->IgnoreAbort);
  for (TomlTable &H : T.TableArray("ibf_hold")) {
    KcsIbfHold Hold;
    // The position is required because 0 is itself a valid one (WRITE_START) and cannot stand for
    // a key left out.
    if (!H.Number("at_write_byte", &Hold.AtWriteByte, 0, 300)) {
      H.Fail("at_write_byte", "missing", "the byte of the write phase, 0 (WRITE_START) to 300, counting control codes");
    }
    ReadUs(H, "for_us", &Hold.ForNs);
    H.Finish();
    F->IbfHolds.push_back(Hold);
  }
  ReadUs(T, "error_exit_ibf_hold_us", &F->ErrorExitIbfHoldNs);
  T.Flag("read_without_obf", &F->ReadWithoutObf);
}

void ReadBtFaults(TomlTable &T, BtFaults *F) {
  T.Flag("never_ready", &F->NeverReady);
  ReadMs(T, "busy_until_ms", &F->BusyUntilNs);
  T.Flag("never_signal_response", &F->NeverSignalResponse);
  ReadOptionalByte(T, "length_byte", &F->LengthByte);
  ReadOptionalByte(T, "sequence", &F->Sequence);
  ReadOptionalIndex(T, "drop_byte", &F->DropByte, 300);
  ReadOptionalIndex(T, "duplicate_byte", &F->DuplicateByte, 300);
  uint64_t Ns = 0;
  // ReadMs writes a plain integer, so the node is tested first: this way a delay of 0 differs from
  // no delay given.
  if (T.Node("b2h_atn_after_ms") != nullptr) {
    ReadMs(T, "b2h_atn_after_ms", &Ns);
    F->B2hAtnAfterNs = Ns;
  }
}

void ReadSmicFaults(TomlTable &T, SmicFaults *F) {
  T.Flag("busy_forever", &F->BusyForever);
  ReadMs(T, "busy_until_ms", &F->BusyUntilNs);
  ReadOptionalIndex(T, "end_read_at", &F->EndReadAt, 300);
  T.Number("extra_response_bytes", &F->ExtraResponseBytes, 0, 300);
  T.Flag("never_tx_ready", &F->NeverTxReady);
  T.Flag("never_rx_ready", &F->NeverRxReady);
  // The table's presence alone sets the injection: an empty error_at still stores one with the
  // defaults of SmicErrorInjection.
  if (std::optional<TomlTable> E = T.Table("error_at")) {
    SmicErrorInjection Injection;
    E->Flag("in_read_phase", &Injection.InReadPhase);
    E->Number("byte_index", &Injection.ByteIndex, 0, 300);
    E->Number("error_code", &Injection.ErrorCode, 0, kU8);
    E->Number("times", &Injection.Times, 0, 1000000);
    E->Finish();
    F->ErrorAt = Injection;
  }
}

void ReadSsifFaults(TomlTable &T, SsifFaults *F) {
  int64_t Value = 0;
  T.Number("short_start_blocks", &F->ShortStartBlocks, 0, 1000000);
  T.Number("short_start_length", &F->ShortStartLength, 0, 32);
  T.Number("empty_middle_blocks", &F->EmptyMiddleBlocks, 0, 1000000);
  T.Flag("out_of_order_block_numbers", &F->OutOfOrderBlockNumbers);
  T.Flag("endless_middle_blocks", &F->EndlessMiddleBlocks);
  ReadOptionalByte(T, "start_byte_count", &F->StartByteCount);
  ReadOptionalByte(T, "middle_byte_count", &F->MiddleByteCount);
  if (T.Integer("reset_after_middle_blocks", 0, 1000000, &Value)) F->ResetAfterMiddleBlocks = (uint64_t)Value;
  T.Flag("stay_busy", &F->StayBusy);
  T.Number("nack_writes", &F->NackWrites, 0, 1000000);
  T.Flag("corrupt_pec", &F->CorruptPec);
}

// Fills one BMC from its table in one of two exclusive forms: external names a BMC outside the
// simulation and returns early, otherwise the simulated BMC's keys are read. ReadBmcFront serves
// both forms, ReadBmcQueue only the simulated one.
void ReadBmc(TomlTable &T, BmcDescription *B) {
  std::string Address;
  if (T.Text("external", &Address)) {
    ExternalBmcDescription External;
    std::string Problem;
    if (!ParseExternalBmcAddress(Address, &External, &Problem)) {
      T.Fail("external", Problem, kExternalBmcAccepted);
    }
    int64_t RealWaitMs = 0;
    if (T.Integer("real_wait_ms", 1, 1000, &RealWaitMs)) {
      External.Options.RealWait = std::chrono::milliseconds(RealWaitMs);
    }
    // These keys are looked up only to be refused, so that the message can say why they do not fit
    // an external BMC.
    for (const char *Key : {"device_id", "starts_after_ms", "never_starts", "sel_time", "system_power_state",
                            "controller", "faults", "message", "send_message_queues_nothing"}) {
      if (T.Node(Key) != nullptr) {
        T.Fail(Key, "an external BMC answers for itself; this key describes the simulated BMC",
               "external alone, or the simulated BMC's keys without external");
      }
    }
    B->External = External;
    ReadBmcFront(T, B);
    T.Finish();
    return;
  }
  if (T.Node("real_wait_ms") != nullptr) {
    T.Fail("real_wait_ms", "only an external BMC waits in real time", "real_wait_ms with external");
  }
  std::vector<uint8_t> Bytes;
  if (T.Bytes("device_id", 64, &Bytes)) {
    B->DeviceId = Bytes;
  }
  ReadMs(T, "starts_after_ms", &B->NotStartedUntilNs);
  T.Flag("never_starts", &B->NeverStarted);
  RtcDateTime SelDate;
  if (T.DateTime("sel_time", &SelDate)) {
    B->SelTime = EpochSeconds(SelDate);
  }
  int64_t PowerState = 0;
  if (T.Integer("system_power_state", 0, 0x7F, &PowerState)) B->SystemPowerState = (uint8_t)PowerState;
  for (TomlTable &C : T.TableArray("controller")) {
    IpmbController Controller;
    if (!C.Number("address", &Controller.SlaveAddress, 0, kU8)) {
      C.Fail("address", "missing", "the controller's 8-bit IPMB slave address, an integer from 0 to 255");
    }
    C.Bytes("device_id", 64, &Controller.DeviceId);
    // The address is required, but a controller without a device_id, or with an empty one, takes
    // the simulated BMC's default identity.
    if (Controller.DeviceId.empty()) {
      Controller.DeviceId = SimulatedBmc::DefaultDeviceId();
    }
    C.Finish();
    B->Controllers.push_back(Controller);
  }
  ReadBmcFront(T, B);
  ReadBmcQueue(T, B);
  if (std::optional<TomlTable> F = T.Table("faults")) {
    for (TomlTable &Code : F->TableArray("completion_code")) {
      // netfn and command stay 0 when left out. The code is required and starts at 1, since IPMI
      // uses 0 for normal completion.
      int64_t NetFn = 0, Command = 0, CompletionCode = 0;
      Code.Integer("netfn", 0, 0x3F, &NetFn);
      Code.Integer("command", 0, kU8, &Command);
      if (!Code.Integer("code", 1, kU8, &CompletionCode)) {
        Code.Fail("code", "missing", "the completion code to answer, an integer from 1 to 255");
      }
      Code.Finish();
      // The pair is packed into one 16-bit key: netfn 0x06 with command 0x01 gives 0x0601. A later
      // table for the same pair replaces the earlier code.
      B->Faults.CompletionCodeFor[(uint16_t)(NetFn << 8 | Command)] = (uint8_t)CompletionCode;
    }
    int64_t NetFn = 0;
    if (F->Integer("wrong_netfn", 0, 0x3F, &NetFn)) B->Faults.WrongNetFn = (uint8_t)NetFn;
    ReadOptionalIndex(*F, "response_length", &B->Faults.ResponseLength, 300);
    int64_t Answer = 0;
    if (F->Integer("sel_time_answer", 0, kU32, &Answer)) B->SelTimeAnswer = (uint32_t)Answer;
    F->Finish();
  }
  T.Finish();
}

// Both ends are inclusive, so a single port has First equal to Last. Owner is the text quoted when
// a later claim collides with this one.
struct PortClaim {
  uint16_t First, Last;
  std::string Owner;
};

// The ports each model claims, checked against the others and the RTC.
void ClaimPorts(std::vector<PortClaim> &Claims, TomlTable &T, const char *Key, uint16_t First, uint16_t Last,
                const std::string &Owner) {
  // Callers compute Last in 16 bits, so a block that runs off the end wraps: base 0xFFFE plus 2
  // gives 0x0000, which is below First.
  if (Last < First) {
    T.Fail(Key, "the registers run past port 0xFFFF", "a base that leaves room for every register");
  }
  auto Ports = [](uint16_t From, uint16_t To) {
    return From == To ? "port " + Hex(From) : "ports " + Hex(From) + "-" + Hex(To);
  };
  for (const PortClaim &C : Claims) {
    // Inclusive ranges overlap when each starts no later than the other ends: 0xE4-0xE6 and
    // 0xE6-0xE8 share a port and collide, while 0xE4-0xE6 and 0xE7-0xE9 do not.
    if (First <= C.Last && C.First <= Last) {
      T.Fail(Key, Ports(First, Last) + " collide with " + C.Owner + " at " + Ports(C.First, C.Last),
             "an address whose ports no other device claims");
    }
  }
  Claims.push_back({First, Last, Owner});
}

// Reads one [[interface]] table. The type comes first because it decides the defaults, the address
// keys that are read and the fault reader that runs. Ports and SmbusAddresses carry the claims of
// earlier interfaces from call to call. Replay receives the capture path as written; ReadDocument
// resolves it.
void ReadInterface(TomlTable &T, size_t Index, size_t BmcCount, std::vector<PortClaim> &Ports,
                   std::vector<std::pair<uint8_t, std::string>> &SmbusAddresses, InterfaceModelDescription *I,
                   std::string *Replay) {
  int64_t Kind = 0;
  // The bounds 1 to 0 form an empty range, so no plain integer qualifies and the value must be a
  // name from kModelKinds. Later calls use the same bounds for the same purpose.
  T.Choice("type", kModelKinds, 1, 0, &Kind);
  I->Kind = (InterfaceKind)Kind;
  const std::string Owner = "interface[" + std::to_string(Index) + "]";
  T.Number("bmc", &I->Bmc, 0, (int64_t)BmcCount - 1);
  if (I->Kind == InterfaceKind::Ssif) {
    // The default is checked like a given value, so two SSIF interfaces without an address key
    // clash with each other.
    I->SmbusAddress = ssif::DefaultAddress;
    T.Number("address", &I->SmbusAddress, 0x08, 0x77);
    for (const auto &[Address, Other] : SmbusAddresses) {
      if (Address == I->SmbusAddress) {
        T.Fail("address", "SMBus address " + Hex(Address) + " is taken by " + Other,
               "a 7-bit address from 0x08 to 0x77 that no other target uses");
      }
    }
    SmbusAddresses.emplace_back(I->SmbusAddress, Owner);
  } else {
    // The default base depends on the kind and is claimed like a given one. A second KCS interface
    // must therefore name a base other than 0xCA2.
    I->Base = I->Kind == InterfaceKind::Bt ? 0xE4 : I->Kind == InterfaceKind::Smic ? 0xCA9 : 0xCA2;
    T.Number("base", &I->Base, 0, kU16);
    const char *Name = I->Kind == InterfaceKind::Kcs ? "KCS" : I->Kind == InterfaceKind::Bt ? "BT" : "SMIC";
    if (I->Kind == InterfaceKind::Kcs) {
      T.Number("offset", &I->StatusOffset, 1, 0xFF);
      // Data and status are claimed as two single ports because the offset may leave a gap: base
      // 0xCA2 with offset 4 takes 0xCA2 and 0xCA6 and leaves 0xCA3 to 0xCA5 free.
      ClaimPorts(Ports, T, "base", I->Base, I->Base, Owner + " (" + Name + " data)");
      // The sum is 32 bits wide so that 0xFFFF plus 1 shows as 0x10000. In 16 bits it would wrap
      // to 0 and pass the test.
      uint32_t Status = (uint32_t)I->Base + I->StatusOffset;
      if (Status > 0xFFFF) {
        T.Fail("offset", "the status register would lie past port 0xFFFF", "an offset that stays below 0x10000");
      }
      ClaimPorts(Ports, T, "offset", (uint16_t)Status, (uint16_t)Status, Owner + " (" + Name + " status)");
    } else {
      ClaimPorts(Ports, T, "base", I->Base, (uint16_t)(I->Base + 2), Owner + " (" + Name + ")");
    }
  }
  // Latencies, up to an hour.
  constexpr int64_t kHourNs = 3600LL * 1000 * 1000 * 1000;
  int64_t Latency = 0;
  // SSIF takes its latency in microseconds and the port-based models take theirs in nanoseconds;
  // dividing the bound by 1000 keeps the same limit of an hour. offer_ns is looked up for KCS
  // alone.
  if (I->Kind == InterfaceKind::Ssif) {
    if (T.Integer("response_us", 0, kHourNs / 1000, &Latency)) I->ResponseUs = (uint64_t)Latency;
  } else {
    if (T.Integer("take_ns", 0, kHourNs, &Latency)) I->TakeNs = (uint64_t)Latency;
    if (T.Integer("response_ns", 0, kHourNs, &Latency)) I->ResponseNs = (uint64_t)Latency;
    if (I->Kind == InterfaceKind::Kcs && T.Integer("offer_ns", 0, kHourNs, &Latency)) I->OfferNs = (uint64_t)Latency;
  }
  T.Text("replay", Replay);
  // [[interface.fault]]: fault sets of the model's kind, each with its schedule.
  const ScheduleScope Requests = ScheduleScope::Requests;
  switch (I->Kind) {
    case InterfaceKind::Kcs:
      ReadScheduledFaults<KcsFaults>(T, "fault", Requests, ReadKcsFaults, &I->KcsScheduled);
      break;
    case InterfaceKind::Bt:
      ReadScheduledFaults<BtFaults>(T, "fault", Requests, ReadBtFaults, &I->BtScheduled);
      break;
    case InterfaceKind::Smic:
      ReadScheduledFaults<SmicFaults>(T, "fault", Requests, ReadSmicFaults, &I->SmicScheduled);
      break;
    case InterfaceKind::Ssif:
      ReadScheduledFaults<SsifFaults>(T, "fault", Requests, ReadSsifFaults, &I->SsifScheduled);
      break;
  }
  // The standing faults are stored apart from the scheduled sets read above, and an interface may
  // have both. Here too the kind selects the reader, so the keys of another kind are not looked
  // up.
  if (std::optional<TomlTable> F = T.Table("faults")) {
    switch (I->Kind) {
      case InterfaceKind::Kcs:
        ReadKcsFaults(*F, &I->Kcs);
        break;
      case InterfaceKind::Bt:
        ReadBtFaults(*F, &I->Bt);
        break;
      case InterfaceKind::Smic:
        ReadSmicFaults(*F, &I->Smic);
        break;
      case InterfaceKind::Ssif:
        ReadSsifFaults(*F, &I->Ssif);
        break;
    }
    F->Finish();
  }
  T.Finish();
}

// Builds one interface entry, starting from KCS at 0xCA2 with offset 1 and the remaining fields
// zero. The hand-over HOBs and the variable both get their entries from here, through ReadEntries.
IPMI_INTERFACE_ENTRY ReadEntry(TomlTable &T) {
  IPMI_INTERFACE_ENTRY E{};
  E.InterfaceType = IPMI_INTERFACE_TYPE_KCS;
  E.BaseAddress = 0xCA2;
  E.AddressOffset = 1;
  T.Choice("type", kInterfaceTypes, 0, kU8, &E.InterfaceType);
  T.Number("attribute", &E.InterfaceAttribute, 0, kU8);
  T.Number("base", &E.BaseAddress, 0, kU16);
  T.Number("offset", &E.AddressOffset, 0, kU16);
  // Only SMM use starts at 1, so an entry without control keys gets PeiControl 0x00, DxeControl
  // 0x00 and SmmControl 0x01.
  uint8_t Share = 0, PeiPriority = 0, DxeUse = 0, DxePriority = 0, SmmUse = 1, SmmPriority = 0;
  T.Choice("pei_share", kPeiShare, 0, 15, &Share);
  T.Number("pei_priority", &PeiPriority, 0, 15);
  T.Choice("dxe_use", kDxeUse, 0, 15, &DxeUse);
  T.Number("dxe_priority", &DxePriority, 0, 15);
  T.Choice("smm_use", kSmmUse, 0, 15, &SmmUse);
  T.Number("smm_priority", &SmmPriority, 0, 15);
  // Priority fills the high nibble and share or use the low one; the limit of 15 keeps each in its
  // half. smm_priority 2 with smm_use 1 gives 0x21.
  E.PeiControl = (uint8_t)(PeiPriority << 4 | Share);
  E.DxeControl = (uint8_t)(DxePriority << 4 | DxeUse);
  E.SmmControl = (uint8_t)(SmmPriority << 4 | SmmUse);
  T.Choice("status", kStatuses, 0, kU8, &E.InterfaceStatus);
  bool LongWarmup = false;
  if (T.Flag("long_warmup", &LongWarmup)) {
    E.ForceLongWarmup = LongWarmup ? 1 : 0;
  }
  T.Finish();
  return E;
}

// Keeps the entries in file order and does not look for duplicates. The limit of 255 is also the
// largest value that interface_number and interface_count accept.
std::vector<IPMI_INTERFACE_ENTRY> ReadEntries(TomlTable &T) {
  std::vector<IPMI_INTERFACE_ENTRY> Entries;
  std::vector<TomlTable> Tables = T.TableArray("entry");
  if (Tables.size() > 255) {
    T.Fail("entry", "too many entries: " + std::to_string(Tables.size()), "at most 255 entries");
  }
  for (TomlTable &E : Tables) {
    Entries.push_back(ReadEntry(E));
  }
  return Entries;
}

// The keys of one IpmiData HOB: the record, its size and its entries.
void ReadIpmiHob(TomlTable &T, HandOverDescription *H, bool *EntriesGiven) {
  IPMI_HOB_DATA &D = H->Data;
  T.Choice("bmc_status", kBmcStatuses, 0, kU8, &D.BmcStatus);
  T.Number("skip_bmc_access", &D.SkipBmcAccess, 0, kU8);
  if (std::optional<TomlTable> Info = T.Table("bmc_info")) {
    Info->Number("valid", &D.BmcInfo.Valid, 0, kU8);
    Info->Number("firmware_major", &D.BmcInfo.FirmwareMajorRevision, 0, kU8);
    Info->Number("firmware_minor", &D.BmcInfo.FirmwareMinorRevision, 0, kU8);
    std::vector<uint8_t> Aux;
    if (Info->Bytes("aux", 4, &Aux)) {
      // A list shorter than four bytes changes only the leading elements: two bytes set 0 and 1
      // and leave 2 and 3 as they were.
      for (size_t Index = 0; Index < Aux.size(); Index++) D.BmcInfo.AuxFirmwareRevision[Index] = Aux[Index];
    }
    Info->Finish();
  }
  T.Number("hand_off_value", &D.HandOffValue, 0, kU8);
  T.Number("heci_route", &D.HeciRoute, 0, kU8);
  if (std::optional<TomlTable> Block = T.Table("hand_off_block")) {
    Block->Number("value32", &D.HandOffBlock.Value32, 0, kU32);
    Block->Number("value16", &D.HandOffBlock.Value16, 0, kU16);
    Block->Number("value8", &D.HandOffBlock.Value8, 0, kU8);
    Block->Finish();
  }
  // Set before the lookup so that an absent key means no interface, whatever the record held
  // before.
  D.PeiInterfaceIndex = IPMI_INDEX_NONE;
  T.Choice("pei_interface_index", kIndexNone, 0, kU8, &D.PeiInterfaceIndex);
  int64_t Value = 0;
  // The count and the size are taken as given and not compared with the entries, so a HOB can
  // state figures that differ from its real list.
  if (T.Integer("interface_number", 0, kU8, &Value)) H->MultiInterfaceNumber = (uint8_t)Value;
  if (T.Integer("data_size", 0, 0x10000, &Value)) H->HobDataSize = (size_t)Value;
  // Tests for the key, not for a filled list: an entry array that is present but empty counts as
  // given and keeps ReadDocument from deriving entries.
  if (T.Node("entry") != nullptr) {
    *EntriesGiven = true;
    H->Entries = ReadEntries(T);
  }
}

void ReadHandOver(TomlTable &T, HandOverDescription *H, bool *EntriesGiven) {
  T.Flag("hob_list", &H->HobListPresent);
  T.Flag("present", &H->IpmiHobPresent);
  ReadIpmiHob(T, H, EntriesGiven);
  for (TomlTable &Later : T.TableArray("later_hob")) {
    // Each later HOB starts from a fresh HandOverDescription and inherits nothing from the first.
    // Given is dropped, because ReadDocument derives entries from the interfaces for the first HOB
    // alone.
    HandOverDescription L;
    bool Given = false;
    ReadIpmiHob(Later, &L, &Given);
    Later.Finish();
    H->LaterIpmiHobs.push_back(L);
  }
  T.Finish();
}

// Accepts two forms under one key: the string "absent", which clears Present, or a table of
// fields. Without the key the default description stays.
void ReadVariable(TomlTable &Top, PlatformDescription *D) {
  const toml::node *Node = Top.Node("variable");
  if (Node == nullptr) {
    return;
  }
  const std::string Accepted = "\"absent\" or a [variable] table";
  if (Node->is_string()) {
    if (Node->as_string()->get() != "absent") {
      Top.Fail("variable", "unknown value \"" + Node->as_string()->get() + "\"", Accepted);
    }
    D->Variable.Present = false;
    return;
  }
  std::optional<TomlTable> T = Top.Table("variable");
  VariableDescription &V = D->Variable;
  T->Number("reserved", &V.Byte0, 0, kU8);
  int64_t Value = 0;
  // Stored apart from Entries, so the stated count may differ from the number of entry tables.
  if (T->Integer("interface_count", 0, kU8, &Value)) V.InterfaceCount = (uint8_t)Value;
  T->Choice("pei_interface", kIndexNone, 0, kU8, &V.PeiInterface);
  T->Choice("dxe_interface", kIndexNone, 0, kU8, &V.DxeInterface);
  T->Choice("smm_interface", kIndexNone, 0, kU8, &V.SmmInterface);
  if (T->Node("entry") != nullptr) {
    V.Entries = ReadEntries(*T);
  }
  std::vector<uint8_t> Raw;
  // The cap is 5 + 13 * 255 = 3320 bytes, where 255 matches the entry limit of ReadEntries. The
  // raw bytes are stored beside the fields read above, not merged with them.
  if (T->Bytes("raw", 5 + 13 * 255, &Raw)) {
    V.Raw = Raw;
  }
  T->Finish();
}

void ReadSettings(TomlTable &T, PlatformDescription *D) {
  T.Number("PcdIpmiGetDeviceIdEnable", &D->GetDeviceIdEnable, 0, kU8);
  T.Number("PcdSelTimeSyncMode", &D->SelTimeSyncMode, 0, kU8);
  T.Number("PcdSelTimeUtcOffset", &D->SelTimeUtcOffset, 0, kU32);
  T.Number("PcdIpmiSetAcpiPowerState", &D->SetAcpiPowerState, 0, kU8);
  std::vector<uint8_t> Tokens;
  if (T.Bytes("refused_post_error_sets", 32, &Tokens)) {
    // A given list replaces the default one, so an empty list leaves no set refused.
    D->RefusedPostErrorPcdSets.clear();
    for (size_t Index = 0; Index < Tokens.size(); Index++) {
      // 5 and 7 lie between accepted tokens and are refused: 7 is neither 4 nor 6, and it is below
      // 8.
      if (Tokens[Index] != 4 && Tokens[Index] != 6 && (Tokens[Index] < 8 || Tokens[Index] > 31)) {
        T.Fail("refused_post_error_sets", "no POST error PCD has token " + std::to_string(Tokens[Index]),
               "tokens 4 (updated), 6 (map) and 8 to 31 (the error maps)");
      }
      D->RefusedPostErrorPcdSets.push_back(Tokens[Index]);
    }
  }
  T.Finish();
}

void ReadBuild(TomlTable &T, IPMI_FIXED_AT_BUILD *B) {
  T.Number("PcdDebugPropertyMask", &B->PcdDebugPropertyMask, 0, kU8);
  T.Number("PcdFixedDebugPrintErrorLevel", &B->PcdFixedDebugPrintErrorLevel, 0, kU32);
  T.Number("PcdReportStatusCodePropertyMask", &B->PcdReportStatusCodePropertyMask, 0, kU8);
  T.Number("DefaultDebugPrintErrorLevel", &B->DefaultDebugPrintErrorLevel, 0, kU32);
  bool Flag = false;
  // Flag is shared by several keys but copied only when its own key was found, so the value of an
  // earlier key cannot carry over.
  if (T.Flag("HeciRouteSupport", &Flag)) B->HeciRouteSupport = Flag;
  T.Number("BmcReadyGpioPad", &B->BmcReadyGpioPad, 0, kU32);
  T.Number("SsifAddress", &B->SsifAddress, 0, kU8);
  if (T.Flag("SsifPecCheck", &Flag)) B->SsifPecCheck = Flag;
  if (T.Flag("SsifBusCheck", &Flag)) B->SsifBusCheck = Flag;
  T.Number("PcdRtcUpdateTimeout", &B->PcdRtcUpdateTimeout, 0, kU32);
  RtcDateTime Default;
  if (T.DateTime("DefaultCmosTime", &Default)) {
    B->DefaultCmosTime.Year = Default.Year;
    B->DefaultCmosTime.Month = Default.Month;
    B->DefaultCmosTime.Day = Default.Day;
    B->DefaultCmosTime.Hour = Default.Hour;
    B->DefaultCmosTime.Minute = Default.Minute;
    B->DefaultCmosTime.Second = Default.Second;
  }
  if (T.Flag("PcdSendSelTimeUtcOffset", &Flag)) B->PcdSendSelTimeUtcOffset = Flag;
  T.Number("AcpiIoBase", &B->AcpiIoBase, 0, kU16);
  int64_t Hz = 0;
  if (T.Integer("DefaultTscFrequency", 0, INT64_MAX, &Hz)) B->DefaultTscFrequency = (uint64_t)Hz;
  T.Finish();
}

void ReadControllerHub(TomlTable &T, ControllerHubDescription *H) {
  T.Flag("acpi_enabled", &H->AcpiEnabled);
  // The low seven bits must be clear: 0x580 passes, while 0x540 leaves 0x40 and is refused. The
  // highest base, 0xFF80, ends its block at 0xFFFF. The test runs only when the key is given.
  if (T.Number("acpi_base", &H->AcpiBase, 0, 0xFF80) && (H->AcpiBase & 0x7F) != 0) {
    T.Fail("acpi_base", "not a multiple of 0x80: " + Hex(H->AcpiBase),
           "the base of a 128-byte block, a multiple of 0x80 from 0 to 0xFF80");
  }
  // One integer carries either a named choice or a literal 16-bit value. The two names are
  // compared first and the rest counts as a literal, so 0x1234 gives Function2Contents::Value with
  // 0x1234. A negative choice stores 0 as the value.
  int64_t Function2 = 0;
  if (T.Choice("function2", kFunction2, 0, kU16, &Function2)) {
    H->Function2 = Function2 == kFunction2Follows   ? Function2Contents::FollowsFunction0
                   : Function2 == kFunction2AllOnes ? Function2Contents::AllOnes
                                                    : Function2Contents::Value;
    H->Function2Value = Function2 < 0 ? 0 : (uint16_t)Function2;
  }
  T.Number("timer_start", &H->TimerStart, 0, PchAcpi::PmTimerMask);
  T.Choice("timer", kPmTimer, 1, 0, &H->Timer);
  T.Finish();
}

void ReadTimeBase(TomlTable &T, PlatformDescription *D) {
  T.Number("tsc_hz", &D->TscHz, 1000000, 10000000000LL);
  T.Flag("frequency_table", &D->TscFrequencyTablePublished);
  // The table's frequency is stored apart from tsc_hz and not compared with it, so a file can make
  // the two disagree.
  int64_t TableHz = 0;
  if (T.Integer("table_frequency_hz", 0, INT64_MAX, &TableHz)) D->TscTableFrequency = (uint64_t)TableHz;
  T.Flag("table_null_pointer", &D->TscTableNullPointer);
  T.Number("tsc_read_cost_ns", &D->TscReadCostNs, 0, 100000000);
  T.Number("pause_cost_ns", &D->PauseCostNs, 0, 100000000);
  T.Number("port_access_cost_ns", &D->PortAccessCostNs, 0, 100000000);
  bool Warp = false;
  if (T.Flag("warp", &Warp)) D->Warp = Warp;
  T.Finish();
}

// Runs on the [rtc] table itself for the standing faults and, through ReadScheduledFaults, on the
// fault tables under it. That is why it must not finish the table: ReadRtc still has cmos to read.
void ReadRtcFaults(TomlTable &T, RtcFaults *F) {
  T.Flag("stuck_update_in_progress", &F->StuckUpdateInProgress);
  ReadMs(T, "update_in_progress_ms", &F->UpdateInProgressUntilNs);
  T.Flag("battery_lost", &F->BatteryLost);
}

void ReadRtc(TomlTable &T, PlatformDescription *D) {
  RtcDateTime Time;
  bool IsNow = false;
  if (T.DateTime("time", &Time, true, &IsNow)) {
    // Both fields change together: a fixed time has to clear RtcHostTime, which the embedded
    // default turns on, and the host's time has to drop a fixed one.
    D->RtcHostTime = IsNow;
    D->RtcTime = IsNow ? std::nullopt : std::optional<RtcDateTime>(Time);
  }
  int64_t Mode = 0;
  if (T.Choice("mode", kRtcMode, 1, 0, &Mode)) D->RtcBinary = Mode == 1;
  int64_t Hours = 24;
  // There are no names here, only the range 12 to 24, so a value such as 18 passes Choice and is
  // caught by the test below.
  if (T.Choice("hours", {}, 12, 24, &Hours)) {
    if (Hours != 12 && Hours != 24) {
      T.Fail("hours", "out of range: " + std::to_string(Hours), "12 or 24");
    }
    D->Rtc24Hour = Hours == 24;
  }
  ReadRtcFaults(T, &D->RtcFault);
  ReadScheduledFaults<RtcFaults>(T, "fault", ScheduleScope::Time, ReadRtcFaults, &D->RtcScheduled);
  for (TomlTable &B : T.TableArray("cmos")) {
    int64_t Index = 0, Value = 0;
    if (!B.Integer("index", 0, 127, &Index)) {
      B.Fail("index", "missing", "the CMOS byte's index, an integer from 0 to 127");
    }
    if (!B.Integer("value", 0, kU8, &Value)) {
      B.Fail("value", "missing", "the byte, an integer from 0 to 255");
    }
    // A repeated index is refused because the map would otherwise silently keep only the last
    // value.
    if (D->CmosBytes.count((uint8_t)Index) != 0) {
      B.Fail("index", "CMOS byte " + Hex(Index) + " is given twice", "each index once");
    }
    B.Finish();
    D->CmosBytes[(uint8_t)Index] = (uint8_t)Value;
  }
  T.Finish();
}

// Each key takes a name, not a number, and an absent key keeps the default. The second SMBus and
// HECI controllers share kSecondArrival, apart from the name tables of the first ones.
void ReadProtocols(TomlTable &T, PlatformSetup *S) {
  T.Choice("smm_variable", kAtLoadOrAbsent, 1, 0, &S->Description.SmmVariable);
  T.Choice("smm_status_code", kAtLoadOrAbsent, 1, 0, &S->Description.SmmStatusCode);
  T.Choice("runtime_status_code", kAtLoadOrAbsent, 1, 0, &S->Description.RuntimeStatusCode);
  T.Choice("smbus", kSmbusArrival, 1, 0, &S->Description.SmbusController);
  T.Choice("heci", kArrival, 1, 0, &S->Description.Heci);
  T.Choice("second_smbus", kSecondArrival, 1, 0, &S->Description.SecondSmbusController);
  T.Choice("second_heci", kSecondArrival, 1, 0, &S->Description.SecondHeci);
  T.Finish();
}

void ReadHeciFaults(TomlTable &T, HeciFaults *F) {
  int64_t Status = 0;
  // EFI error codes have their top bit set, so on a 64-bit build they pass through int64_t as
  // negative numbers; the cast gives back the same bits.
  if (T.Choice("status", kHeciStatuses, 1, 0, &Status)) F->Status = (EFI_STATUS)Status;
  ReadOptionalByte(T, "reported_length", &F->ReportedLength);
}

// Needs the final number of BMCs to bound its index, so ReadDocument must have read the [[bmc]]
// tables first.
void ReadHeci(TomlTable &T, PlatformSetup *S, size_t BmcCount) {
  T.Number("bmc", &S->Description.HeciBmc, 0, (int64_t)BmcCount - 1);
  if (std::optional<TomlTable> F = T.Table("faults")) {
    ReadHeciFaults(*F, &S->Description.HeciFault);
    F->Finish();
  }
  ReadScheduledFaults<HeciFaults>(T, "fault", ScheduleScope::Requests, ReadHeciFaults, &S->Description.HeciScheduled);
  T.Finish();
}

void ReadSmbus(TomlTable &T, PlatformSetup *S) {
  for (TomlTable &F : T.TableArray("fault")) {
    SmbusFaultRule Rule;
    // Only the kind is required. The address, the command and the schedule are written when the
    // table gives them and otherwise stay at the defaults of SmbusFaultRule.
    if (!F.Choice("kind", kSmbusFaults, 1, 0, &Rule.Fault)) {
      F.Fail("kind", "missing", DescribeChoice(kSmbusFaults, 1, 0));
    }
    int64_t Value = 0;
    if (F.Integer("address", 0, 0x7F, &Value)) Rule.Address = (uint8_t)Value;
    if (F.Integer("command", 0, kU8, &Value)) Rule.Command = (uint8_t)Value;
    F.Number("skip", &Rule.Skip, 0, 1000000000);
    F.Number("period", &Rule.Period, 1, 1000000000);
    F.Number("count", &Rule.Count, 0, 1000000000);
    FaultSchedule When;
    if (ReadSchedule(F, ScheduleScope::Window, &When)) Rule.When = When;
    F.Finish();
    S->Description.SmbusFaults.push_back(Rule);
  }
  T.Finish();
}

void ReadPool(TomlTable &T, PlatformDescription *D) {
  for (TomlTable &F : T.TableArray("failure")) {
    PlatformDescription::PoolFailure Failure;
    int64_t Value = 0;
    if (!F.Choice("pool", kPools, 1, 0, &Value)) {
      F.Fail("pool", "missing", DescribeChoice(kPools, 1, 0));
    }
    Failure.Smm = Value == 1;
    // Unlike the pool, the memory type is optional and may be either a name or an integer from 0
    // to 15.
    if (F.Choice("type", kMemoryTypes, 0, 15, &Value)) Failure.Rule.Type = (EFI_MEMORY_TYPE)Value;
    F.Number("from", &Failure.Rule.From, 1, 1000000000);
    F.Number("count", &Failure.Rule.Count, 1, 1000000000);
    F.Finish();
    D->PoolFailures.push_back(Failure);
  }
  T.Finish();
}

// Fills S in place and may be left halfway by an exception, which is why ParsePlatformText passes
// a local setup and not the caller's.
void ReadDocument(const toml::table &Document, const std::string &File, PlatformSetup *S) {
  TomlTable Top(Document, "", File);
  PlatformDescription &D = S->Description;

  std::vector<TomlTable> BmcTables = Top.TableArray("bmc");
  if (Top.Node("bmc") != nullptr) {
    if (BmcTables.empty()) {
      Top.Fail("bmc", "no BMC", "one or more [[bmc]] tables");
    }
    // The file's list replaces the default BMCs. It gets its full size before the loop, so
    // references into D.Bmcs stay valid while each BMC is compared with the earlier ones.
    D.Bmcs.assign(BmcTables.size(), BmcDescription{});
    for (size_t Index = 0; Index < BmcTables.size(); Index++) {
      ReadBmc(BmcTables[Index], &D.Bmcs[Index]);
      // A BMC simulator's VM port takes one connection at a time.
      const std::optional<ExternalBmcDescription> &External = D.Bmcs[Index].External;
      // The loop does nothing for a simulated BMC. Address and port must both match, so two
      // external BMCs at one address with different ports are accepted.
      for (size_t Other = 0; External && Other < Index; Other++) {
        const std::optional<ExternalBmcDescription> &Earlier = D.Bmcs[Other].External;
        if (Earlier && Earlier->Address == External->Address && Earlier->Port == External->Port) {
          BmcTables[Index].Fail("external", "the same BMC as bmc[" + std::to_string(Other) + "]",
                                "another address, or bmc = " + std::to_string(Other) +
                                    " in the interfaces that use this one");
        }
      }
    }
  }

  std::vector<PortClaim> Ports = {{RtcModel::IndexPort, RtcModel::IndexPort + 1, "the RTC"}};
  // The build values and the hub come first: the timer's ports are claimed before the
  // interfaces'.
  std::optional<TomlTable> Build = Top.Table("build");
  if (Build) ReadBuild(*Build, &D.FixedAtBuild);
  std::optional<TomlTable> Hub = Top.Table("controller_hub");
  if (Hub) ReadControllerHub(*Hub, &D.ControllerHub);
  if (D.ControllerHub.Timer != PmTimerState::Absent) {
    // Where the timer is decoded once the ACPI space is on: where firmware put it, or
    // where the driver puts it.
    const bool Preset = D.ControllerHub.AcpiEnabled;
    // A base set by firmware is used as it stands, while the driver's is cut down to a 128-byte
    // boundary: an AcpiIoBase of 0x540 gives 0x500.
    const uint16_t Base = Preset ? D.ControllerHub.AcpiBase : (uint16_t)(D.FixedAtBuild.AcpiIoBase & 0xFF80);
    const uint16_t Timer = (uint16_t)(Base + PchAcpi::PmTimerOffset);
    // A collision is reported against the table that supplies the base. If the file lacks that
    // table, the base is a default and the message goes to the top level under the key build.
    std::optional<TomlTable> &Table = Preset ? Hub : Build;
    TomlTable &Where = Table ? *Table : Top;
    ClaimPorts(Ports, Where, Table ? (Preset ? "acpi_base" : "AcpiIoBase") : "build", Timer, (uint16_t)(Timer + 3),
               "the ACPI PM timer");
  }
  std::vector<std::pair<uint8_t, std::string>> SmbusAddresses;
  if (Top.Node("interface") != nullptr) {
    std::vector<TomlTable> Tables = Top.TableArray("interface");
    // The default interfaces go as soon as the key is present, so an empty array leaves none.
    D.Interfaces.clear();
    for (size_t Index = 0; Index < Tables.size(); Index++) {
      InterfaceModelDescription I;
      std::string Replay;
      ReadInterface(Tables[Index], Index, D.Bmcs.size(), Ports, SmbusAddresses, &I, &Replay);
      D.Interfaces.push_back(I);
      if (!Replay.empty()) {
        // A capture's path is taken from the platform file's folder.
        const std::filesystem::path Path(Replay);
        // Index ties the capture to its interface. For the platform file boards/a.toml, the path
        // kcs.log becomes boards/kcs.log; an absolute path is kept as written.
        S->Replays.push_back(
            {Index, Path.is_absolute() ? Replay : (std::filesystem::path(File).parent_path() / Path).string()});
      }
    }
  }

  bool EntriesGiven = false;
  if (std::optional<TomlTable> H = Top.Table("handover")) {
    ReadHandOver(*H, &D.HandOver, &EntriesGiven);
  }
  // Without a hand-over list, each interface model is an SMM candidate in file order.
  if (!EntriesGiven) {
    // Cleared first so that no entry of the default platform remains beside the derived ones. This
    // has to follow the interface loop, whose result it walks.
    D.HandOver.Entries.clear();
    for (const InterfaceModelDescription &I : D.Interfaces) {
      D.HandOver.Entries.push_back(SmmCandidateFor(I));
    }
  }

  ReadVariable(Top, &D);
  if (std::optional<TomlTable> T = Top.Table("settings")) ReadSettings(*T, &D);
  if (std::optional<TomlTable> T = Top.Table("gpio")) {
    T->Choice("ready_pad", kReadyPad, 1, 0, &D.ReadyPad);
    T->Finish();
  }
  if (std::optional<TomlTable> T = Top.Table("rtc")) ReadRtc(*T, &D);
  if (std::optional<TomlTable> T = Top.Table("time_base")) ReadTimeBase(*T, &D);
  if (std::optional<TomlTable> T = Top.Table("protocols")) ReadProtocols(*T, S);
  if (std::optional<TomlTable> T = Top.Table("heci")) ReadHeci(*T, S, D.Bmcs.size());
  if (std::optional<TomlTable> T = Top.Table("smbus")) ReadSmbus(*T, S);
  if (std::optional<TomlTable> T = Top.Table("pool")) ReadPool(*T, &D);
  // Follows the last lookup on the top table; the reader for a new top-level table belongs above
  // it.
  Top.Finish();

}

}  // namespace

// Supplies the values that a platform file leaves out: one KCS candidate at 0xCA2 with status
// offset 1, no PEI interface, SEL time sync mode 1 and an RTC on the host's time. A change here
// therefore also changes what existing files describe.
PlatformSetup EmbeddedDefaultPlatform() {
  PlatformSetup S;
  AddCandidates(S.Description, {KcsAt(0xCA2, 1)});
  S.Description.HandOver.Data.PeiInterfaceIndex = IPMI_INDEX_NONE;
  S.Description.SelTimeSyncMode = 1;
  S.Description.RtcHostTime = true;  // as a running board's RTC
  return S;
}

// Works on a local setup and moves it to *Setup at the very end, so a rejected text leaves the
// caller's setup as it was and fills only *Error. Source labels the messages and is also the path
// against which ReadDocument resolves relative captures.
bool ParsePlatformText(const std::string &Text, const std::string &Source, PlatformSetup *Setup, std::string *Error) {
  PlatformSetup S = EmbeddedDefaultPlatform();
  S.Source = Source;
  try {
    toml::table Document = toml::parse(Text, Source);
    ReadDocument(Document, Source, &S);
  } catch (const toml::parse_error &Problem) {
    std::ostringstream Message;
    Message << Source << ":" << Problem.source().begin.line << ":" << Problem.source().begin.column
            << ": not valid TOML: " << Problem.description();
    *Error = OneLine(Message.str());
    return false;
  } catch (const PlatformFileProblem &Problem) {
    *Error = OneLine(Problem.Message);
    return false;
  }
  *Setup = std::move(S);
  return true;
}

bool LoadPlatformFile(const std::string &Path, PlatformSetup *Setup, std::string *Error) {
  // A folder opens as a stream and reads as nothing: it must not pass for an empty file.
  std::error_code Code;
  // The overload with an error code does not throw. For a path that does not exist it returns
  // false, and the read below then decides the outcome.
  if (std::filesystem::is_directory(Path, Code)) {
    *Error = Path + ": a folder, not a platform file";
    return false;
  }
  const std::optional<std::string> Text = ReadFileText(Path);
  if (!Text) {
    *Error = Path + ": cannot open the platform file";
    return false;
  }
  return ParsePlatformText(*Text, Path, Setup, Error);
}

}  // namespace host::tool

/*
 * Turns a platform description back into the text of a platform file, one writer function per
 * group of tables. The functions share a single TomlWriter and append to its stream, so the order
 * of the calls is the order of the output. TOML gives a key to the last header before it, hence
 * plain keys are written before the headers of nested tables, and keys of the top table before
 * everything else. Unset optional values mostly become comment lines that tell what applies
 * instead.
 */
#include "PlatformPrinter.h"

#include <sstream>

#include "Calendar.h"
#include "PlatformFileNames.h"
#include "ScheduleKeys.h"

namespace host::tool {
namespace {

// Writes TOML lines: table headers, keys with their values, and a comment for a key
// that has no value by default (so every key shows).
class TomlWriter {
 public:
  // Opens a table; the keys written next belong to it until another header follows. A dotted name
  // whose first part is an array of tables, such as interface.faults, refers to the latest
  // [[interface]] element, so a nested header must come after its parent and before the parent's
  // next element.
  void Header(const std::string &Name) { Out_ << "\n[" << Name << "]\n"; }
  // Adds one element to an array of tables, so it is called once per element. An empty array has
  // no header to show for it; where that matters the callers write KEY = [] with Bytes.
  void ArrayHeader(const std::string &Name) { Out_ << "\n[[" << Name << "]]\n"; }
  void Comment(const std::string &Text) { Out_ << "# " << Text << "\n"; }

  // The int64_t parameter also widens byte-sized fields; streamed directly, a uint8_t would come
  // out as a character.
  void Int(const char *Key, int64_t Value) { Out_ << Key << " = " << Value << "\n"; }
  void HexInt(const char *Key, int64_t Value) { Out_ << Key << " = " << Hex(Value) << "\n"; }
  void Bool(const char *Key, bool Value) { Out_ << Key << " = " << (Value ? "true" : "false") << "\n"; }
  void Text(const char *Key, const std::string &Value) { Out_ << Key << " = " << Quoted(Value) << "\n"; }
  // A TOML date-time is written without quotes. DateText must return at least 11 characters with
  // the separator between date and time at index 10, which is replaced by the T.
  void Date(const char *Key, const RtcDateTime &Value) {
    std::string Text = DateText(Value);
    Text[10] = 'T';
    Out_ << Key << " = " << Text << "\n";
  }
  // An empty vector gives KEY = [], which callers use to state an empty list as opposed to an
  // unset one.
  void Bytes(const char *Key, const std::vector<uint8_t> &Values) {
    Out_ << Key << " = [";
    for (size_t Index = 0; Index < Values.size(); Index++) {
      Out_ << (Index == 0 ? "" : ", ") << Hex(Values[Index]);
    }
    Out_ << "]\n";
  }
  // The value's name where it has one, else the number.
  void Name(const char *Key, const std::vector<NamedValue> &Names, int64_t Value) {
    // A linear scan that stops at the first match. Falling through to the number keeps a value
    // without a name visible: with kPeiShare, 3 is printed as "smm", while 1 has no name and is
    // printed as 1.
    for (const NamedValue &Named : Names) {
      if (Named.Value == Value) {
        Text(Key, Named.Name);
        return;
      }
    }
    Int(Key, Value);
  }
  template <typename T>
  void Optional(const char *Key, const std::optional<T> &Value, const char *WhenNone) {
    // The test is for presence, not for zero, so a stored 0 is printed as a value. The cast makes
    // byte-sized types print as decimal numbers.
    if (Value) {
      Int(Key, (int64_t)*Value);
    } else {
      Comment(std::string(Key) + ": " + WhenNone);
    }
  }
  // Times are held in nanoseconds and printed in the unit of the key. The division drops the
  // remainder: 2,500,000 ns is printed as 2 by Ms and as 2500 by Us.
  void Ms(const char *Key, uint64_t Ns) { Int(Key, (int64_t)(Ns / 1000000ULL)); }
  void Us(const char *Key, uint64_t Ns) { Int(Key, (int64_t)(Ns / 1000ULL)); }

  std::string Result() const { return Out_.str(); }

 private:
  // Puts a backslash before a quote or a backslash, the two characters that would otherwise end a
  // TOML basic string or start an escape: a\b becomes "a\\b".
  static std::string Quoted(const std::string &Value) {
    std::string Text = "\"";
    for (char C : Value) {
      if (C == '"' || C == '\\') Text += '\\';
      Text += C;
    }
    return Text + "\"";
  }
  std::ostringstream Out_;
};

// Copies the build's default time field by field into the type that TomlWriter::Date takes, as the
// firmware structure is a different type.
RtcDateTime DateOfBuild(const IPMI_FIXED_AT_BUILD &B) {
  RtcDateTime T;
  T.Year = B.DefaultCmosTime.Year;
  T.Month = B.DefaultCmosTime.Month;
  T.Day = B.DefaultCmosTime.Day;
  T.Hour = B.DefaultCmosTime.Hour;
  T.Minute = B.DefaultCmosTime.Minute;
  T.Second = B.DefaultCmosTime.Second;
  return T;
}

// A schedule's keys as the scope takes them; keys left at their default are comments.
void WriteSchedule(TomlWriter &W, const FaultSchedule &S, ScheduleScope Scope) {
  // The scope decides which keys exist. Requests writes them all, Time starts at count, and Window
  // has just after_boot and the two time limits. The caller must have written the header already,
  // since the keys go into whatever table is open.
  if (Scope == ScheduleScope::Requests) {
    if (S.NetFn) {
      // The request's network function, by name where it has one: 0x06 is printed as "app", an
      // unlisted number as it is.
      W.Name("netfn", kNetFns, *S.NetFn);
    } else {
      W.Comment("netfn: any");
    }
    W.Optional("command", S.Command, "any");
    W.Int("from_request", (int64_t)S.From);
  }
  if (Scope != ScheduleScope::Window) {
    W.Optional("count", S.Count, "every matching request");
  }
  W.Bool("after_boot", S.AfterBoot);
  // Presence is tested, so a limit of 0 ns is printed as 0 and stays distinct from no limit.
  if (S.FromNs) {
    W.Us("from_us", *S.FromNs);
  } else {
    W.Comment("from_us: none");
  }
  if (S.UntilNs) {
    W.Us("until_us", *S.UntilNs);
  } else {
    W.Comment("until_us: none");
  }
}

// The keys of one [[bmc.fault]] after its schedule. An unset override leaves that part of the
// answer as it was, which is what the comment text says.
void WriteMessageFaults(TomlWriter &W, const BmcFaults &F) {
  W.Optional("completion_code", F.CompletionCode, "the answer's");
  W.Optional("wrong_netfn", F.WrongNetFn, "the answer's");
  W.Optional("response_length", F.ResponseLength, "the answer's");
  W.Bool("silent", F.NeverStarted);
}

// What stands in front of a BMC: its scripted answers and scheduled message faults.
void WriteBmcFront(TomlWriter &W, const BmcDescription &B) {
  // Both loops add elements below the latest [[bmc]], so this must run before the next BMC's
  // header is written. It serves simulated and external BMCs alike.
  for (const BmcAnswer &A : B.Answers) {
    W.ArrayHeader("bmc.answer");
    WriteSchedule(W, A.Schedule, ScheduleScope::Requests);
    W.HexInt("completion_code", A.CompletionCode);
    W.Bytes("data", A.Data);
    W.Optional("response_netfn", A.NetFn, "the request's NetFn with bit 0 set");
    W.Optional("response_lun", A.Lun, "the request's");
    W.Optional("response_command", A.Command, "the request's");
    W.Ms("delay_ms", A.DelayNs);
    W.Bool("silent", A.Silent);
    W.Optional("answers", A.AnswersThenSilent, "no limit");
  }
  for (const ScheduledFaults<BmcFaults> &F : B.MessageFaults) {
    W.ArrayHeader("bmc.fault");
    WriteSchedule(W, F.Schedule, ScheduleScope::Requests);
    WriteMessageFaults(W, F.Set);
  }
}

void WriteBmcs(TomlWriter &W, const PlatformSetup &S) {
  const PlatformDescription &D = S.Description;
  for (size_t Index = 0; Index < D.Bmcs.size(); Index++) {
    const BmcDescription &B = D.Bmcs[Index];
    W.ArrayHeader("bmc");
    // For an external BMC the keys of the simulated model are left out; just the connection and
    // what stands in front of it are written. The text is "vm:", the address, a colon and the
    // port.
    if (B.External) {
      W.Text("external", "vm:" + B.External->Address + ":" + std::to_string(B.External->Port));
      WriteBmcFront(W, B);
      continue;
    }
    // Without its own Device ID the BMC gets the simulator's default bytes printed, so the file
    // shows real values in place of a comment.
    if (B.DeviceId) {
      W.Bytes("device_id", *B.DeviceId);
    } else {
      W.Bytes("device_id", SimulatedBmc::DefaultDeviceId());
    }
    W.Ms("starts_after_ms", B.NotStartedUntilNs);
    W.Bool("never_starts", B.NeverStarted);
    // An unset SEL time is printed as the date of time 0.
    W.Date("sel_time", DateOf(B.SelTime.value_or(0)));
    W.Optional("system_power_state", B.SystemPowerState, "0x2A (unknown) until something sets it");
    W.Bool("send_message_queues_nothing", B.SendMessageQueuesNothing);
    // From here on nested tables are opened, so the plain keys of [[bmc]] must all be written
    // above this loop; a key added below it would land in a nested table.
    for (const IpmbController &C : B.Controllers) {
      W.ArrayHeader("bmc.controller");
      W.HexInt("address", C.SlaveAddress);
      W.Bytes("device_id", C.DeviceId);
    }
    W.Header("bmc.faults");
    if (B.Faults.WrongNetFn) {
      W.HexInt("wrong_netfn", *B.Faults.WrongNetFn);
    } else {
      W.Comment("wrong_netfn: none");
    }
    W.Optional("response_length", B.Faults.ResponseLength, "none");
    // This value is held by the BMC description itself, not by its Faults, yet its key belongs to
    // [bmc.faults] and so must be written while that table is open.
    W.Optional("sel_time_answer", B.SelTimeAnswer, "none");
    // The map's key packs the request as NetFn in the bits above 7 and command in the low byte:
    // 0x0601 is NetFn 0x06, command 0x01.
    for (const auto &[Request, Code] : B.Faults.CompletionCodeFor) {
      W.ArrayHeader("bmc.faults.completion_code");
      W.HexInt("netfn", Request >> 8);
      W.HexInt("command", Request & 0xFF);
      W.HexInt("code", Code);
    }
    // One element per message waiting in the receive queue, in queue order.
    for (const std::vector<uint8_t> &Message : B.ReceiveQueue) {
      W.ArrayHeader("bmc.message");
      W.Bytes("data", Message);
    }
    WriteBmcFront(W, B);
  }
}

// Table is the faults' own table ("interface.faults" or "interface.fault"), for the
// tables inside it.
void WriteKcsFaults(TomlWriter &W, const KcsFaults &F, const std::string &Table) {
  // The caller has opened the table. The plain keys come first because the hold list at the end
  // opens tables of its own.
  W.Bool("never_ready", F.NeverReady);
  W.Ms("busy_until_ms", F.BusyUntilNs);
  W.Optional("error_at_write_byte", F.ErrorAtWriteByte, "none");
  W.Optional("error_at_read_byte", F.ErrorAtReadByte, "none");
  W.HexInt("error_code", F.ErrorCode);
  W.Int("error_transfers", F.ErrorTransfers);
  W.Optional("drop_response_byte", F.DropResponseByte, "none");
  W.Optional("duplicate_response_byte", F.DuplicateResponseByte, "none");
  W.Bytes("extra_response_bytes", F.ExtraResponseBytes);
  W.Optional("cut_response_at", F.CutResponseAt, "none");
  W.Bool("no_dummy_byte", F.NoDummyByte);
  W.Bool("endless_response", F.EndlessResponse);
  W.Bool("abort_never_idle", F.AbortNeverIdle);
  W.Bool("ignore_abort", F.IgnoreAbort);
  W.Us("error_exit_ibf_hold_us", F.ErrorExitIbfHoldNs);
  W.Bool("read_without_obf", F.ReadWithoutObf);
  // Table makes the nested name fit both callers: [[interface.faults.ibf_hold]] for the permanent
  // faults and [[interface.fault.ibf_hold]] for a scheduled set.
  for (const KcsIbfHold &Hold : F.IbfHolds) {
    W.ArrayHeader(Table + ".ibf_hold");
    W.Int("at_write_byte", (int64_t)Hold.AtWriteByte);
    W.Us("for_us", Hold.ForNs);
  }
}

// The unnamed string is the table name. BT faults have no nested tables, but the parameter stays
// so that WriteModelFaults can call the four writers in the same way.
void WriteBtFaults(TomlWriter &W, const BtFaults &F, const std::string &) {
  W.Bool("never_ready", F.NeverReady);
  W.Ms("busy_until_ms", F.BusyUntilNs);
  W.Bool("never_signal_response", F.NeverSignalResponse);
  W.Optional("length_byte", F.LengthByte, "the true length");
  W.Optional("sequence", F.Sequence, "the request's");
  W.Optional("drop_byte", F.DropByte, "none");
  W.Optional("duplicate_byte", F.DuplicateByte, "none");
  // Written out by hand because Optional does not convert units: it would print the nanoseconds
  // under a key in milliseconds.
  if (F.B2hAtnAfterNs) {
    W.Ms("b2h_atn_after_ms", *F.B2hAtnAfterNs);
  } else {
    W.Comment("b2h_atn_after_ms: after the BMC's own response time");
  }
}

void WriteSmicFaults(TomlWriter &W, const SmicFaults &F, const std::string &Table) {
  W.Bool("busy_forever", F.BusyForever);
  W.Ms("busy_until_ms", F.BusyUntilNs);
  W.Optional("end_read_at", F.EndReadAt, "none");
  W.Int("extra_response_bytes", (int64_t)F.ExtraResponseBytes);
  W.Bool("never_tx_ready", F.NeverTxReady);
  W.Bool("never_rx_ready", F.NeverRxReady);
  // Last in the function, as it opens a nested table and a plain key after it would fall into that
  // table. Without an injected error no header is written.
  if (F.ErrorAt) {
    W.Header(Table + ".error_at");
    W.Bool("in_read_phase", F.ErrorAt->InReadPhase);
    W.Int("byte_index", (int64_t)F.ErrorAt->ByteIndex);
    W.HexInt("error_code", F.ErrorAt->ErrorCode);
    // A default-constructed injection carries the Times value that means no limit. Comparing with
    // it avoids repeating that number here, and the comment is printed in its place.
    if (F.ErrorAt->Times != SmicErrorInjection{}.Times) {
      W.Int("times", (int64_t)F.ErrorAt->Times);
    } else {
      W.Comment("times: every transfer");
    }
  }
}

// Takes the unused table name for the same reason as the BT writer. Unset byte counts are shown as
// the true count, a stored one as the number sent instead.
void WriteSsifFaults(TomlWriter &W, const SsifFaults &F, const std::string &) {
  W.Int("short_start_blocks", (int64_t)F.ShortStartBlocks);
  W.Int("short_start_length", F.ShortStartLength);
  W.Int("empty_middle_blocks", (int64_t)F.EmptyMiddleBlocks);
  W.Bool("out_of_order_block_numbers", F.OutOfOrderBlockNumbers);
  W.Bool("endless_middle_blocks", F.EndlessMiddleBlocks);
  W.Optional("start_byte_count", F.StartByteCount, "the true count");
  W.Optional("middle_byte_count", F.MiddleByteCount, "the true count");
  W.Optional("reset_after_middle_blocks", F.ResetAfterMiddleBlocks, "never");
  W.Bool("stay_busy", F.StayBusy);
  W.Int("nack_writes", (int64_t)F.NackWrites);
  W.Bool("corrupt_pec", F.CorruptPec);
}

// The model's faults in [interface.faults], then each scheduled set in an
// [[interface.fault]], its schedule first.
template <typename Faults, typename Writer>
void WriteModelFaults(TomlWriter &W, const Faults &Always, const std::vector<ScheduledFaults<Faults>> &Sets,
                      Writer Write) {
  // The permanent faults go into [interface.faults], whose header WriteInterfaces has just
  // written. The scheduled sets need a new [[interface.fault]] element each, and the same Write
  // function fills both.
  Write(W, Always, "interface.faults");
  for (const ScheduledFaults<Faults> &S : Sets) {
    W.ArrayHeader("interface.fault");
    WriteSchedule(W, S.Schedule, ScheduleScope::Requests);
    Write(W, S.Set, "interface.fault");
  }
}

void WriteInterfaces(TomlWriter &W, const PlatformDescription &D) {
  for (const InterfaceModelDescription &I : D.Interfaces) {
    W.ArrayHeader("interface");
    W.Name("type", kModelKinds, (int64_t)I.Kind);
    // SSIF sits on the SMBus and is found by a slave address; the other three kinds have an I/O
    // base.
    if (I.Kind == InterfaceKind::Ssif) {
      W.HexInt("address", I.SmbusAddress);
    } else {
      W.HexInt("base", I.Base);
    }
    // Of the four kinds, KCS alone has a status register offset to print.
    if (I.Kind == InterfaceKind::Kcs) {
      W.Int("offset", I.StatusOffset);
    }
    // An index into the list of BMCs, which matches the order of the [[bmc]] elements written
    // earlier.
    W.Int("bmc", (int64_t)I.Bmc);
    // The timing keys differ by kind: SSIF has a response time in microseconds, the others take
    // and response times in nanoseconds, and KCS also has an offer time. These values are stored
    // in the unit of their key and need no conversion.
    if (I.Kind == InterfaceKind::Ssif) {
      W.Optional("response_us", I.ResponseUs, "the model's own");
    } else {
      W.Optional("take_ns", I.TakeNs, "the model's own");
      if (I.Kind == InterfaceKind::Kcs) W.Optional("offer_ns", I.OfferNs, "the model's own");
      W.Optional("response_ns", I.ResponseNs, "the model's own");
    }
    W.Header("interface.faults");
    // The description has a fault set for each of the four kinds; only the one that matches Kind
    // is printed. A new kind needs a case here and a writer with the same three parameters.
    switch (I.Kind) {
      case InterfaceKind::Kcs:
        WriteModelFaults(W, I.Kcs, I.KcsScheduled, WriteKcsFaults);
        break;
      case InterfaceKind::Bt:
        WriteModelFaults(W, I.Bt, I.BtScheduled, WriteBtFaults);
        break;
      case InterfaceKind::Smic:
        WriteModelFaults(W, I.Smic, I.SmicScheduled, WriteSmicFaults);
        break;
      case InterfaceKind::Ssif:
        WriteModelFaults(W, I.Ssif, I.SsifScheduled, WriteSsifFaults);
        break;
    }
  }
}

// Writes one interface entry into the table its caller opened, for the hand-over and the variable
// alike.
void WriteEntry(TomlWriter &W, const IPMI_INTERFACE_ENTRY &E) {
  W.Name("type", kInterfaceTypes, E.InterfaceType);
  W.HexInt("attribute", E.InterfaceAttribute);
  W.HexInt("base", E.BaseAddress);
  W.Int("offset", E.AddressOffset);
  // Each control byte holds the use in its low nibble and the priority in its high nibble. A
  // PeiControl of 0x34 gives 0x34 & 0x0F = 4, "dxe+smm", and 0x34 >> 4 = 3 as the priority.
  W.Name("pei_share", kPeiShare, E.PeiControl & 0x0F);
  W.Int("pei_priority", E.PeiControl >> 4);
  W.Name("dxe_use", kDxeUse, E.DxeControl & 0x0F);
  W.Int("dxe_priority", E.DxeControl >> 4);
  W.Name("smm_use", kSmmUse, E.SmmControl & 0x0F);
  W.Int("smm_priority", E.SmmControl >> 4);
  W.Name("status", kStatuses, E.InterfaceStatus);
  W.Bool("long_warmup", E.ForceLongWarmup != 0);
}

// One IpmiData HOB's keys under Table, whose header is already written.
void WriteIpmiHob(TomlWriter &W, const std::string &Table, const HandOverDescription &H) {
  const IPMI_HOB_DATA &D = H.Data;
  W.Name("bmc_status", kBmcStatuses, D.BmcStatus);
  W.Int("skip_bmc_access", D.SkipBmcAccess);
  W.Int("hand_off_value", D.HandOffValue);
  W.Int("heci_route", D.HeciRoute);
  W.Name("pei_interface_index", kIndexNone, D.PeiInterfaceIndex);
  // This count and the data size below are overrides. They are printed as stored and may differ
  // from the number of entries that follow.
  W.Optional("interface_number", H.MultiInterfaceNumber, "the number of entries");
  W.Optional("data_size", H.HobDataSize, "the whole record");
  // Must come before the bmc_info header: after it, the empty list would be read as a key of that
  // nested table.
  if (H.Entries.empty()) {
    W.Bytes("entry", {});  // none: not the interface models as candidates
  }
  W.Header(Table + ".bmc_info");
  W.Int("valid", D.BmcInfo.Valid);
  W.HexInt("firmware_major", D.BmcInfo.FirmwareMajorRevision);
  W.HexInt("firmware_minor", D.BmcInfo.FirmwareMinorRevision);
  // Builds a vector from the four bytes of the array, as Bytes takes a vector.
  W.Bytes("aux", std::vector<uint8_t>(D.BmcInfo.AuxFirmwareRevision, D.BmcInfo.AuxFirmwareRevision + 4));
  W.Header(Table + ".hand_off_block");
  W.HexInt("value32", D.HandOffBlock.Value32);
  W.HexInt("value16", D.HandOffBlock.Value16);
  W.HexInt("value8", D.HandOffBlock.Value8);
  for (const IPMI_INTERFACE_ENTRY &E : H.Entries) {
    W.ArrayHeader(Table + ".entry");
    WriteEntry(W, E);
  }
}

// The first HOB shares the [handover] table with the two presence flags. Later HOBs become
// [[handover.later_hob]] elements with the same keys but without those flags.
void WriteHandOver(TomlWriter &W, const HandOverDescription &H) {
  W.Header("handover");
  W.Bool("hob_list", H.HobListPresent);
  W.Bool("present", H.IpmiHobPresent);
  WriteIpmiHob(W, "handover", H);
  for (const HandOverDescription &Later : H.LaterIpmiHobs) {
    W.ArrayHeader("handover.later_hob");
    WriteIpmiHob(W, "handover.later_hob", Later);
  }
}

void WriteVariable(TomlWriter &W, const VariableDescription &V) {
  if (!V.Present) {
    return;  // written at the top: variable = "absent"
  }
  W.Header("variable");
  W.HexInt("reserved", V.Byte0);
  W.Optional("interface_count", V.InterfaceCount, "the number of entries");
  W.Name("pei_interface", kIndexNone, V.PeiInterface);
  W.Name("dxe_interface", kIndexNone, V.DxeInterface);
  W.Name("smm_interface", kIndexNone, V.SmmInterface);
  // Raw bytes are printed in addition to the fields above, not in place of them.
  if (V.Raw) {
    W.Bytes("raw", *V.Raw);
  } else {
    W.Comment("raw: none");
  }
  // The entry list has three states: unset gives a comment, set but empty gives entry = [], and
  // otherwise there is one [[variable.entry]] per entry. Merging the first two would turn "no
  // entries" into "the hand-over entries".
  if (!V.Entries) {
    W.Comment("entry: the hand-over entries");
    return;
  }
  if (V.Entries->empty()) {
    W.Bytes("entry", {});
  }
  for (const IPMI_INTERFACE_ENTRY &E : *V.Entries) {
    W.ArrayHeader("variable.entry");
    WriteEntry(W, E);
  }
}

void WriteSettings(TomlWriter &W, const PlatformDescription &D) {
  W.Header("settings");
  W.Int("PcdIpmiGetDeviceIdEnable", D.GetDeviceIdEnable);
  W.Int("PcdSelTimeSyncMode", D.SelTimeSyncMode);
  W.Int("PcdSelTimeUtcOffset", D.SelTimeUtcOffset);
  W.Int("PcdIpmiSetAcpiPowerState", D.SetAcpiPowerState);
  // Copies the container's elements into a byte vector, the type Bytes takes; an empty container
  // is printed as [].
  W.Bytes("refused_post_error_sets",
          std::vector<uint8_t>(D.RefusedPostErrorPcdSets.begin(), D.RefusedPostErrorPcdSets.end()));
}

// The fixed-at-build values, under their firmware names. Flags are compared with 0, so a non-zero
// value is printed as true, while masks, pads and addresses are printed in hex.
void WriteBuild(TomlWriter &W, const IPMI_FIXED_AT_BUILD &B) {
  W.Header("build");
  W.HexInt("PcdDebugPropertyMask", B.PcdDebugPropertyMask);
  W.HexInt("PcdFixedDebugPrintErrorLevel", B.PcdFixedDebugPrintErrorLevel);
  W.HexInt("PcdReportStatusCodePropertyMask", B.PcdReportStatusCodePropertyMask);
  W.HexInt("DefaultDebugPrintErrorLevel", B.DefaultDebugPrintErrorLevel);
  W.Bool("HeciRouteSupport", B.HeciRouteSupport != 0);
  W.HexInt("BmcReadyGpioPad", B.BmcReadyGpioPad);
  W.HexInt("SsifAddress", B.SsifAddress);
  W.Bool("SsifPecCheck", B.SsifPecCheck != 0);
  W.Bool("SsifBusCheck", B.SsifBusCheck != 0);
  W.Int("PcdRtcUpdateTimeout", B.PcdRtcUpdateTimeout);
  W.Date("DefaultCmosTime", DateOfBuild(B));
  W.Bool("PcdSendSelTimeUtcOffset", B.PcdSendSelTimeUtcOffset != 0);
  W.HexInt("AcpiIoBase", B.AcpiIoBase);
  W.Int("DefaultTscFrequency", (int64_t)B.DefaultTscFrequency);
}

void WriteGpio(TomlWriter &W, const PlatformDescription &D) {
  W.Header("gpio");
  W.Name("ready_pad", kReadyPad, (int64_t)D.ReadyPad);
}

void WriteControllerHub(TomlWriter &W, const ControllerHubDescription &H) {
  W.Header("controller_hub");
  W.Bool("acpi_enabled", H.AcpiEnabled);
  W.HexInt("acpi_base", H.AcpiBase);
  // One key has two forms: a number when the register has a fixed value, otherwise a word.
  // Contents other than Value and AllOnes are printed as "follows-function0", so a new
  // Function2Contents enumerator needs its own case here.
  if (H.Function2 == Function2Contents::Value) {
    W.HexInt("function2", H.Function2Value);
  } else {
    W.Name("function2", kFunction2,
           H.Function2 == Function2Contents::AllOnes ? kFunction2AllOnes : kFunction2Follows);
  }
  W.HexInt("timer_start", H.TimerStart);
  W.Name("timer", kPmTimer, (int64_t)H.Timer);
}

void WriteRtc(TomlWriter &W, const PlatformSetup &S) {
  const PlatformDescription &D = S.Description;
  W.Header("rtc");
  // The key holds a TOML date-time when a time is fixed and the string "now" when it is not.
  if (D.RtcTime) {
    W.Date("time", *D.RtcTime);
  } else {
    W.Text("time", "now");
  }
  W.Name("mode", kRtcMode, D.RtcBinary ? 1 : 0);
  // The flag is printed as the number of hours on the clock, 24 or 12.
  W.Int("hours", D.Rtc24Hour ? 24 : 12);
  W.Bool("stuck_update_in_progress", D.RtcFault.StuckUpdateInProgress);
  W.Ms("update_in_progress_ms", D.RtcFault.UpdateInProgressUntilNs);
  W.Bool("battery_lost", D.RtcFault.BatteryLost);
  if (D.CmosBytes.empty()) {
    W.Comment("cmos: none");
  }
  for (const auto &[Index, Value] : D.CmosBytes) {
    W.ArrayHeader("rtc.cmos");
    W.HexInt("index", Index);
    W.HexInt("value", Value);
  }
  // The Time scope leaves out netfn, command and from_request, because an RTC fault has no IPMI
  // request to match. The three fault keys repeat those of [rtc].
  for (const ScheduledFaults<RtcFaults> &F : D.RtcScheduled) {
    W.ArrayHeader("rtc.fault");
    WriteSchedule(W, F.Schedule, ScheduleScope::Time);
    W.Bool("stuck_update_in_progress", F.Set.StuckUpdateInProgress);
    W.Ms("update_in_progress_ms", F.Set.UpdateInProgressUntilNs);
    W.Bool("battery_lost", F.Set.BatteryLost);
  }
}

void WriteTimeBase(TomlWriter &W, const PlatformSetup &S) {
  const PlatformDescription &D = S.Description;
  W.Header("time_base");
  W.Int("tsc_hz", (int64_t)D.TscHz);
  W.Bool("frequency_table", D.TscFrequencyTablePublished);
  // Unset, the published table carries the frequency of tsc_hz, as the comment text says; a stored
  // value lets the table disagree with the counter.
  W.Optional("table_frequency_hz", D.TscTableFrequency, "tsc_hz");
  W.Bool("table_null_pointer", D.TscTableNullPointer);
  W.Int("tsc_read_cost_ns", (int64_t)D.TscReadCostNs);
  W.Int("pause_cost_ns", (int64_t)D.PauseCostNs);
  W.Int("port_access_cost_ns", (int64_t)D.PortAccessCostNs);
  // Unset, the clock warps with an external BMC only.
  if (D.Warp) W.Bool("warp", *D.Warp);
}

void WriteProtocols(TomlWriter &W, const PlatformSetup &S) {
  W.Header("protocols");
  // The first three fields are looked up in the table of ProtocolPresence, the other four in
  // tables of ProtocolArrival. A lookup compares plain integers, so the compiler would not notice
  // a table of the wrong enumeration.
  W.Name("smm_variable", kAtLoadOrAbsent, (int64_t)S.Description.SmmVariable);
  W.Name("smm_status_code", kAtLoadOrAbsent, (int64_t)S.Description.SmmStatusCode);
  W.Name("runtime_status_code", kAtLoadOrAbsent, (int64_t)S.Description.RuntimeStatusCode);
  W.Name("smbus", kSmbusArrival, (int64_t)S.Description.SmbusController);
  W.Name("heci", kArrival, (int64_t)S.Description.Heci);
  W.Name("second_smbus", kSecondArrival, (int64_t)S.Description.SecondSmbusController);
  W.Name("second_heci", kSecondArrival, (int64_t)S.Description.SecondHeci);
}

void WriteHeci(TomlWriter &W, const PlatformSetup &S) {
  W.Header("heci");
  W.Int("bmc", (int64_t)S.Description.HeciBmc);
  W.Header("heci.faults");
  const HeciFaults &Fault = S.Description.HeciFault;
  if (Fault.Status) {
    // The cast must match the one in kHeciStatuses for the lookup to succeed. A status that is not
    // listed there is printed as a decimal number, which may be negative.
    W.Name("status", kHeciStatuses, (int64_t)*Fault.Status);
  } else {
    W.Comment("status: none");
  }
  W.Optional("reported_length", Fault.ReportedLength, "none");
  // Scheduled sets have the same two keys as [heci.faults], with the request schedule written
  // first.
  for (const ScheduledFaults<HeciFaults> &F : S.Description.HeciScheduled) {
    W.ArrayHeader("heci.fault");
    WriteSchedule(W, F.Schedule, ScheduleScope::Requests);
    if (F.Set.Status) {
      W.Name("status", kHeciStatuses, (int64_t)*F.Set.Status);
    } else {
      W.Comment("status: none");
    }
    W.Optional("reported_length", F.Set.ReportedLength, "none");
  }
}

void WriteSmbus(TomlWriter &W, const PlatformSetup &S) {
  W.Header("smbus");
  if (S.Description.SmbusFaults.empty()) {
    W.Comment("fault: none");
  }
  for (const SmbusFaultRule &R : S.Description.SmbusFaults) {
    W.ArrayHeader("smbus.fault");
    W.Name("kind", kSmbusFaults, (int64_t)R.Fault);
    W.Optional("address", R.Address, "any");
    W.Optional("command", R.Command, "any");
    W.Int("skip", (int64_t)R.Skip);
    W.Int("period", (int64_t)R.Period);
    // The Count of a default-constructed rule means no limit, so it is printed as a comment and
    // not as a number.
    if (R.Count != SmbusFaultRule{}.Count) {
      W.Int("count", (int64_t)R.Count);
    } else {
      W.Comment("count: no limit");
    }
    // The Window scope is used because the rule has its own address, command and count; the full
    // schedule would write command and count a second time in this table, which TOML does not
    // allow.
    if (R.When) {
      WriteSchedule(W, *R.When, ScheduleScope::Window);
    } else {
      W.Comment("after_boot, from_us, until_us: none");
    }
  }
}

void WritePool(TomlWriter &W, const PlatformDescription &D) {
  W.Header("pool");
  if (D.PoolFailures.empty()) {
    W.Comment("failure: none");
  }
  for (const PlatformDescription::PoolFailure &F : D.PoolFailures) {
    W.ArrayHeader("pool.failure");
    // The Smm flag becomes the 1 or 0 that kPools names "smm" or "boot".
    W.Name("pool", kPools, F.Smm ? 1 : 0);
    if (F.Rule.Type) {
      W.Name("type", kMemoryTypes, *F.Rule.Type);
    } else {
      W.Comment("type: any");
    }
    W.Int("from", (int64_t)F.Rule.From);
    // As with SMBus faults, the default Count stands for no limit.
    if (F.Rule.Count != PoolFailureRule{}.Count) {
      W.Int("count", (int64_t)F.Rule.Count);
    } else {
      W.Comment("count: no limit");
    }
  }
}

}  // namespace

// Builds the whole text in memory and returns it. After the top-level keys, each writer begins
// with a header of its own, so new groups can be added as further calls.
std::string PlatformText(const PlatformSetup &S) {
  const PlatformDescription &D = S.Description;
  TomlWriter W;
  W.Comment("The effective platform of " + S.Source + ", every key with its value.");
  // Keys of the top table come before any table header.
  if (D.Interfaces.empty()) {
    W.Bytes("interface", {});
  }
  // Here variable is a string in the top table. WriteVariable tests the same flag and then writes
  // no [variable] table, because one name cannot be both a string and a table in TOML.
  if (!D.Variable.Present) {
    W.Text("variable", "absent");
  }
  WriteBmcs(W, S);
  WriteInterfaces(W, D);
  WriteHandOver(W, D.HandOver);
  WriteVariable(W, D.Variable);
  WriteSettings(W, D);
  WriteBuild(W, D.FixedAtBuild);
  WriteGpio(W, D);
  WriteControllerHub(W, D.ControllerHub);
  WriteRtc(W, S);
  WriteTimeBase(W, S);
  WriteProtocols(W, S);
  WriteHeci(W, S);
  WriteSmbus(W, S);
  WritePool(W, D);
  return W.Result();
}

}  // namespace host::tool

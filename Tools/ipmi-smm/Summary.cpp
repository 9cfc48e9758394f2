/*
 * Turns the JSON records of a boot and of single requests into rows of label and value for a
 * person to read. Small helpers format one kind of value each, a row collector lines them up, and
 * the finished text is returned as one string for the caller to print. Keys that a record may
 * leave out are tested with contains() and values that may be null with is_null(); the other keys
 * are read directly and must exist with the expected type. One painter, built from the caller's
 * style, serves a whole text, so the row code paints freely and plain output needs no second path.
 */
#include "Summary.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace host::tool {

using json = nlohmann::ordered_json;

namespace {

// The reset code ends every attribute at once, so painted pieces must stand side by side: a piece
// painted inside another would end the outer colour early.
constexpr const char *kReset = "\033[0m";
constexpr const char *kBold = "\033[1m";
constexpr const char *kDim = "\033[2m";
constexpr const char *kRed = "\033[31m";
constexpr const char *kGreen = "\033[32m";
constexpr const char *kYellow = "\033[33m";
// The longest labels below, such as "Hand-over BmcStatus", have 19 characters, so a width of 20
// still leaves one blank before the value. A longer label needs a larger width here.
constexpr size_t kLabelWidth = 20;
constexpr size_t kBytesPerRow = 16;

// Holds the style by reference, so the style must outlive the painter.
class Painter {
 public:
  explicit Painter(const TextStyle &Style) : Style_(Style) {}
  std::string operator()(const char *Code, const std::string &Text) const {
    // Without colour the text comes back unchanged, with no escape codes, so callers need no test
    // of their own.
    return Style_.Colour ? std::string(Code) + Text + kReset : Text;
  }
  std::string Good(bool Ok, const std::string &Text) const { return (*this)(Ok ? kGreen : kRed, Text); }

 private:
  const TextStyle &Style_;
};

// Digits is the least number of hex digits, filled with zeros: Hex(0x20, 4) gives "0x0020" and
// Hex(0x20) gives "0x20". The longest 64-bit value takes 19 characters with its prefix and end
// mark, which fits the buffer.
std::string Hex(uint64_t Value, int Digits = 0) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

// The mask keeps the low eight bits, so the result is exactly two digits and fits the
// four-character buffer: 0x1AB gives "AB".
std::string Byte(uint64_t Value) {
  char Text[4];
  std::snprintf(Text, sizeof(Text), "%02llX", (unsigned long long)(Value & 0xFF));
  return Text;
}

// The bytes 1 and 171 give "01 AB". An empty array gives "(none)" and not an empty string, which
// Lines::Add would take for a heading.
std::string ByteList(const json &Bytes) {
  std::string Text;
  for (const json &B : Bytes) {
    Text += (Text.empty() ? "" : " ") + Byte(B.get<unsigned>());
  }
  return Text.empty() ? "(none)" : Text;
}

// Collects the rows of one text. It keeps a reference to the painter, which must live as long as
// the rows are being added.
class Lines {
 public:
  explicit Lines(const Painter &Paint) : Paint_(Paint) {}
  // An empty value has a meaning here: the label is printed alone as a heading, without padding. A
  // value that may be empty in the data needs its own wording if it is to look like a normal row.
  void Add(const std::string &Label, const std::string &Value) {
    std::string Padded = Label;
    if (Value.empty()) {
      Out_ << Paint_(kBold, Padded) << "\n";  // a heading: its rows follow
      return;
    }
    // The padding is added before painting, because escape codes count in size() but take no room
    // on the screen. "Boot" gets 16 blanks; a label of 20 characters or more gets none.
    if (Padded.size() < kLabelWidth) {
      Padded.append(kLabelWidth - Padded.size(), ' ');
    }
    Out_ << Paint_(kBold, Padded) << Value << "\n";
  }
  // The empty label is padded to the full width, which puts the value under the one above it.
  void Continue(const std::string &Value) { Add("", Value); }
  std::string Text() const { return Out_.str(); }

 private:
  const Painter &Paint_;
  std::ostringstream Out_;
};

// Type code 4 is the SMBus case, for which the base and offset are not read. For the others the
// base is shown in hex and the offset in decimal.
std::string Place(const json &I) {
  if (I["type_code"].get<unsigned>() == 4) {
    return "on the SMBus";
  }
  return "base " + Hex(I["base"].get<unsigned>()) + " offset " + std::to_string(I["offset"].get<unsigned>());
}

// The short form of a try's or a candidate's address, for the aligned rows.
std::string Where(const json &Entry) {
  if (Entry["type_code"].get<unsigned>() == 4) {
    return "SMBus";
  }
  return Hex(Entry["base"].get<unsigned>()) + " +" + std::to_string(Entry["offset"].get<unsigned>());
}

// Rows of 16 bytes with their offset; the bytes that changed are marked on a row below
// (and in colour on a terminal).
void AddVariableRows(Lines &L, const Painter &Paint, const std::string &Label, const json &Variable,
                     const json &Changed) {
  // Only the present flag is read for an absent variable, so its bytes need not be there.
  if (!Variable["present"].get<bool>()) {
    L.Add(Label, "absent");
    return;
  }
  // One flag for each byte the variable has now. A changed index at or past the end has no cell to
  // mark and is skipped, as when 20 bytes became 16 and index 18 is listed.
  std::vector<bool> Mark(Variable["bytes"].size(), false);
  for (const json &Index : Changed) {
    if (Index.get<size_t>() < Mark.size()) {
      Mark[Index.get<size_t>()] = true;
    }
  }
  const json &Bytes = Variable["bytes"];
  // The test for row 0 lets the loop run once for an empty variable, so its label is still
  // printed. Twenty bytes give two rows, at offsets 0 and 16.
  for (size_t Row = 0; Row < Bytes.size() || Row == 0; Row += kBytesPerRow) {
    // The marks start with as many blanks as the offset prefix has characters, so "00: " gives
    // four. Text must be declared first, as Marks takes its size.
    std::string Text = Byte(Row) + ": ", Marks(Text.size(), ' ');
    bool AnyMark = false;
    for (size_t Index = Row; Index < Bytes.size() && Index < Row + kBytesPerRow; Index++) {
      std::string Cell = Byte(Bytes[Index].get<unsigned>());
      // Each cell takes three columns in both rows, so the carets fall under their byte. The marks
      // are kept unpainted until the row is complete; painting a cell adds codes but no visible
      // width.
      Text += Mark[Index] ? Paint(kYellow, Cell) : Cell;
      Text += " ";
      Marks += Mark[Index] ? "^^ " : "   ";
      AnyMark = AnyMark || Mark[Index];
    }
    if (Bytes.empty()) {
      Text += "(empty)";
    }
    L.Add(Row == 0 ? Label : "", Text);
    // A row without changes gets no marker row, so unchanged data stays compact.
    if (AnyMark) {
      L.Continue(Paint(kYellow, Marks));
    }
  }
}

// Picks the largest unit that gives at least 1: 1500000 gives "1.500 ms", 212300 gives "212.3 us",
// and 0 gives "0.0 us". The choice is made before rounding, so 999999 prints as "1000.0 us".
std::string Nanoseconds(uint64_t Ns) {
  char Text[48];
  if (Ns >= 1000000000ULL) {
    std::snprintf(Text, sizeof(Text), "%.3f s", Ns / 1e9);
  } else if (Ns >= 1000000ULL) {
    std::snprintf(Text, sizeof(Text), "%.3f ms", Ns / 1e6);
  } else {
    std::snprintf(Text, sizeof(Text), "%.1f us", Ns / 1e3);
  }
  return Text;
}

// "212.3 us: 180.1 us in 93 hardware accesses, 2.1 us timing them, 30.1 us in the
// driver (1.16 x the port I/O)"
std::string HardwareTimeText(const json &T) {
  std::string Text = Nanoseconds(T["real_ns"].get<uint64_t>()) + ": " + Nanoseconds(T["port_io_ns"].get<uint64_t>()) +
                     " in " + std::to_string(T["accesses"].get<uint64_t>()) + " hardware accesses, " +
                     Nanoseconds(T["timing_ns"].get<uint64_t>()) + " timing them, " +
                     Nanoseconds(T["driver_ns"].get<uint64_t>()) + " in the driver";
  // A null ratio drops only the bracketed part; the times before it are still shown.
  if (!T["ratio"].is_null()) {
    char Ratio[32];
    std::snprintf(Ratio, sizeof(Ratio), " (%.2f x the port I/O)", T["ratio"].get<double>());
    Text += Ratio;
  }
  return Text;
}

// A null clock is one that gave no time; it is shown as a word so that the before and after pair
// keeps its shape.
std::string ClockText(const json &Clock) { return Clock.is_null() ? "unreadable" : Clock["text"].get<std::string>(); }

// The messages a BMC received, one a line: when, through which interface, the
// request's NetFn, command and data length, and how it was answered.
void BmcLogRows(Lines &L, const json &Log) {
  bool First = true;
  for (const json &E : Log) {
    char Text[160];
    // The temporary strings behind the c_str() calls live until this statement ends, so the call
    // must stay one statement. The text is cut at 159 characters if an interface name is very
    // long.
    std::snprintf(Text, sizeof(Text), "%-12s bmc %zu via %s: NetFn %s cmd %s, %zu data bytes, ",
                  Nanoseconds(E["time_ns"].get<uint64_t>()).c_str(), E["bmc"].get<size_t>(),
                  E["interface"].get<std::string>().c_str(), Byte(E["netfn"].get<unsigned>()).c_str(),
                  Byte(E["cmd"].get<unsigned>()).c_str(), E["data"].size());
    // The completion code is read only for an answered message. It is joined outside the fixed
    // buffer, so a cut there cannot lose it.
    std::string Answer = E["answered"].get<bool>() ? "answered " + Byte(E["completion_code"].get<unsigned>())
                                                   : std::string("not answered");
    // Only the first row carries the label. With an empty log the loop adds nothing, so no label
    // appears either.
    L.Add(First ? "BMC received" : "", Text + Answer);
    First = false;
  }
}

// The scheduled faults that fired, one a line: when, which, and the request it hit.
void FaultRows(Lines &L, const json &Fired) {
  bool First = true;
  for (const json &F : Fired) {
    std::string Text = Nanoseconds(F["time_ns"].get<uint64_t>()) + "  " + F["fault"].get<std::string>();
    // The request is named only when both numbers are known; a fault with either one null shows
    // just its time, name and match number.
    if (!F["netfn"].is_null() && !F["cmd"].is_null()) {
      Text += " on NetFn " + Byte(F["netfn"].get<unsigned>()) + " cmd " + Byte(F["cmd"].get<unsigned>());
    }
    L.Add(First ? "Faults fired" : "", Text + " (match " + std::to_string(F["match"].get<uint64_t>()) + ")");
    First = false;
  }
}

}  // namespace

// Tests standard output and no other stream, so output sent to a file or a pipe is plain. NO_COLOR
// set to an empty string counts as unset.
bool WantColour() {
  const char *NoColour = std::getenv("NO_COLOR");
  return isatty(STDOUT_FILENO) != 0 && (NoColour == nullptr || NoColour[0] == '\0');
}

std::string DebugLineText(const std::string &Line, const TextStyle &Style) {
  Painter Paint(Style);
  // The newline is added after the reset code, so the dim style ends on its own line. The line
  // passed in should not bring its own newline.
  return Paint(kDim, Line) + "\n";
}

// Builds the boot text from top to bottom in a fixed order. The record must hold the full set of
// boot keys; only the SEL clocks and the hardware time may be left out.
std::string BootSummaryText(const json &Boot, const TextStyle &Style) {
  Painter Paint(Style);
  Lines L(Paint);
  // The match is on the exact text "Success"; every other status, warnings included, is shown in
  // red.
  bool Ok = Boot["entry_status"] == "Success";
  L.Add("Boot", Paint.Good(Ok, Boot["entry_status"].get<std::string>()) +
                    (Boot["unloaded"].get<bool>() ? " (the driver was unloaded)" : ""));
  L.Add("Platform", Boot["platform"].get<std::string>());
  const json &I = Boot["interface"];
  L.Add("Interface", I.is_null() ? Paint(kRed, "none published")
                                 : I["type"].get<std::string>() + " \"" + I["name"].get<std::string>() + "\", " +
                                       Place(I));
  L.Add("Reached", Boot["reached"].get<std::string>());
  size_t Number = 1;
  for (const json &Try : Boot["tries"]) {
    std::string Result = Try["result"].get<std::string>();
    char Text[96];
    std::snprintf(Text, sizeof(Text), "try %zu: %-5s %-12s ", Number++, Try["type"].get<std::string>().c_str(),
                  Where(Try).c_str());
    // The result is joined after the formatted part. Colour codes inside a padded field would be
    // counted as width and shift the columns.
    L.Continue(Text + Paint.Good(Result == "Success", Result));
  }
  if (!Boot["candidates"].empty()) {
    // The empty value makes this a heading, and the candidates follow as indented rows.
    L.Add("Candidates", "");
    for (const json &C : Boot["candidates"]) {
      char Text[160];
      std::snprintf(Text, sizeof(Text), "#%-3u %-5s %-12s %-34s %s -> ", C["index"].get<unsigned>(),
                    C["type"].get<std::string>().c_str(), Where(C).c_str(), C["smm_role"].get<std::string>().c_str(),
                    C["status_before"].get<std::string>().c_str());
      std::string After = C["status_after"].get<std::string>();
      // "not tried" is green as well, since a candidate that was passed over has not failed.
      L.Continue(Text + Paint.Good(After == "usable" || After == "not tried", After));
    }
  }
  const json &Bmc = Boot["bmc"];
  // Two cases share the words "not identified": a null record is red and has no details, while a
  // record whose flag is false still shows its versions.
  if (Bmc.is_null()) {
    L.Add("BMC", Paint(kRed, "not identified"));
  } else {
    L.Add("BMC", std::string(Bmc["identified"].get<bool>() ? "identified" : "not identified") + ", IPMI " +
                     Bmc["ipmi_version"].get<std::string>() + ", firmware " +
                     Bmc["firmware_revision"].get<std::string>() + ", auxiliary " +
                     ByteList(Bmc["aux_firmware_revision"]));
  }
  L.Add("Hand-over BmcStatus", Boot["handover_bmc_status"].is_null() ? "no IpmiData"
                                                                  : Boot["handover_bmc_status"].get<std::string>());
  const json &V = Boot["variable"];
  // The empty list means no byte is marked in the first dump; changes are marked only in the
  // second.
  AddVariableRows(L, Paint, "Variable before", V["before"], json::array());
  AddVariableRows(L, Paint, "Variable after", V["after"], V["changed"]);
  const json &New = Boot["post_errors"]["new"];
  if (New.empty()) {
    L.Add("POST errors", "none new");
  } else {
    bool First = true;
    for (const json &E : New) {
      L.Add(First ? "POST errors" : "", Paint(kRed, E["name"].get<std::string>()) + " (bit " +
                                            Hex(E["bit"].get<uint64_t>()) + ")");
      First = false;
    }
  }
  L.Add("POST record", Boot["post_errors"]["record_updated"].get<bool>() ? "updated (PcdErrorRecordUpdated)"
                                                                          : "not updated");
  const json &C = Boot["clocks"];
  L.Add("Synchronisation", C["direction"].get<std::string>() + " (PcdSelTimeSyncMode " +
                               std::to_string(C["sync_mode"].get<unsigned>()) + ")");
  L.Add("RTC", ClockText(C["rtc_before"]) + " -> " + ClockText(C["rtc_after"]));
  // The two SEL readings come as a pair: sel_before being there means sel_after is read too.
  // Either may still be null and shows as "unreadable".
  if (C.contains("sel_before")) {
    L.Add("SEL clock", ClockText(C["sel_before"]) + " -> " + ClockText(C["sel_after"]));
  }
  const json &H = Boot["heci"];
  // Bound is tested first, so a bound route reads "bound" whatever the request flag says.
  std::string Heci = H["route_bound"].get<bool>()   ? "bound"
                     : H["requested"].get<bool>()   ? "requested, not bound"
                                                    : "not requested";
  if (!H["build_support"].get<bool>()) {
    Heci += " (build without HECI route support)";
  }
  L.Add("HECI route", Heci + ", ready marker " +
                          (H["ready_marker_handle"].is_null() ? "absent"
                                                              : "on " + H["ready_marker_handle"].get<std::string>()));
  L.Add("TSC table", Boot["tsc_frequency_table"].is_null()
                         ? "not published"
                         : std::to_string(Boot["tsc_frequency_table"].get<uint64_t>()) + " Hz");
  BmcLogRows(L, Boot["bmc_log"]);
  FaultRows(L, Boot["faults_fired"]);
  L.Add("Virtual time", Nanoseconds(Boot["virtual_time_ns"].get<uint64_t>()));
  L.Add("Traffic", std::to_string(Boot["port_accesses"].get<uint64_t>()) + " port accesses, " +
                       std::to_string(Boot["smbus_transactions"].get<uint64_t>()) + " SMBus transactions");
  if (Boot.contains("hardware_time")) {
    L.Add("Real time", HardwareTimeText(Boot["hardware_time"]));
  }
  return L.Text();
}

// The getter slots' answers, one a line.
static void ProtocolLines(Lines &L, const json &P) {
  // An answer is either a number, shown in both bases as 32 (0x20), or a string that stands in its
  // place and is shown as it is.
  auto Value = [](const json &V) {
    if (V.is_string()) return V.get<std::string>();
    return std::to_string(V.get<uint64_t>()) + " (" + Hex(V.get<uint64_t>()) + ")";
  };
  // A plain string is shown as it is; otherwise the answer is an object with a status and a size.
  // The name and the buffer check are added only when the record has them.
  auto Name = [](const json &N) {
    if (N.is_string()) return N.get<std::string>();
    std::string Text = N["status"].get<std::string>() + " (size " + std::to_string(N["size"].get<unsigned>()) + ")";
    if (N.contains("name")) Text += ": \"" + N["name"].get<std::string>() + "\"";
    if (N.contains("buffer_unchanged")) Text += N["buffer_unchanged"].get<bool>() ? ", buffer unchanged" : ", buffer changed";
    return Text;
  };
  L.Add("Type (1)", Value(P["type"]));
  L.Add("Name (2)", Name(P["name"]));
  L.Add("Base (3)", Value(P["base"]));
  L.Add("Attribute (4)", Value(P["attribute"]));
  L.Add("IPMI version (5)", Value(P["ipmi_version"]));
  const json &Info = P["bmc_info"];
  // Three shapes are accepted: an object with the fields, null for a null pointer, and a string
  // that is shown as it is.
  if (Info.is_object()) {
    L.Add("BMC info (6)", "valid " + std::to_string(Info["valid"].get<unsigned>()) + ", firmware " +
                              std::to_string(Info["firmware_major"].get<unsigned>()) + "." +
                              Byte(Info["firmware_minor"].get<unsigned>()) + ", aux " +
                              ByteList(Info["aux_firmware_revision"]));
  } else {
    L.Add("BMC info (6)", Info.is_null() ? "NULL" : Info.get<std::string>());
  }
  L.Add("Offset (7)", Value(P["offset"]));
  L.Add("Identified (8)", Value(P["identified"]));
  L.Add("HECI name (11)", Name(P["heci_name"]));
  L.Add("Hand-off value (12)", Value(P["hand_off_value"]));
  L.Add("HECI route (13)", Value(P["heci_route"]));
  const json &Block = P["hand_off_block"];
  // The widths of 8, 4 and 2 digits match values of 32, 16 and 8 bits, so leading zeros stay
  // visible.
  if (Block.is_object()) {
    L.Add("Hand-off block (14)", Hex(Block["value32"].get<unsigned>(), 8) + " " +
                                     Hex(Block["value16"].get<unsigned>(), 4) + " " +
                                     Hex(Block["value8"].get<unsigned>(), 2));
  } else {
    L.Add("Hand-off block (14)", Block.is_null() ? "NULL" : Block.get<std::string>());
  }
  L.Add("SMBus protocol", P["smbus_protocol_bound"].get<bool>() ? "bound" : "none");
}

// A result has one of three shapes, tested in this order: an error, the answers of the protocol's
// getters, or a command with its response. The first two return early, since the keys read further
// down belong to the third.
std::string RequestText(const json &Result, const TextStyle &Style) {
  Painter Paint(Style);
  Lines L(Paint);
  L.Add("Request", Result["command"].get<std::string>());
  if (Result.contains("error")) {
    L.Add("Status", Paint(kRed, Result["error"].get<std::string>()));
    return L.Text();
  }
  if (Result.contains("protocol")) {
    ProtocolLines(L, Result["protocol"]);
    if (Result.contains("bmc_log")) BmcLogRows(L, Result["bmc_log"]);
    return L.Text();
  }
  bool Ok = Result["ok"].get<bool>();
  L.Add("Status", Paint.Good(Ok, Result["status"].get<std::string>()));
  L.Add("Response size", std::to_string(Result["response_size"].get<unsigned>()) + " (capacity " +
                             std::to_string(Result["capacity"].get<unsigned>()) + ")");
  // The row appears only for a count above zero, so a response that kept within its capacity adds
  // no line.
  if (Result.contains("written_past_capacity") && Result["written_past_capacity"].get<size_t>() != 0) {
    L.Add("Past capacity", Paint(kRed, std::to_string(Result["written_past_capacity"].get<size_t>()) +
                                           " bytes written past the capacity"));
  }
  if (Result.contains("error_status")) {
    L.Add("ErrorStatus", Hex(Result["error_status"].get<unsigned>(), 4) + " (preset " +
                             Hex(Result["error_status_preset"].get<unsigned>(), 4) + ")");
  }
  // The key must be there, but null leaves the row out. Zero is the IPMI code for success and the
  // only one shown in green.
  if (!Result["completion_code"].is_null()) {
    unsigned Code = Result["completion_code"].get<unsigned>();
    L.Add("Completion code", Paint.Good(Code == 0, Byte(Code)));
  }
  // Decoded fields take the place of the raw bytes; the Data row is for results without them.
  if (Result.contains("decoded")) {
    const json &D = Result["decoded"];
    if (D.contains("device_id")) {
      L.Add("Device ID", std::to_string(D["device_id"].get<unsigned>()));
      L.Add("Device Revision", std::to_string(D["device_revision"].get<unsigned>()));
      L.Add("Firmware Revision", D["firmware_revision"].get<std::string>());
      L.Add("IPMI Version", D["ipmi_version"].get<std::string>());
      L.Add("Manufacturer ID", std::to_string(D["manufacturer_id"].get<unsigned>()));
      L.Add("Product ID", std::to_string(D["product_id"].get<unsigned>()) + " (" +
                              Hex(D["product_id"].get<unsigned>(), 4) + ")");
      L.Add("Device Available", D["device_available"].get<bool>() ? "yes" : "no (update in progress)");
      L.Add("Provides SDRs", D["provides_device_sdrs"].get<bool>() ? "yes" : "no");
      // An empty list is written on the label's own line. Otherwise the empty value makes a
      // heading and the names follow, indented by four more blanks.
      L.Add("Device Support", D["additional_device_support"].empty() ? "(none)" : "");
      for (const json &Name : D["additional_device_support"]) {
        L.Continue("    " + Name.get<std::string>());
      }
      // Null means the response did not carry these bytes, which differs from bytes that are all
      // zero; those are listed one a row.
      if (D["aux_firmware_revision"].is_null()) {
        L.Add("Aux Firmware Rev", "(not sent)");
      } else {
        L.Add("Aux Firmware Rev", "");
        for (const json &B : D["aux_firmware_revision"]) {
          L.Continue("    " + Hex(B.get<unsigned>(), 2));
        }
      }
    } else if (D.contains("text")) {
      L.Add("SEL time", D["text"].get<std::string>() + " (" + std::to_string(D["seconds"].get<uint32_t>()) + ")");
    }
  } else {
    L.Add("Data", ByteList(Result["data"]));
  }
  if (Result.contains("hardware_time")) {
    L.Add("Real time", HardwareTimeText(Result["hardware_time"]));
  }
  if (Result.contains("bmc_log")) BmcLogRows(L, Result["bmc_log"]);
  if (Result.contains("faults_fired")) FaultRows(L, Result["faults_fired"]);
  return L.Text();
}

}  // namespace host::tool

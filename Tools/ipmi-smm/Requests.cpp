/*
 * Turns command words into a Request, sends it through one protocol slot and reports the outcome
 * as JSON. A line of an exec file passes through SplitWords and then ParseRequest, which strips
 * the options first and leaves the message bytes to ParseMessage. RunRequest relies on the ranges
 * checked there. It turns the named commands into plain messages, makes the call, and decodes the
 * answer only after a success. The parsers return false with a text in Error, while RunRequest
 * puts failures into its result. Nothing is kept between calls; what a command needs travels in
 * its Request.
 */
#include "Requests.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>

#include "BootFacts.h"
#include "Calendar.h"

namespace host::tool {

using json = nlohmann::ordered_json;

const char *const kCommandUsage =
    "commands:\n"
    "  boot                                        boot only and show the summary\n"
    "  raw NETFN CMD [DATA...]                     one request through slot 0\n"
    "      [--capacity N] [--error-status V]       ResponseDataSize passed in (0-255), ErrorStatus preset\n"
    "  mc info                                     Get Device ID, decoded\n"
    "  sel time get                                Get SEL Time\n"
    "  sel time set now|\"YYYY-MM-DD HH:MM:SS\"      Set SEL Time\n"
    "  bridge CHANNEL ADDRESS NETFN CMD [DATA...]  a bridged request through slot 9 [--capacity N]\n"
    "  heci NETFN CMD [DATA...]                    one request through the HECI route (slot 10)\n"
    "      [--capacity N] [--error-status V]\n"
    "  protocol [--name-size N]                    every getter slot's answer\n"
    "  exec FILE|-                                 several of the above, one a line, in one boot\n"
    "  platform                                    print the effective platform as a platform file; no boot\n"
    "bytes are hexadecimal, with or without 0x: 0x06 0x01 or 06 01";

namespace {

constexpr uint8_t kNetFnApp = 0x06, kNetFnStorage = 0x0A;
constexpr uint8_t kGetDeviceId = 0x01, kGetSelTime = 0x48, kSetSelTime = 0x49;

// Builds the text that results echo as "command". The four words sel, time, set and 2024-01-02
// 03:04:05 give sel time set "2024-01-02 03:04:05", which SplitWords turns back into the same four
// words.
std::string Join(const std::vector<std::string> &Words) {
  std::string Text;
  for (const std::string &W : Words) {
    // Quoted when the words would not split back into this one.
    bool Quote = W.empty() || W.find_first_of(" \t\r#") != std::string::npos;
    // An empty word adds its two quotes, so Text is empty for the first word only and later words
    // get their blank.
    Text += (Text.empty() ? "" : " ") + (Quote ? "\"" + W + "\"" : W);
  }
  return Text;
}

// A count or preset written in decimal or with 0x in hexadecimal, from 0 to Max.
bool ParseNumber(const std::string &Option, const std::string &Word, unsigned Max, unsigned *Out,
                 std::string *Error) {
  // 0x alone is too short to count as a prefix: the decimal read stops at the x and the word is
  // refused. 0x10 gives 16, while 10 gives ten.
  bool IsHex = Word.size() > 2 && Word[0] == '0' && (Word[1] == 'x' || Word[1] == 'X');
  const char *Begin = Word.data() + (IsHex ? 2 : 0), *End = Word.data() + Word.size();
  unsigned Value = 0;
  const std::from_chars_result Read = std::from_chars(Begin, End, Value, IsHex ? 16 : 10);
  // from_chars skips no blanks and takes no sign for an unsigned value, so -1 fails here. Read.ptr
  // must reach End, or 12k would pass as 12. A number too large for unsigned shows in Read.ec.
  if (Begin == End || Read.ec != std::errc() || Read.ptr != End || Value > Max) {
    *Error = Option + " \"" + Word + "\": expected a number from 0 to " + std::to_string(Max) +
             " (decimal, or hexadecimal with 0x)";
    return false;
  }
  *Out = Value;
  return true;
}

// Takes the --capacity, --error-status and --name-size words out of Words, wherever
// they stand after the command's name, and checks that the command takes them.
bool TakeOptions(std::vector<std::string> &Words, Request *R, std::string *Error) {
  // Name and W refer into Words, so the words to keep gather in Rest and replace Words only after
  // the loop. On an error Words stays as it was.
  std::vector<std::string> Rest;
  for (size_t Index = 0; Index < Words.size(); Index++) {
    const std::string &W = Words[Index];
    // The first word is kept even when it starts with dashes, so ParseRequest can still read
    // Words[0].
    if (Index == 0 || W.rfind("--", 0) != 0) {
      Rest.push_back(W);
      continue;
    }
    const std::string &Name = Words[0];
    bool Message = Name == "raw" || Name == "bridge" || Name == "heci";
    bool Takes = (W == "--capacity" && Message) || (W == "--error-status" && (Name == "raw" || Name == "heci")) ||
                 (W == "--name-size" && Name == "protocol");
    if (!Takes) {
      *Error = Name + ": unknown option \"" + W +
               "\"; raw and heci take --capacity N and --error-status V, bridge --capacity N, protocol --name-size N";
      return false;
    }
    if (Index + 1 >= Words.size()) {
      *Error = W + ": expected a value";
      return false;
    }
    unsigned Value = 0;
    // Stepping past the value keeps it out of Rest: raw --capacity 16 06 01 leaves raw 06 01. A
    // repeated option overwrites the earlier value.
    const std::string &Word = Words[++Index];
    if (W == "--capacity") {
      // The limit is the largest value the field holds, so the cast that follows loses nothing.
      if (!ParseNumber(W, Word, 0xFF, &Value, Error)) return false;
      R->Capacity = (uint8_t)Value;
    } else if (W == "--error-status") {
      if (!ParseNumber(W, Word, 0xFFFF, &Value, Error)) return false;
      R->ErrorStatusPreset = (uint16_t)Value;
    } else {
      if (!ParseNumber(W, Word, 0xFFFF, &Value, Error)) return false;
      R->NameSize = (uint16_t)Value;
    }
  }
  Words = Rest;
  return true;
}

// Bare digits are hexadecimal here, unlike in ParseNumber: 20 is 32. Up to four digits are read,
// so 0006 is 6 and 00006 is refused. Out is written on success only.
bool ParseHex(const std::string &Word, unsigned Max, const char *What, unsigned *Out, std::string *Error) {
  std::string Digits = Word;
  if (Digits.size() > 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) {
    Digits = Digits.substr(2);
  }
  unsigned Value = 0;
  const char *End = Digits.data() + Digits.size();
  const std::from_chars_result Read = std::from_chars(Digits.data(), End, Value, 16);
  // An empty word makes from_chars report an error, and 0x alone keeps its prefix and stops at the
  // x, so both are refused.
  bool Valid = Digits.size() <= 4 && Read.ec == std::errc() && Read.ptr == End;
  if (!Valid || Value > Max) {
    char Range[16];
    std::snprintf(Range, sizeof(Range), "%02X", Max);
    *Error = std::string(What) + " \"" + Word + "\": expected a hexadecimal number from 00 to " + Range;
    return false;
  }
  *Out = Value;
  return true;
}

// NETFN CMD [DATA...] from Words[At...].
bool ParseMessage(const std::vector<std::string> &Words, size_t At, Request *R, std::string *Error) {
  // At is 1 for raw and heci, and 3 for bridge, whose channel and address come first. raw 06 01
  // has exactly the three words needed and leaves Data empty.
  if (Words.size() < At + 2) {
    *Error = Words[0] + ": expected NETFN CMD [DATA...]";
    return false;
  }
  unsigned Value = 0;
  if (!ParseHex(Words[At], 0x3F, "NETFN", &Value, Error)) return false;
  R->NetFn = (uint8_t)Value;
  if (!ParseHex(Words[At + 1], 0xFF, "CMD", &Value, Error)) return false;
  R->Command = (uint8_t)Value;
  for (size_t Index = At + 2; Index < Words.size(); Index++) {
    if (!ParseHex(Words[Index], 0xFF, "data byte", &Value, Error)) return false;
    R->Data.push_back((uint8_t)Value);
  }
  // RunRequest passes the count as a UINT8, in which 256 bytes would become a count of 0.
  if (R->Data.size() > 255) {
    *Error = "at most 255 data bytes fit in one request";
    return false;
  }
  return true;
}

// A warning status also gives ok = false, since only EFI_SUCCESS compares equal. RunRequest may
// later clear ok beside a success status, when the answer is too short to decode.
json Status(json Result, EFI_STATUS S) {
  Result["status"] = StatusName(S);
  Result["status_value"] = StatusHex(S);
  Result["ok"] = S == EFI_SUCCESS;
  return Result;
}

// A SEL clock value as the requests show it: the count and its date.
json SelTimeJson(uint32_t Seconds) { return {{"seconds", Seconds}, {"text", DateText(DateOf(Seconds))}}; }

// D is the answer without its completion code and must hold at least 11 bytes, because D[10] is
// read without a test; RunRequest checks this first. Numbers of several bytes come low byte first:
// product bytes 34 12 give 0x1234.
json DecodeDeviceId(const std::vector<uint8_t> &D) {
  static const char *const kSupport[] = {"Sensor Device",        "SDR Repository Device", "SEL Device",
                                         "FRU Inventory Device", "IPMB Event Receiver",   "IPMB Event Generator",
                                         "Bridge",               "Chassis Device"};
  json Support = json::array();
  for (unsigned Bit = 0; Bit < 8; Bit++) {
    // Bit n selects name n: D[5] = 0x05 has bits 0 and 2 set and lists Sensor Device and SEL
    // Device.
    if ((D[5] >> Bit) & 1) Support.push_back(kSupport[Bit]);
  }
  char Firmware[16], Version[8];
  // The minor revision is binary-coded decimal, so %02X prints its digits: bytes 02 15 give 2.15.
  // The top bit of D[2] is the availability flag and must be masked off.
  std::snprintf(Firmware, sizeof(Firmware), "%u.%02X", (unsigned)(D[2] & 0x7F), (unsigned)D[3]);
  // The major version sits in the low four bits: 0x51 is 1.5 and 0x02 is 2.0.
  std::snprintf(Version, sizeof(Version), "%u.%u", (unsigned)(D[4] & 0x0F), (unsigned)(D[4] >> 4));
  return {{"device_id", D[0]},
          {"device_revision", D[1] & 0x0F},
          {"provides_device_sdrs", (D[1] & 0x80) != 0},
          {"firmware_revision", Firmware},
          {"device_available", (D[2] & 0x80) == 0},
          {"ipmi_version", Version},
          {"additional_device_support", Support},
          {"manufacturer_id", D[6] | D[7] << 8 | (D[8] & 0x0F) << 16},
          {"product_id", D[9] | D[10] << 8},
          {"aux_firmware_revision", D.size() >= 15 ? json(std::vector<uint8_t>(D.begin() + 11, D.begin() + 15))
                                                   : json(nullptr)}};
}

}  // namespace

// InWord is tracked apart from the text in Word so that a pair of quotes with nothing inside still
// yields an empty word. Quotes may open in the middle of a word, and there is no escape character:
// a"b c"d is the single word ab cd.
bool SplitWords(const std::string &Line, std::vector<std::string> *Words, std::string *Error) {
  Words->clear();
  std::string Word;
  bool InWord = false, InQuote = false;
  for (char C : Line) {
    if (InQuote) {
      if (C == '"') {
        InQuote = false;
      } else {
        Word.push_back(C);
      }
    } else if (C == '"') {
      InQuote = InWord = true;
    } else if (C == '#') {
      // This ends the line even inside a word: raw#x leaves raw. Within quotes a # is an ordinary
      // character.
      break;
    } else if (C == ' ' || C == '\t' || C == '\r') {
      // A carriage return counts as a blank, so lines ending in CR LF give the same words. InWord
      // is false after the first blank, so further blanks add no empty words.
      if (InWord) Words->push_back(Word);
      Word.clear();
      InWord = false;
    } else {
      Word.push_back(C);
      InWord = true;
    }
  }
  if (InQuote) {
    *Error = "a quote is not closed";
    return false;
  }
  if (InWord) Words->push_back(Word);
  return true;
}

// Options leave before the dispatch, so the word counts tested below cover only the command and
// its operands. A fixed command with extra words, such as boot now, matches no branch and ends at
// the unknown command message. After a failure R may be partly filled.
bool ParseRequest(const std::vector<std::string> &Given, Request *R, std::string *Error) {
  *R = Request{};
  if (Given.empty()) {
    *Error = "no command";
    return false;
  }
  // Taken before the options are removed, so the echoed command still shows them.
  R->Text = Join(Given);
  std::vector<std::string> Words = Given;
  if (!TakeOptions(Words, R, Error)) {
    return false;
  }
  const std::string &First = Words[0];
  if (First == "protocol" && Words.size() == 1) {
    R->Kind = RequestKind::Protocol;
    return true;
  }
  if (First == "boot" && Words.size() == 1) {
    R->Kind = RequestKind::Boot;
    return true;
  }
  if (First == "raw") {
    R->Kind = RequestKind::Raw;
    return ParseMessage(Words, 1, R, Error);
  }
  if (First == "heci") {
    R->Kind = RequestKind::Heci;
    return ParseMessage(Words, 1, R, Error);
  }
  if (First == "bridge") {
    R->Kind = RequestKind::Bridge;
    // ParseMessage would ask for the same five words, but Words[1] and Words[2] are read before it
    // runs.
    if (Words.size() < 5) {
      *Error = "bridge: expected CHANNEL ADDRESS NETFN CMD [DATA...]";
      return false;
    }
    unsigned Value = 0;
    // Any 8-bit channel: the driver decides what it does with those IPMB does not give.
    if (!ParseHex(Words[1], 0xFF, "CHANNEL", &Value, Error)) return false;
    R->Channel = (uint8_t)Value;
    if (!ParseHex(Words[2], 0xFF, "ADDRESS", &Value, Error)) return false;
    R->SlaveAddress = (uint8_t)Value;
    return ParseMessage(Words, 3, R, Error);
  }
  if (First == "mc" && Words.size() == 2 && Words[1] == "info") {
    R->Kind = RequestKind::McInfo;
    return true;
  }
  if (First == "sel" && Words.size() >= 3 && Words[1] == "time") {
    if (Words[2] == "get" && Words.size() == 3) {
      R->Kind = RequestKind::SelTimeGet;
      return true;
    }
    // The date must be a single word. Without quotes it splits in two, which makes five words and
    // leads to the unknown command message.
    if (Words[2] == "set" && Words.size() == 4) {
      R->Kind = RequestKind::SelTimeSet;
      if (Words[3] == "now") {
        // The clock is not read here but in RunRequest, because a command from an exec file may
        // run well after it was parsed.
        R->Now = true;
        return true;
      }
      RtcDateTime Time;
      if (!ParseDateText(Words[3], &Time)) {
        *Error = "sel time set: \"" + Words[3] + "\": expected now or \"YYYY-MM-DD HH:MM:SS\" from 1970 to 2099";
        return false;
      }
      // The last second of 2099 is 4102444799, so the accepted dates fit the 32 bits of
      // SelSeconds.
      R->SelSeconds = EpochSeconds(Time);
      return true;
    }
  }
  *Error = "unknown command \"" + R->Text + "\"";
  return false;
}

// This must not be null: its slots are read at once. RunRequest tests that before it calls.
json ProtocolGetters(IPMI_INTERFACE_PROTOCOL *This, uint16_t NameSize) {
  // A name getter's answer: its status, and the name on success. The buffer holds a
  // marker beyond what the getter may write, so a change on failure shows.
  auto Name = [NameSize, This](IPMI_GET_INTERFACE_NAME Getter) -> json {
    if (Getter == nullptr) return "empty slot";
    constexpr CHAR16 kUntouched = 0xA5A5;
    // The eight extra units give a small overrun a place inside the vector, and keep the buffer
    // from being empty when NameSize is 0.
    std::vector<CHAR16> Buffer((size_t)NameSize + 8, kUntouched);
    EFI_STATUS S = Getter(This, NameSize, Buffer.data());
    json Answer = {{"size", NameSize}, {"status", StatusName(S)}, {"status_value", StatusHex(S)}};
    if (S == EFI_SUCCESS) {
      std::string Text;
      // The size test stops a name that has no terminator at the buffer's end. Units from 0x80 up
      // become a question mark, so Text stays ASCII and can be written as JSON.
      for (size_t Index = 0; Index < Buffer.size() && Buffer[Index] != 0; Index++) {
        Text.push_back(Buffer[Index] < 0x80 ? (char)Buffer[Index] : '?');
      }
      Answer["name"] = Text;
    } else {
      Answer["buffer_unchanged"] =
          std::all_of(Buffer.begin(), Buffer.end(), [](CHAR16 C) { return C == kUntouched; });
    }
    return Answer;
  };
  // A slot the driver left empty says so instead of being called.
  auto Call = [This](auto Getter) -> json {
    if (Getter == nullptr) return "empty slot";
    return Getter(This);
  };
  // A null Info has two causes, an empty slot or a getter that returned null. InfoJson starts as
  // "empty slot" or as null to tell them apart, and is replaced when a record came back. The
  // hand-off block below is treated the same way.
  IPMI_BMC_INFO *Info = This->GetBmcInfo != nullptr ? This->GetBmcInfo(This) : nullptr;
  json InfoJson = This->GetBmcInfo != nullptr ? json(nullptr) : json("empty slot");
  if (Info != nullptr) {
    InfoJson = {{"valid", Info->Valid},
                {"firmware_major", Info->FirmwareMajorRevision},
                {"firmware_minor", Info->FirmwareMinorRevision},
                {"aux_firmware_revision",
                 std::vector<uint8_t>(Info->AuxFirmwareRevision, Info->AuxFirmwareRevision + 4)}};
  }
  IPMI_HAND_OFF_BLOCK *Block = This->GetHandOffBlock != nullptr ? This->GetHandOffBlock(This) : nullptr;
  json BlockJson = This->GetHandOffBlock != nullptr ? json(nullptr) : json("empty slot");
  if (Block != nullptr) {
    // Values, not references: the block is a packed record.
    BlockJson = {{"value32", (uint32_t)Block->Value32}, {"value16", (uint16_t)Block->Value16},
                 {"value8", (uint8_t)Block->Value8}};
  }
  IPMI_INTERFACE_PRIVATE *Record = IPMI_INTERFACE_PRIVATE_FROM_THIS(This);
  return {{"type", Call(This->GetIpmiInterfaceType)},
          {"name", Name(This->GetIpmiInterfaceName)},
          {"base", Call(This->GetIpmiBaseAddress)},
          {"attribute", Call(This->GetIpmiInterfaceAttribute)},
          {"ipmi_version", Call(This->GetIpmiVersion)},
          {"bmc_info", InfoJson},
          {"offset", Call(This->GetIpmiAddressOffset)},
          {"identified", Call(This->GetBmcIdentified)},
          {"heci_name", Name(This->GetHeciInterfaceName)},
          {"hand_off_value", Call(This->GetHandOffValue)},
          {"heci_route", Call(This->GetHeciRoute)},
          {"hand_off_block", BlockJson},
          {"smbus_protocol_bound", Record->SmbusProtocol != nullptr}};
}

bool ParseCommandFile(std::istream &In, const std::string &Name, std::vector<Request> *Requests, std::string *Error) {
  std::string Line;
  // The increment also runs for skipped lines, so Number matches the line's place in the file.
  for (size_t Number = 1; std::getline(In, Line); Number++) {
    std::vector<std::string> LineWords;
    std::string Problem;
    Request R;
    bool Ok = SplitWords(Line, &LineWords, &Problem);
    if (Ok && LineWords.empty()) {
      continue;
    }
    if (Ok && LineWords[0] == "exec") {
      Problem = "exec cannot be nested";
      Ok = false;
    }
    // When Ok is already false ParseRequest is not called, which keeps the message in Problem.
    if (!Ok || !ParseRequest(LineWords, &R, &Problem)) {
      *Error = Name + ":" + std::to_string(Number) + ": " + Problem;
      return false;
    }
    Requests->push_back(R);
  }
  return true;
}

json RunRequest(IPMI_INTERFACE_PROTOCOL *This, const Request &R, const std::function<void(bool Before)> &AroundCall) {
  json Result = {{"command", R.Text}};
  // Tested before the null check, so boot reports ok even when no protocol is published.
  if (R.Kind == RequestKind::Boot) {
    Result["ok"] = true;
    return Result;
  }
  if (This == nullptr) {
    Result["ok"] = false;
    Result["error"] = "no IPMI_INTERFACE_PROTOCOL is published";
    return Result;
  }
  if (R.Kind == RequestKind::Protocol) {
    Result["protocol"] = ProtocolGetters(This, R.NameSize);
    Result["ok"] = true;
    return Result;
  }
  uint8_t NetFn = R.NetFn, Command = R.Command;
  std::vector<uint8_t> Data = R.Data;
  switch (R.Kind) {
    case RequestKind::McInfo:
      NetFn = kNetFnApp;
      Command = kGetDeviceId;
      break;
    case RequestKind::SelTimeGet:
      NetFn = kNetFnStorage;
      Command = kGetSelTime;
      break;
    case RequestKind::SelTimeSet: {
      NetFn = kNetFnStorage;
      Command = kSetSelTime;
      uint32_t Seconds = R.Now ? (uint32_t)std::time(nullptr) : R.SelSeconds;
      // Low byte first: 0x12345678 goes out as 78 56 34 12. The decoding of sel time get reads the
      // same order.
      Data = {(uint8_t)Seconds, (uint8_t)(Seconds >> 8), (uint8_t)(Seconds >> 16), (uint8_t)(Seconds >> 24)};
      // Entered from the value being sent, before the outcome is known, and erased below if the
      // call fails.
      Result["decoded"] = SelTimeJson(Seconds);
      break;
    }
    default:
      break;
  }
  const UINT16 NetFnLunCmd = IPMI_NETFN_LUN_CMD(NetFn, 0, Command);
  Result["netfn"] = NetFn;
  Result["cmd"] = Command;
  Result["request"] = Data;

  // The caller's buffer is filled with a marker so that any byte written past the
  // capacity shows.
  constexpr UINT8 kUntouched = 0xA5;
  // One byte more than the largest capacity, 255, so there is at least one marker byte past it to
  // examine.
  UINT8 Response[256];
  std::memset(Response, kUntouched, sizeof(Response));
  // Slot 0 and 10 take the capacity in the size; slot 9 only writes it, and not at all
  // when an inner request failed.
  const UINT8 Capacity = R.Capacity ? *R.Capacity : R.Kind == RequestKind::Bridge ? 0 : 255;
  // The slot can change ResponseSize, so Capacity keeps the value passed in for the report and the
  // marker scan.
  UINT8 ResponseSize = Capacity;
  UINT16 ErrorStatus = R.ErrorStatusPreset;
  UINT8 *RequestBytes = Data.empty() ? nullptr : Data.data();
  EFI_STATUS S;
  if (AroundCall) {
    AroundCall(true);
  }
  switch (R.Kind) {
    case RequestKind::Bridge:
      Result["slot"] = 9;
      Result["channel"] = R.Channel;
      Result["address"] = R.SlaveAddress;
      S = This->SendBridgedIpmiCmd(This, R.Channel, R.SlaveAddress, NetFnLunCmd, RequestBytes, (UINT8)Data.size(),
                                   Response, &ResponseSize);
      break;
    case RequestKind::Heci:
      Result["slot"] = 10;
      S = This->HeciExecuteIpmiCmd(This, NetFnLunCmd, RequestBytes, (UINT8)Data.size(), Response, &ResponseSize,
                                   &ErrorStatus);
      break;
    default:
      Result["slot"] = 0;
      S = This->ExecuteIpmiCmd(This, NetFnLunCmd, RequestBytes, (UINT8)Data.size(), Response, &ResponseSize,
                               &ErrorStatus);
      break;
  }
  if (AroundCall) {
    AroundCall(false);
  }
  Result["capacity"] = Capacity;
  Result["response_size"] = ResponseSize;
  if (R.Kind != RequestKind::Bridge) {
    Result["error_status_preset"] = R.ErrorStatusPreset;
    Result["error_status"] = ErrorStatus;
  }
  // With capacity 16, changes to bytes 16 and 17 give a count of 2.
  size_t WrittenPast = 0;
  for (size_t Index = Capacity; Index < sizeof(Response); Index++) {
    WrittenPast += Response[Index] != kUntouched ? 1 : 0;
  }
  // Slot 9 is given no capacity: its writes are not held against one.
  if (R.Kind != RequestKind::Bridge) {
    Result["written_past_capacity"] = WrittenPast;
  }
  Result = Status(Result, S);
  // The answer bytes mean something after success or a completion-code error only.
  bool Answered = (S == EFI_SUCCESS || S == EFI_LOAD_ERROR) && ResponseSize >= 1;
  // The completion code is byte 0 and the data follow it. The bytes 00 11 22 33 with a size of 4
  // give code 0 and data 11 22 33; for a bridged request 33 then moves to the checksum. A size of
  // 1 leaves the data empty.
  Result["completion_code"] = Answered ? json(Response[0]) : json(nullptr);
  std::vector<uint8_t> Answer;
  if (Answered) {
    // Never more than the buffer holds, whatever count came back.
    Answer.assign(Response + 1, Response + std::min<size_t>(ResponseSize, sizeof(Response)));
  }
  if (R.Kind == RequestKind::Bridge && !Answer.empty()) {
    Result["checksum"] = Answer.back();  // the bridged message's closing checksum
    Answer.pop_back();
  }
  Result["data"] = Answer;
  if (S != EFI_SUCCESS) {
    Result.erase("decoded");
    return Result;
  }
  if (R.Kind == RequestKind::McInfo) {
    // The slot succeeded, so status still says so; ok turns false because DecodeDeviceId would
    // read past the end.
    if (Answer.size() < 11) {
      Result["ok"] = false;
      Result["error"] = "Get Device ID answered " + std::to_string(Answer.size()) + " data bytes, at least 11 expected";
    } else {
      Result["decoded"] = DecodeDeviceId(Answer);
    }
  } else if (R.Kind == RequestKind::SelTimeGet) {
    if (Answer.size() < 4) {
      Result["ok"] = false;
      Result["error"] = "Get SEL Time answered " + std::to_string(Answer.size()) + " data bytes, 4 expected";
    } else {
      // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an
      // int would reach the sign bit. Bytes after the fourth are ignored.
      uint32_t Seconds = (uint32_t)Answer[0] | (uint32_t)Answer[1] << 8 | (uint32_t)Answer[2] << 16 |
                         (uint32_t)Answer[3] << 24;
      Result["decoded"] = SelTimeJson(Seconds);
    }
  }
  return Result;
}

}  // namespace host::tool

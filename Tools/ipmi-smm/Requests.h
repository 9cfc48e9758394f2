// The tool's commands after the boot: each is parsed from its words before anything
// runs, then sent through the published protocol the way other SMM code calls it:
// slot 0 (raw, mc info, sel time), slot 9 (bridge), slot 10 (heci).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>

#include <cstdint>
#include <optional>
#include <istream>
#include <string>
#include <vector>

#include "IpmiInterface.h"

namespace host::tool {

enum class RequestKind { Boot, Raw, McInfo, SelTimeGet, SelTimeSet, Bridge, Heci, Protocol };

struct Request {
  RequestKind Kind = RequestKind::Boot;
  std::string Text;  // the command as written
  uint8_t NetFn = 0;
  uint8_t Command = 0;
  uint8_t Channel = 0;
  uint8_t SlaveAddress = 0;
  std::vector<uint8_t> Data;
  bool Now = false;          // sel time set now: the host's time when it runs
  uint32_t SelSeconds = 0;   // sel time set "YYYY-MM-DD HH:MM:SS"
  // --capacity: the ResponseDataSize passed in (raw, bridge, heci); the slot's usual
  // value when not given (255 for slots 0 and 10, 0 for slot 9, which only writes it).
  std::optional<uint8_t> Capacity;
  // --error-status: raw and heci pass a pointer to a word preset to this value.
  uint16_t ErrorStatusPreset = 0;
  // --name-size: the Size passed to the name getters (protocol).
  uint16_t NameSize = 32;
};

// Parses one command ("raw 0x06 0x01", "mc info", "sel time set now", ...). On a bad
// command returns false with a message that says what is accepted.
bool ParseRequest(const std::vector<std::string> &Words, Request *Out, std::string *Error);
// Splits a line of an exec file into words: blanks separate, "double quotes" group, '#'
// starts a comment.
bool SplitWords(const std::string &Line, std::vector<std::string> *Words, std::string *Error);

// Every getter slot's answer (slots 1 to 8 and 11 to 14), the names read with Size
// NameSize into a buffer that is checked for bytes changed outside a success.
nlohmann::ordered_json ProtocolGetters(IPMI_INTERFACE_PROTOCOL *This, uint16_t NameSize);
// Reads an exec file: one command a line, blank and comment lines skipped. On the first
// bad line returns false with "Name:LINE: " and what is wrong; Requests then holds the
// commands before it.
bool ParseCommandFile(std::istream &In, const std::string &Name, std::vector<Request> *Requests, std::string *Error);

// Sends it (a Boot request does nothing) and returns its result; "ok" says whether the
// request succeeded.
// AroundCall, when given, is told right before (true) and right after (false) the
// protocol call itself, so that a caller can time just that call.
nlohmann::ordered_json RunRequest(IPMI_INTERFACE_PROTOCOL *This, const Request &R,
                                  const std::function<void(bool Before)> &AroundCall = nullptr);

extern const char *const kCommandUsage;

}  // namespace host::tool

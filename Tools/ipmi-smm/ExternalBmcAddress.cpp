/*
 * Splits "vm:HOST:PORT" and checks the parts in turn: kind, host, port. Out is filled after the
 * last check has passed, so a failure leaves it as it was.
 */
#include "ExternalBmcAddress.h"

#include <arpa/inet.h>

#include <charconv>

namespace host::tool {

bool ParseExternalBmcAddress(const std::string &Text, ExternalBmcDescription *Out, std::string *Error) {
  const std::string Kind = "vm:";
  if (Text.rfind(Kind, 0) != 0) {
    *Error = "\"" + Text + "\" does not name a connection kind (only vm: is known)";
    return false;
  }
  const std::string Rest = Text.substr(Kind.size());
  const size_t Colon = Rest.rfind(':');
  if (Colon == std::string::npos || Colon == 0 || Colon + 1 == Rest.size()) {
    *Error = "\"" + Text + "\" lacks a host or a port";
    return false;
  }
  std::string Host = Rest.substr(0, Colon);
  const std::string PortText = Rest.substr(Colon + 1);
  if (Host == "localhost") {
    Host = "127.0.0.1";
  }
  in_addr Address{};
  if (::inet_pton(AF_INET, Host.c_str(), &Address) != 1) {
    *Error = "\"" + Host + "\" is not an IPv4 address";
    return false;
  }
  if ((ntohl(Address.s_addr) >> 24) != 127) {
    *Error = Host + " is not a loopback address: the external BMC must run on this machine";
    return false;
  }
  unsigned Port = 0;
  const char *End = PortText.data() + PortText.size();
  const std::from_chars_result Read = std::from_chars(PortText.data(), End, Port);
  // from_chars takes no sign or leading blank for an unsigned number, and Read.ptr must reach the
  // end, so "90x" fails. The length limit also refuses padded forms such as "009002".
  if (PortText.size() > 5 || Read.ec != std::errc() || Read.ptr != End || Port < 1 || Port > 65535) {
    *Error = "\"" + PortText + "\" is not a port from 1 to 65535";
    return false;
  }
  Out->Address = Host;
  Out->Port = (uint16_t)Port;
  return true;
}

}  // namespace host::tool

#include "ExternalBmcAddress.h"

#include <arpa/inet.h>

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
  if (PortText.size() > 5 || PortText.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(PortText) < 1 || std::stoul(PortText) > 65535) {
    *Error = "\"" + PortText + "\" is not a port from 1 to 65535";
    return false;
  }
  Out->Address = Host;
  Out->Port = (uint16_t)std::stoul(PortText);
  return true;
}

}  // namespace host::tool

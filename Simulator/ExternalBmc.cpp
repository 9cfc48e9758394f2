/*
 * Carries IPMI requests to a BMC behind a loopback TCP connection, in the byte-escaped framing of
 * the VM serial protocol. Connect hands out an object only after the version exchange; Handle then
 * sends one encoded request and calls Receive until an answer matches or the wait ends. Receive
 * feeds raw bytes to the FrameReader: control frames update the attention flag and peer version at
 * once, message frames queue in Messages_ for Handle. Once Disconnect has set Socket_ to -1
 * nothing here reopens it, and requests get the empty response.
 */
#include "Simulator/ExternalBmc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {

namespace vm {
namespace {
bool NeedsEscape(uint8_t Byte) { return Byte == MessageEnd || Byte == ControlEnd || Byte == Escape; }

// FrameReader::Take clears EscapeBit again to recover the byte, which relies on the three special
// bytes having that bit clear.
void PutEscaped(std::vector<uint8_t> &Out, uint8_t Byte) {
  if (NeedsEscape(Byte)) {
    Out.push_back(Escape);
    Out.push_back(static_cast<uint8_t>(Byte | EscapeBit));
  } else {
    Out.push_back(Byte);
  }
}
}  // namespace

std::vector<uint8_t> EncodeMessage(uint8_t Sequence, uint8_t NetFnLun, uint8_t Command,
                                   const std::vector<uint8_t> &Data) {
  std::vector<uint8_t> Out;
  // Worst case: each data byte and the four others (sequence, NetFn/LUN, command, checksum)
  // escaped to two, plus the end byte. Three data bytes reserve 2 * 7 + 1 = 15.
  Out.reserve(2 * (Data.size() + 4) + 1);
  uint8_t Sum = static_cast<uint8_t>(Sequence + NetFnLun + Command);
  PutEscaped(Out, Sequence);
  PutEscaped(Out, NetFnLun);
  PutEscaped(Out, Command);
  for (uint8_t Byte : Data) {
    Sum = static_cast<uint8_t>(Sum + Byte);
    PutEscaped(Out, Byte);
  }
  // The checksum covers the unescaped bytes and brings their sum to 0 modulo 256: 0x01 + 0x18 +
  // 0x01 = 0x1A gives 0xE6. A sum of 0 gives 0x100, which the cast turns into 0.
  PutEscaped(Out, static_cast<uint8_t>(0x100 - Sum));
  Out.push_back(MessageEnd);
  return Out;
}

// A control frame has no sequence number and no checksum; its end byte alone tells the reader
// which kind it is.
std::vector<uint8_t> EncodeControl(const std::vector<uint8_t> &CommandAndArguments) {
  std::vector<uint8_t> Out;
  for (uint8_t Byte : CommandAndArguments) {
    PutEscaped(Out, Byte);
  }
  Out.push_back(ControlEnd);
  return Out;
}

// Returns null when the frame is the answer, else the reason it is not; Answer is written only on
// success. The sequence in front and the checksum at the end are left out of what is decoded, so a
// five-byte frame yields NetFn/LUN, command and completion code.
const char *ReadAnswer(const Frame &Message, uint8_t Sequence, IpmiMessage *Answer) {
  // [sequence][NetFn/LUN][command][completion code][data...][checksum]
  constexpr size_t ShortestResponse = 5;
  const std::vector<uint8_t> &Bytes = Message.Bytes;
  if (Message.Malformed) {
    return "malformed frame";
  }
  if (Message.Control) {
    return "a control frame";
  }
  if (Bytes.size() < ShortestResponse) {
    return "too short to hold a completion code";
  }
  uint8_t Sum = 0;
  for (uint8_t Byte : Bytes) {
    Sum = static_cast<uint8_t>(Sum + Byte);
  }
  // The sum includes the checksum byte, so an intact frame comes to 0. Checking it before the
  // sequence keeps a damaged sequence byte from passing for another request's answer.
  if (Sum != 0) {
    return "bad checksum";
  }
  if (Bytes[0] != Sequence) {
    return "another request's sequence number";
  }
  *Answer = MessageFromBytes(Bytes.data() + 1, Bytes.size() - 2);
  return nullptr;
}

// Gives a frame only on an end byte. Bytes_, Escaped_ and Malformed_ carry over between calls, so
// a frame may arrive split over several reads.
std::optional<Frame> FrameReader::Take(uint8_t Byte) {
  if (Byte == MessageEnd || Byte == ControlEnd) {
    // An end byte right after an escape is a broken escape; the frame still ends here.
    Frame Done;
    Done.Control = Byte == ControlEnd;
    Done.Malformed = Malformed_ || Escaped_;
    // The swap leaves Bytes_ empty, and the flags are cleared with it, so a broken frame does not
    // spoil the next one.
    Done.Bytes.swap(Bytes_);
    Escaped_ = false;
    Malformed_ = false;
    return Done;
  }
  if (Byte == Escape) {
    if (Escaped_) {
      Malformed_ = true;
    }
    Escaped_ = true;
    return std::nullopt;
  }
  if (Escaped_) {
    Escaped_ = false;
    Byte = static_cast<uint8_t>(Byte & ~EscapeBit);
    if (!NeedsEscape(Byte)) {
      Malformed_ = true;  // only the three special bytes are ever escaped
    }
  }
  // The limit counts bytes after unescaping, so an escaped pair counts once.
  if (Bytes_.size() >= MaxFrameBytes) {
    Malformed_ = true;  // keep dropping until the end byte, then drop the frame
    return std::nullopt;
  }
  Bytes_.push_back(Byte);
  return std::nullopt;
}
}  // namespace vm

namespace {
using SteadyClock = std::chrono::steady_clock;

int MillisecondsUntil(SteadyClock::time_point Deadline) {
  auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - SteadyClock::now()).count();
  // Round up so that a wait never ends before its deadline and spins.
  return Left <= 0 ? 0 : static_cast<int>(Left) + 1;
}

std::string SystemError(const char *What) {
  // Reads errno, so it has to be called before anything else can change it.
  if (errno == ECONNRESET || errno == EPIPE) {
    return "the peer closed the connection (" + std::string(std::strerror(errno)) + ")";
  }
  return std::string(What) + ": " + std::strerror(errno);
}

// Waits for Events on Socket until Deadline; 1 ready, 0 time-out, -1 error.
int WaitFor(int Socket, short Events, SteadyClock::time_point Deadline) {
  for (;;) {
    pollfd Poll{Socket, Events, 0};
    int Ready = ::poll(&Poll, 1, MillisecondsUntil(Deadline));
    if (Ready < 0 && errno == EINTR) {
      continue;
    }
    // A time-out (0) and an error (-1) pass through as poll gave them. Ready can also mean a
    // hang-up or socket error, which the caller's next socket call then reports.
    if (Ready <= 0) {
      return Ready;
    }
    return 1;
  }
}

// With the 512-byte buffer in Receive this takes at most 32768 bytes per call.
constexpr int MaxReadsPerReceive = 64;
}  // namespace

// On failure returns null with the reason in Error. One deadline, set from ConnectTimeout, covers
// both the connection and the handshake.
std::unique_ptr<ExternalBmc> ExternalBmc::Connect(const std::string &Address, uint16_t Port,
                                                  std::string &Error, ExternalBmcOptions Options) {
  sockaddr_in Peer{};
  Peer.sin_family = AF_INET;
  Peer.sin_port = htons(Port);
  if (::inet_pton(AF_INET, Address.c_str(), &Peer.sin_addr) != 1) {
    Error = "not an IPv4 address: " + Address;
    return nullptr;
  }
  if ((ntohl(Peer.sin_addr.s_addr) >> 24) != 127) {
    Error = "only loopback addresses (127.x.x.x) are allowed: " + Address;
    return nullptr;
  }
  // Non-blocking, so that connect, send and recv return at once and the waiting is done in
  // WaitFor, against a deadline.
  int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Socket < 0) {
    Error = SystemError("socket");
    return nullptr;
  }
  // Turns off Nagle's algorithm, so that a short frame is not held back while earlier data is
  // unacknowledged.
  int One = 1;
  ::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));

  // From here the record owns the socket and closes it on every failure path.
  std::unique_ptr<ExternalBmc> Bmc(new ExternalBmc(Socket, Options));
  auto Deadline = SteadyClock::now() + Options.ConnectTimeout;
  std::string Where = Address + ":" + std::to_string(Port);
  if (::connect(Socket, reinterpret_cast<sockaddr *>(&Peer), sizeof(Peer)) != 0) {
    if (errno != EINPROGRESS) {
      Error = SystemError(("connect to " + Where).c_str());
      return nullptr;
    }
    if (WaitFor(Socket, POLLOUT, Deadline) != 1) {
      Error = "connect to " + Where + ": no connection within " +
              std::to_string(Options.ConnectTimeout.count()) + " ms";
      return nullptr;
    }
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int SocketError = 0;
    socklen_t Length = sizeof(SocketError);
    ::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &SocketError, &Length);
    if (SocketError != 0) {
      Error = "connect to " + Where + ": " + std::strerror(SocketError);
      return nullptr;
    }
  }

  if (!Bmc->SendAll(vm::EncodeControl({vm::ControlVersion, vm::ProtocolVersion}), Deadline) ||
      !Bmc->SendAll(vm::EncodeControl({vm::ControlCapabilities, Options.Capabilities}), Deadline)) {
    Error = "handshake with " + Where + ": " + Bmc->LastError_;
    return nullptr;
  }
  // The peer announces its own version when the connection opens; without it this is
  // not a VM serial port.
  while (!Bmc->PeerVersion_.has_value()) {
    if (!Bmc->Receive(Deadline)) {
      Error = "handshake with " + Where + ": " + Bmc->LastError_;
      return nullptr;
    }
    // Receive also returns true when its wait runs out, so the deadline has to be checked here or
    // the loop would not end.
    if (!Bmc->PeerVersion_.has_value() && SteadyClock::now() >= Deadline) {
      Error = "handshake with " + Where + ": no protocol version from the peer within " +
              std::to_string(Options.ConnectTimeout.count()) + " ms (not a VM serial connection?)";
      return nullptr;
    }
  }
  if (*Bmc->PeerVersion_ != vm::ProtocolVersion) {
    Error = "handshake with " + Where + ": the peer speaks protocol version " +
            std::to_string(*Bmc->PeerVersion_) + ", not " + std::to_string(vm::ProtocolVersion);
    return nullptr;
  }
  // No request has been sent yet, so a message frame that came during the handshake answers
  // nothing.
  Bmc->Messages_.clear();
  return Bmc;
}

ExternalBmc::ExternalBmc(int Socket, ExternalBmcOptions Options) : Socket_(Socket), Options_(Options) {}

ExternalBmc::~ExternalBmc() {
  if (Socket_ >= 0) {
    ::close(Socket_);
  }
}

// Does not probe the link: a peer that has gone is noticed only when a send or receive fails.
bool ExternalBmc::Started() const { return Socket_ >= 0; }

bool ExternalBmc::SmsAttention() const {
  if (Socket_ >= 0) {
    // A deadline of now makes poll return at once, so this takes in frames already here without
    // waiting. After the link closes, the last attention state stays.
    Receive(SteadyClock::now());
  }
  return Attention_;
}

// Const because SmsAttention reaches it through Receive. A second call replaces the reason but
// closes nothing twice.
void ExternalBmc::Disconnect(const std::string &Why) const {
  LastError_ = Why;
  if (Socket_ >= 0) {
    ::close(Socket_);
    Socket_ = -1;
  }
}

bool ExternalBmc::SendAll(const std::vector<uint8_t> &Bytes, SteadyClock::time_point Deadline) {
  size_t Sent = 0;
  while (Sent < Bytes.size()) {
    // May take only part of the bytes; Sent marks where to go on. MSG_NOSIGNAL turns a closed peer
    // into EPIPE instead of a SIGPIPE that would end the process.
    ssize_t Count = ::send(Socket_, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
    if (Count > 0) {
      Sent += static_cast<size_t>(Count);
      continue;
    }
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(Socket_, POLLOUT, Deadline) == 1) {
        continue;
      }
      // Part of the frame may already be sent; closing the link keeps the next request from being
      // read as its tail.
      Disconnect("the peer takes no data (send blocked past the time-out)");
      return false;
    }
    Disconnect(SystemError("send"));
    return false;
  }
  return true;
}

// False means the link failed and is now closed. A time-out returns true with nothing queued, so
// callers check their own deadline.
bool ExternalBmc::Receive(SteadyClock::time_point Deadline) const {
  int Ready = WaitFor(Socket_, POLLIN, Deadline);
  if (Ready < 0) {
    Disconnect(SystemError("poll"));
    return false;
  }
  // Take what is there now, waiting only for the first byte; a bounded number of reads
  // so that a peer that never stops sending cannot hold us here.
  for (int Reads = 0; Ready == 1 && Reads < MaxReadsPerReceive; Reads++) {
    uint8_t Buffer[512];
    ssize_t Count = ::recv(Socket_, Buffer, sizeof(Buffer), 0);
    // Frames completed by earlier reads stay in Messages_, where Handle still looks at them.
    if (Count == 0) {
      Disconnect("the peer closed the connection");
      return false;
    }
    if (Count < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      Disconnect(SystemError("recv"));
      return false;
    }
    for (ssize_t Index = 0; Index < Count; Index++) {
      std::optional<vm::Frame> Done = Reader_.Take(Buffer[Index]);
      if (!Done.has_value() || Done->Malformed) {
        continue;  // a broken frame is dropped; its request times out
      }
      if (Done->Control) {
        TakeControl(Done->Bytes);
      } else {
        Messages_.push_back(std::move(*Done));
      }
    }
  }
  return true;
}

void ExternalBmc::TakeControl(const std::vector<uint8_t> &Bytes) const {
  if (Bytes.empty()) {
    return;
  }
  switch (Bytes[0]) {
    case vm::ControlAttention:
      Attention_ = true;
      break;
    case vm::ControlNoAttention:
      Attention_ = false;
      break;
    case vm::ControlVersion:
      // A version command without its argument leaves PeerVersion_ unset, so Connect goes on
      // waiting.
      if (Bytes.size() >= 2) {
        PeerVersion_ = Bytes[1];
      }
      break;
    default:
      // Power, reset, interrupt and NMI requests are for a virtual machine's hardware,
      // which this host does not have; they are not errors.
      break;
  }
}

IpmiMessage ExternalBmc::Handle(const IpmiMessage &Request) {
  PeerTimeNs_ = 0;
  if (Socket_ < 0) {
    return EmptyResponse(Request);
  }
  // One byte, so the numbers repeat after 256 requests.
  uint8_t Sequence = NextSequence_++;
  uint8_t NetFnLun = static_cast<uint8_t>((Request.NetFn << 2) | (Request.Lun & 3));
  const auto Start = SteadyClock::now();
  // The shorter of the two limits bounds the real wait.
  const auto Deadline = Start + std::min(Options_.RealWait, Options_.ResponseTimeout);
  const auto Took = [this, Start] {
    PeerTimeNs_ = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - Start).count());
  };
  // Answers that arrived since the last request belong to no one still waiting.
  Messages_.clear();
  if (!SendAll(vm::EncodeMessage(Sequence, NetFnLun, Request.Command, Request.Data), Deadline)) {
    Took();
    return EmptyResponse(Request);
  }
  for (;;) {
    for (const vm::Frame &Message : Messages_) {
      IpmiMessage Response;
      if (vm::ReadAnswer(Message, Sequence, &Response) != nullptr) {
        continue;  // not the answer
      }
      Messages_.clear();
      if (Socket_ >= 0) {
        LastError_.clear();  // a close that came with the answer stays reported
      }
      Took();
      return Response;
    }
    // None of these matched; dropping them means the next pass looks only at new frames.
    Messages_.clear();
    if (Socket_ < 0) {
      // The link ended (LastError_ says how) after the frames that came before its end.
      Took();
      return EmptyResponse(Request);
    }
    // Checked after the queue, so an answer read by the last Receive still counts.
    if (SteadyClock::now() >= Deadline) {
      LastError_ = "no answer to request " + std::to_string(Sequence) + " (NetFn " +
                   std::to_string(Request.NetFn) + ", command " + std::to_string(Request.Command) +
                   ") within " + std::to_string(std::min(Options_.RealWait, Options_.ResponseTimeout).count()) +
                   " ms";
      // A time-out reports the whole ResponseTimeout, not the time really waited: with RealWait
      // 200 ms and ResponseTimeout 5000 ms, the call gives up after about 200 ms and reports
      // 5000000000 ns.
      PeerTimeNs_ = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Options_.ResponseTimeout).count());
      return EmptyResponse(Request);
    }
    // A failure closes the link; the frames read before it are still looked at.
    Receive(Deadline);
  }
}

}  // namespace host

// ExternalBmc's side of the VM serial connection against a scripted peer on the
// loopback address: the bytes on the wire, the answers it takes and the ones it
// drops, the attention commands, and every way the peer can fail it. These need no
// simulator installed; the real peer's tests are in ExternalBmcPeerTest.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "Simulator/ExternalBmc.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A peer that accepts one connection, optionally announces a version, and answers
// every message frame it receives with what Answer returns (raw wire bytes).
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::optional<Bytes> Greeting = Bytes{0xFF, 0x01, 0xA1}) : Greeting_(std::move(Greeting)) {
    Listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    ::bind(Listener_, reinterpret_cast<sockaddr *>(&Address), sizeof(Address));
    ::listen(Listener_, 1);
    ::getsockname(Listener_, reinterpret_cast<sockaddr *>(&Address), &Length);
    Port = ntohs(Address.sin_port);
    Thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    Done_ = true;
    Thread_.join();
    CloseConnection();
    ::close(Listener_);
  }

  // Sends raw bytes now (from the test's thread).
  void Send(const Bytes &Raw) {
    std::lock_guard<std::mutex> Lock(Mutex_);
    if (Connection_ >= 0) {
      ::send(Connection_, Raw.data(), Raw.size(), MSG_NOSIGNAL);
    }
  }
  // Sends raw bytes and then the end of the stream (the peer's close as we see it,
  // while it still takes what we send).
  void SendAndEnd(const Bytes &Raw) {
    std::lock_guard<std::mutex> Lock(Mutex_);
    if (Connection_ >= 0) {
      ::send(Connection_, Raw.data(), Raw.size(), MSG_NOSIGNAL);
      ::shutdown(Connection_, SHUT_WR);
    }
  }
  void CloseConnection() {
    std::lock_guard<std::mutex> Lock(Mutex_);
    if (Connection_ >= 0) {
      ::close(Connection_);
      Connection_ = -1;
    }
  }
  Bytes Received() {
    std::lock_guard<std::mutex> Lock(Mutex_);
    return Received_;
  }

  uint16_t Port = 0;
  // Given one received message frame (raw, end byte included), the bytes to send back.
  std::function<Bytes(const Bytes &)> Answer;

 private:
  void Serve() {
    pollfd Accept{Listener_, POLLIN, 0};
    if (::poll(&Accept, 1, 2000) != 1) {
      return;
    }
    {
      std::lock_guard<std::mutex> Lock(Mutex_);
      Connection_ = ::accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (Greeting_) {
        ::send(Connection_, Greeting_->data(), Greeting_->size(), MSG_NOSIGNAL);
      }
    }
    Bytes Frame;
    while (!Done_) {
      int Socket;
      {
        std::lock_guard<std::mutex> Lock(Mutex_);
        Socket = Connection_;
      }
      if (Socket < 0) {
        return;
      }
      pollfd Read{Socket, POLLIN, 0};
      if (::poll(&Read, 1, 10) != 1) {
        continue;
      }
      uint8_t Buffer[256];
      ssize_t Count = ::recv(Socket, Buffer, sizeof(Buffer), MSG_DONTWAIT);
      if (Count <= 0) {
        continue;
      }
      std::lock_guard<std::mutex> Lock(Mutex_);
      Received_.insert(Received_.end(), Buffer, Buffer + Count);
      for (ssize_t Index = 0; Index < Count; Index++) {
        Frame.push_back(Buffer[Index]);
        if (Buffer[Index] == vm::ControlEnd) {
          Frame.clear();
        } else if (Buffer[Index] == vm::MessageEnd) {
          Bytes Reply = Answer ? Answer(Frame) : Bytes{};
          if (!Reply.empty() && Connection_ >= 0) {
            ::send(Connection_, Reply.data(), Reply.size(), MSG_NOSIGNAL);
          }
          Frame.clear();
        }
      }
    }
  }

  std::optional<Bytes> Greeting_;
  int Listener_ = -1;
  int Connection_ = -1;
  std::mutex Mutex_;
  Bytes Received_;
  std::atomic<bool> Done_{false};
  std::thread Thread_;
};

IpmiMessage GetDeviceId() {
  IpmiMessage Request;
  Request.NetFn = 0x06;
  Request.Command = 0x01;
  return Request;
}

ExternalBmcOptions Quick() {
  ExternalBmcOptions Options;
  Options.ConnectTimeout = 300ms;
  Options.ResponseTimeout = 400ms;
  Options.RealWait = 100ms;
  return Options;
}

std::unique_ptr<ExternalBmc> ConnectTo(ScriptedPeer &Peer, std::string &Error) {
  return ExternalBmc::Connect("127.0.0.1", Peer.Port, Error, Quick());
}

// The frames on the wire, as a table: each row names the escape it shows.
struct EncodeCase {
  const char *Shows;
  uint8_t Sequence;
  uint8_t NetFnLun;
  uint8_t Command;
  Bytes Data;
  Bytes Wire;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, MessageOnTheWire) {
  const EncodeCase &Case = GetParam();
  EXPECT_EQ(vm::EncodeMessage(Case.Sequence, Case.NetFnLun, Case.Command, Case.Data), Case.Wire) << Case.Shows;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EncodeTest,
    ::testing::Values(
        EncodeCase{"plain request, checksum makes the sum 0", 0x05, 0x18, 0x01, {}, {0x05, 0x18, 0x01, 0xE2, 0xA0}},
        EncodeCase{"the three special data bytes travel escaped", 0x00, 0x28, 0x49, {0xA0, 0xA1, 0xAA},
                   // sum 28+49+A0+A1+AA = 25C -> checksum A4 (not special)
                   {0x00, 0x28, 0x49, 0xAA, 0xB0, 0xAA, 0xB1, 0xAA, 0xBA, 0xA4, 0xA0}},
        EncodeCase{"an escaped sequence byte and an escaped checksum", 0xAA, 0x18, 0x01, {0x9D},
                   // sum AA+18+01+9D = 160 -> checksum A0, escaped
                   {0xAA, 0xBA, 0x18, 0x01, 0x9D, 0xAA, 0xB0, 0xA0}}),
    [](const auto &Info) { return "Case" + std::to_string(Info.index); });

TEST(FrameReaderTest, ControlFramesEscapesAndBrokenFrames) {
  struct Case {
    const char *Shows;
    Bytes Wire;
    bool Control;
    bool Malformed;
    Bytes Decoded;
  } Cases[] = {
      {"a control command", {0x01, 0xA1}, true, false, {0x01}},
      {"escapes undone", {0x07, 0xAA, 0xB0, 0xAA, 0xBA, 0xAA, 0xB1, 0xA0}, false, false, {0x07, 0xA0, 0xAA, 0xA1}},
      {"an end byte right after the escape", {0x07, 0xAA, 0xA0}, false, true, {0x07}},
      {"an escaped byte that needs no escape", {0x07, 0xAA, 0x15, 0xA0}, false, true, {0x07, 0x05}},
  };
  for (const Case &C : Cases) {
    vm::FrameReader Reader;
    std::optional<vm::Frame> Frame;
    for (size_t Index = 0; Index < C.Wire.size(); Index++) {
      Frame = Reader.Take(C.Wire[Index]);
      if (Index + 1 < C.Wire.size()) {
        ASSERT_FALSE(Frame.has_value()) << C.Shows;
      }
    }
    ASSERT_TRUE(Frame.has_value()) << C.Shows;
    EXPECT_EQ(Frame->Control, C.Control) << C.Shows;
    EXPECT_EQ(Frame->Malformed, C.Malformed) << C.Shows;
    EXPECT_EQ(Frame->Bytes, C.Decoded) << C.Shows;
  }
}

TEST(FrameReaderTest, OverlongFrameIsDroppedWithoutGrowingAndTheNextOneIsWhole) {
  vm::FrameReader Reader;
  for (size_t Index = 0; Index < 3 * vm::MaxFrameBytes; Index++) {
    ASSERT_FALSE(Reader.Take(0x11).has_value());
  }
  std::optional<vm::Frame> Long = Reader.Take(vm::MessageEnd);
  ASSERT_TRUE(Long.has_value());
  EXPECT_TRUE(Long->Malformed);
  EXPECT_LE(Long->Bytes.size(), vm::MaxFrameBytes);

  Reader.Take(0x22);
  std::optional<vm::Frame> Next = Reader.Take(vm::MessageEnd);
  ASSERT_TRUE(Next.has_value());
  EXPECT_FALSE(Next->Malformed);
  EXPECT_EQ(Next->Bytes, Bytes{0x22});
}

TEST(ExternalBmcTest, HandshakeThenRequestAndEscapedAnswer) {
  ScriptedPeer Peer;
  // Answer sequence 0 with NetFn 07h, completion code 0 and data A0h AAh (escaped),
  // checksum: 00+1C+01+00+A0+AA = 167 -> 99h.
  Peer.Answer = [](const Bytes &) { return Bytes{0x00, 0x1C, 0x01, 0x00, 0xAA, 0xB0, 0xAA, 0xBA, 0x99, 0xA0}; };
  std::string Error;
  std::unique_ptr<ExternalBmc> Bmc = ConnectTo(Peer, Error);
  ASSERT_NE(Bmc, nullptr) << Error;
  EXPECT_TRUE(Bmc->Started());

  IpmiMessage Response = Bmc->Handle(GetDeviceId());
  EXPECT_EQ(Response.NetFn, 0x07);
  EXPECT_EQ(Response.Lun, 0);
  EXPECT_EQ(Response.Command, 0x01);
  EXPECT_EQ(Response.Data, (Bytes{0x00, 0xA0, 0xAA}));
  // Our version, our capabilities (none), then the request with sequence 0.
  EXPECT_EQ(Peer.Received(), (Bytes{0xFF, 0x01, 0xA1, 0x08, 0x00, 0xA1, 0x00, 0x18, 0x01, 0xE7, 0xA0}));
}

TEST(ExternalBmcTest, TakesOnlyAWellFormedAnswerWithTheRequestsSequence) {
  ScriptedPeer Peer;
  // Before the real answer (sequence 0): another sequence, a bad checksum, a frame too
  // short to carry a completion code and a broken escape; all must be passed over.
  Peer.Answer = [](const Bytes &) {
    return Bytes{0x05, 0x1C, 0x01, 0x00, 0xC1, 0x1D, 0xA0,   // sequence 5
                 0x00, 0x1C, 0x01, 0xC1, 0x00, 0xA0,         // checksum wrong
                 0x00, 0x1C, 0x01, 0xE3, 0xA0,               // no completion code
                 0x00, 0x1C, 0xAA, 0x01, 0xA0,               // broken escape
                 0x00, 0x1C, 0x01, 0x00, 0x20, 0xC3, 0xA0};  // the answer
  };
  std::string Error;
  std::unique_ptr<ExternalBmc> Bmc = ConnectTo(Peer, Error);
  ASSERT_NE(Bmc, nullptr) << Error;
  EXPECT_EQ(Bmc->Handle(GetDeviceId()).Data, (Bytes{0x00, 0x20}));
  EXPECT_TRUE(Bmc->LastError().empty()) << Bmc->LastError();
}

TEST(ExternalBmcTest, UnansweredRequestGivesNoAnswerAfterTheRealWaitAndTheLinkStaysUp) {
  ScriptedPeer Peer;
  int Calls = 0;
  // The first request is ignored; the second (sequence 1) is answered.
  Peer.Answer = [&Calls](const Bytes &) {
    return Calls++ == 0 ? Bytes{} : Bytes{0x01, 0x1C, 0x01, 0x00, 0xE2, 0xA0};
  };
  std::string Error;
  std::unique_ptr<ExternalBmc> Bmc = ConnectTo(Peer, Error);
  ASSERT_NE(Bmc, nullptr) << Error;

  auto Before = std::chrono::steady_clock::now();
  IpmiMessage Silent = Bmc->Handle(GetDeviceId());
  auto Waited = std::chrono::steady_clock::now() - Before;
  EXPECT_TRUE(Silent.Data.empty());
  // Only the real wait is waited; the whole time-out is what the request took.
  EXPECT_GE(Waited, Quick().RealWait);
  EXPECT_LT(Waited, Quick().ResponseTimeout);
  EXPECT_EQ(Bmc->PeerTimeNs(), (uint64_t)std::chrono::nanoseconds(Quick().ResponseTimeout).count());
  EXPECT_NE(Bmc->LastError().find("no answer"), std::string::npos) << Bmc->LastError();
  EXPECT_TRUE(Bmc->Started());

  Before = std::chrono::steady_clock::now();
  EXPECT_EQ(Bmc->Handle(GetDeviceId()).Data, Bytes{0x00});
  EXPECT_GT(Bmc->PeerTimeNs(), 0u);
  EXPECT_LE(Bmc->PeerTimeNs(),
            (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Before)
                .count());
}

TEST(ExternalBmcTest, PeerClosingEndsTheLinkAndLaterRequestsAreSilentAtOnce) {
  ScriptedPeer Peer;
  std::string Error;
  std::unique_ptr<ExternalBmc> Bmc = ConnectTo(Peer, Error);
  ASSERT_NE(Bmc, nullptr) << Error;
  Peer.CloseConnection();

  EXPECT_TRUE(Bmc->Handle(GetDeviceId()).Data.empty());
  EXPECT_FALSE(Bmc->Started());
  EXPECT_NE(Bmc->LastError().find("closed"), std::string::npos) << Bmc->LastError();
  auto Before = std::chrono::steady_clock::now();
  EXPECT_TRUE(Bmc->Handle(GetDeviceId()).Data.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - Before, 50ms);
  EXPECT_FALSE(Bmc->SmsAttention());
}

TEST(ExternalBmcTest, AnAnswerThatArrivesWithThePeersCloseIsDeliveredThenTheCloseReported) {
  ScriptedPeer Peer;
  std::string Error;
  std::unique_ptr<ExternalBmc> Bmc = ConnectTo(Peer, Error);
  ASSERT_NE(Bmc, nullptr) << Error;
  // The answer to sequence 0 and the end of the stream wait together in our socket
  // when the request goes out, so one receive sees both.
  Peer.SendAndEnd(Bytes{0x00, 0x1C, 0x01, 0x00, 0x20, 0xC3, 0xA0});
  std::this_thread::sleep_for(50ms);

  EXPECT_EQ(Bmc->Handle(GetDeviceId()).Data, (Bytes{0x00, 0x20}));
  EXPECT_FALSE(Bmc->Started());
  EXPECT_NE(Bmc->LastError().find("closed"), std::string::npos) << Bmc->LastError();
  EXPECT_TRUE(Bmc->Handle(GetDeviceId()).Data.empty());
}

TEST(ExternalBmcTest, AttentionFollowsThePeersControlCommandsWithoutARequest) {
  ScriptedPeer Peer;
  std::string Error;
  std::unique_ptr<ExternalBmc> Bmc = ConnectTo(Peer, Error);
  ASSERT_NE(Bmc, nullptr) << Error;
  EXPECT_FALSE(Bmc->SmsAttention());

  // The bytes cross the loopback in microseconds; the look-ups never wait, so poll a
  // bounded while.
  auto Becomes = [&Bmc](bool Wanted) {
    auto Deadline = std::chrono::steady_clock::now() + 1s;
    while (Bmc->SmsAttention() != Wanted && std::chrono::steady_clock::now() < Deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return Bmc->SmsAttention() == Wanted;
  };
  Peer.Send({vm::ControlAttention, vm::ControlEnd});
  EXPECT_TRUE(Becomes(true));
  Peer.Send({vm::ControlReset, vm::ControlEnd});  // a hardware request: no effect on attention
  Peer.Send({vm::ControlNoAttention, vm::ControlEnd});
  EXPECT_TRUE(Becomes(false));
  EXPECT_TRUE(Bmc->Started());
}

TEST(ExternalBmcTest, ConnectFailsClearlyAndInTime) {
  struct Case {
    const char *Shows;
    std::optional<Bytes> Greeting;  // what the scripted peer says first
    bool UsePeer;
    std::string Address;
    const char *ErrorHas;
  } Cases[] = {
      {"no protocol version from the peer", std::nullopt, true, "127.0.0.1", "no protocol version"},
      {"another protocol version", Bytes{0xFF, 0x02, 0xA1}, true, "127.0.0.1", "version 2"},
      {"nobody listening", std::nullopt, false, "127.0.0.1", "refused"},
      {"not a loopback address (nothing sent)", std::nullopt, false, "192.0.2.1", "loopback"},
      {"not an address", std::nullopt, false, "localhost", "not an IPv4 address"},
  };
  for (const Case &C : Cases) {
    std::optional<ScriptedPeer> Peer;
    // A port held bound but not listening: a connection there is refused for sure.
    int Bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    ASSERT_EQ(::bind(Bound, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)), 0);
    ::getsockname(Bound, reinterpret_cast<sockaddr *>(&Address), &Length);
    uint16_t Port = ntohs(Address.sin_port);
    if (C.UsePeer) {
      Peer.emplace(C.Greeting);
      Port = Peer->Port;
    }
    std::string Error;
    auto Before = std::chrono::steady_clock::now();
    std::unique_ptr<ExternalBmc> Bmc = ExternalBmc::Connect(C.Address, Port, Error, Quick());
    EXPECT_EQ(Bmc, nullptr) << C.Shows;
    EXPECT_NE(Error.find(C.ErrorHas), std::string::npos) << C.Shows << ": " << Error;
    EXPECT_LT(std::chrono::steady_clock::now() - Before, Quick().ConnectTimeout + 300ms) << C.Shows;
    ::close(Bound);
  }
}

}  // namespace
}  // namespace host

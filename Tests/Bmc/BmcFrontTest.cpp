// What the interface models see of their BMC through its front: messages pass the front
// (its log, scripts and faults), while the state they poll on every status read (SMS_ATN)
// is asked of the BMC behind it directly.
#include <gtest/gtest.h>

#include "Simulator/PlatformDescription.h"

namespace host {
namespace {

struct AttentionRegister {
  const char *Name;
  uint16_t Port;
  uint8_t Bit;
};

// KCS, BT and SMIC on BMC 1 of two: each shows SMS_ATN when BMC 1's receive queue holds
// a message, and never for a message waiting at BMC 0.
TEST(BmcFront, InterfaceModelsShowTheSmsAttentionOfTheirOwnBmc) {
  PlatformDescription D;
  D.Bmcs.resize(2);
  D.Interfaces = {KcsAt(0xCA2, 1, 1), BtAt(0xE4, 1), SmicAt(0xCA9, 1)};
  BuiltPlatform P(D);
  const AttentionRegister Registers[] = {
      {"KCS status", 0xCA3, kcs::StatusSmsAtn},
      {"BT control", 0xE4 + bt::ControlOffset, bt::SmsAtn},
      {"SMIC flags", 0xCA9 + smic::FlagsOffset, smic::FlagSmsAtn},
  };
  auto Shown = [&](const AttentionRegister &R) { return (P.Platform.Ports.Read(R.Port, 1) & R.Bit) != 0; };

  P.Bmcs[0]->ReceiveQueue.push_back({0x00, 0x01});
  for (const AttentionRegister &R : Registers) {
    EXPECT_FALSE(Shown(R)) << R.Name << ": a message at the other BMC";
  }
  P.Bmcs[1]->ReceiveQueue.push_back({0x00, 0x01});
  for (const AttentionRegister &R : Registers) {
    EXPECT_TRUE(Shown(R)) << R.Name << ": a message at its own BMC";
  }
  EXPECT_TRUE(P.BmcLog.empty());  // polling the state is not a message
}

}  // namespace
}  // namespace host

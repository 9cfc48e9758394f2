// A BMC's side of a KCS interface, in memory: the data register at BARE_KCS_BASE, the
// status (read) and command (write) register at BARE_KCS_BASE + 1. It acts on each
// write at once, so the input buffer is never seen full.
//
// Status register: bit 0 OBF (a byte waits in data out), bit 1 IBF, bit 3 C/D# (the
// last write went to the command register), bits 7..6 the state: 0 idle, 1 read,
// 2 write, 3 error. Control codes: 0x60 GET_STATUS/ABORT, 0x61 WRITE_START,
// 0x62 WRITE_END, 0x68 READ.
//
// A write transfer is WRITE_START, data bytes, WRITE_END, the last data byte; the
// request (NetFn/LUN, command, data) is then answered, the state turns to read and the
// first response byte waits in data out. Each READ written to the data register
// brings the next byte; after the last one the state turns to idle with a dummy byte.
// Anything out of this order sets the error state until the next WRITE_START or
// GET_STATUS/ABORT. GET_STATUS/ABORT turns the state to write; the data byte that
// follows (0x00) turns it to read with the error code in data out, and the READ after
// that ends in idle.
//
// It answers Get Device ID and Set SEL Time; any other command gets completion code
// 0xC1 (invalid command).
#include "Backend.h"

namespace {

enum KcsState : UINT8 { kIdle = 0, kRead = 1, kWrite = 2, kError = 3 };

constexpr UINT8 kObf = 0x01;
constexpr UINT8 kCommandLast = 0x08;
constexpr UINT8 kGetStatusAbort = 0x60;
constexpr UINT8 kWriteStart = 0x61;
constexpr UINT8 kWriteEnd = 0x62;
constexpr UINT8 kReadByte = 0x68;

constexpr UINTN kMaxMessage = 40;

struct Kcs {
  KcsState State = kIdle;
  BOOLEAN Obf = FALSE;
  BOOLEAN CommandLast = FALSE;
  BOOLEAN LastByteNext = FALSE;  // WRITE_END seen: the next data byte ends the request
  BOOLEAN AbortNext = FALSE;     // GET_STATUS/ABORT seen: the next data byte asks for the code
  UINT8 DataOut = 0;
  UINT8 ErrorCode = 0;           // what GET_STATUS/ABORT reports
  UINT8 Request[kMaxMessage] = {};
  UINTN RequestLength = 0;
  UINT8 Response[kMaxMessage] = {};
  UINTN ResponseLength = 0;
  UINTN ResponseNext = 0;
};

Kcs gKcs;

// Get Device ID: completion code, device 0x20, revision 1, firmware 2.10, IPMI 2.0,
// every additional device type but the bridge, manufacturer 0x007ED9, product 1.
constexpr UINT8 kDeviceId[] = {0x00, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0xD9,
                               0x7E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

VOID Output(UINT8 Byte) {
  gKcs.DataOut = Byte;
  gKcs.Obf = TRUE;
}

VOID Fail(UINT8 Code) {
  gKcs.State = kError;
  gKcs.ErrorCode = Code;
}

VOID Answer() {
  const UINT8 NetFn = gKcs.Request[0] >> 2;
  const UINT8 Lun = gKcs.Request[0] & 0x03;
  const UINT8 Command = gKcs.Request[1];
  UINTN Length = 0;
  gKcs.Response[Length++] = (UINT8)(((NetFn | 1) << 2) | Lun);
  gKcs.Response[Length++] = Command;
  if (NetFn == 0x06 && Command == 0x01) {
    for (UINT8 Byte : kDeviceId) {
      gKcs.Response[Length++] = Byte;
    }
  } else if (NetFn == 0x0A && Command == 0x49) {
    gKcs.Response[Length++] = gKcs.RequestLength == 6 ? 0x00 : 0xC7;  // four time bytes, or a bad length
  } else {
    gKcs.Response[Length++] = 0xC1;
  }
  gKcs.ResponseLength = Length;
  gKcs.ResponseNext = 1;
  gKcs.State = kRead;
  Output(gKcs.Response[0]);
}

// Both a write start and an abort begin in the write state with nothing received.
VOID EnterWrite(BOOLEAN Abort) {
  gKcs.State = kWrite;
  gKcs.RequestLength = 0;
  gKcs.LastByteNext = FALSE;
  gKcs.AbortNext = Abort;
}

VOID WriteCommand(UINT8 Code) {
  gKcs.CommandLast = TRUE;
  switch (Code) {
    case kWriteStart:
      EnterWrite(FALSE);
      break;
    case kWriteEnd:
      if (gKcs.State != kWrite) {
        Fail(0x02);  // a write end outside a write transfer
        return;
      }
      gKcs.LastByteNext = TRUE;
      break;
    case kGetStatusAbort:
      EnterWrite(TRUE);
      break;
    default:
      Fail(0xFF);  // an unknown control code
      break;
  }
}

VOID WriteData(UINT8 Byte) {
  gKcs.CommandLast = FALSE;
  if (gKcs.State == kWrite && gKcs.AbortNext) {
    gKcs.AbortNext = FALSE;
    gKcs.State = kRead;
    gKcs.ResponseLength = 0;
    gKcs.ResponseNext = 0;
    Output(gKcs.ErrorCode);
    gKcs.ErrorCode = 0;
    return;
  }
  if (gKcs.State == kWrite) {
    if (gKcs.RequestLength == kMaxMessage) {
      Fail(0x06);  // longer than the responder takes
      return;
    }
    gKcs.Request[gKcs.RequestLength++] = Byte;
    if (gKcs.LastByteNext) {
      if (gKcs.RequestLength < 2) {
        Fail(0x06);
        return;
      }
      Answer();
    }
    return;
  }
  if (gKcs.State == kRead && Byte == kReadByte) {
    if (gKcs.ResponseNext < gKcs.ResponseLength) {
      Output(gKcs.Response[gKcs.ResponseNext++]);
    } else {
      gKcs.State = kIdle;
      Output(0x00);  // the dummy byte that ends the read
    }
    return;
  }
  Fail(0x01);  // a data byte in the wrong state
}

}  // namespace

BOOLEAN KcsDecodes(UINTN Port) { return Port == BARE_KCS_BASE || Port == BARE_KCS_BASE + 1; }

UINT8 KcsRead(UINTN Port) {
  if (Port == BARE_KCS_BASE) {
    gKcs.Obf = FALSE;
    return gKcs.DataOut;
  }
  return (UINT8)((gKcs.State << 6) | (gKcs.CommandLast ? kCommandLast : 0) | (gKcs.Obf ? kObf : 0));
}

VOID KcsWrite(UINTN Port, UINT8 Value) {
  if (Port == BARE_KCS_BASE + 1) {
    WriteCommand(Value);
  } else {
    WriteData(Value);
  }
}

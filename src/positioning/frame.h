// The receiver's frame: what it heard, as the serial worker hands it over
// (lower-case hexadecimal text of the bytes read).
//
// Bytes, counted from 0:
//   0-1  unused
//   2    length value L: the number of bytes that follow byte 2
//   3-4  unused
//   5-7  tag id, unsigned, least significant byte first
//   8+2i beacon id of reading i, 9+2i its RSSI (both unsigned, 0..255)
// A frame holds floor((L - 5) / 2) readings; L = 5 or 6 means none. The
// decoder needs the tag id and every reading, 8 + 2 × readings bytes, and
// ignores what follows them (the spare byte of an even L). So a frame of
// no readings still has its 8 bytes, as the receiver sends it (3 + L = 8
// for L = 5).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace rd::positioning {

struct Reading {
  int beacon = 0;
  int rssi = 0;
  friend bool operator==(const Reading&, const Reading&) = default;
};

struct Frame {
  int64_t tag = 0;
  std::vector<Reading> readings;
};

// Decodes a frame's hexadecimal text (either letter case). Refuses, with
// a text saying why, and never reading past the bytes received: text that
// is not hexadecimal or of odd length, fewer than 3 bytes, L below 5, and
// fewer bytes than the tag id and the readings take.
Result<Frame> DecodeFrame(std::string_view hex);

// The bytes as lower-case hexadecimal text.
std::string HexText(std::string_view bytes);

}  // namespace rd::positioning

// Decoding the receiver's frames: the readings and tag id of well-formed
// frames, and a clear refusal of everything else without reading past
// the bytes received.
#include "positioning/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "positioning/receiver.h"

namespace rd::positioning {
namespace {

// Readings are compared as a whole vector, so their order and count must match, not just their
// members.
struct Good {
  const char* what;
  std::string hex;
  int64_t tag;
  std::vector<Reading> readings;
};

// In the upper-case row the bytes ab cd ef give tag 0xefcdab, because the least significant byte
// comes first. L is 07 there, which leaves (7 - 5) / 2 = 1 reading: 0a ff, or beacon 10 with RSSI
// 255.
TEST(DecodeFrame, ReadsTagAndReadings) {
  const std::vector<Good> cases = {
      {"two readings", test::FrameHex(0x030201, {{1, 60}, {2, 70}}), 0x030201, {{1, 60}, {2, 70}}},
      {"values are unsigned", test::FrameHex(0xffffff, {{254, 255}, {128, 0}}), 0xffffff,
       {{254, 255}, {128, 0}}},
      {"upper-case text", "AA55070102ABCDEF0AFF", 0xefcdab, {{10, 255}}},
      // L = 5: the tag id and nothing else; L = 6: a spare byte, still no reading.
      {"no readings", "0000050000070000", 7, {}},
      {"even length, spare byte", "00000600000100000c", 1, {}},
      {"L = 10 holds two readings", "00000a000001000001020304ee", 1, {{1, 2}, {3, 4}}},
      {"bytes after the readings are ignored", test::FrameHex(5, {{9, 50}}) + "ffff", 5, {{9, 50}}},
  };
  for (const Good& c : cases) {
    auto frame = DecodeFrame(c.hex);
    // The assertion leaves the test here on a refusal, so the lines below dereference only a
    // decoded frame.
    ASSERT_TRUE(frame.ok()) << c.what << ": " << frame.status().message();
    EXPECT_EQ(frame->tag, c.tag) << c.what;
    EXPECT_EQ(frame->readings, c.readings) << c.what;
  }
}

struct Bad {
  const char* what;
  std::string hex;
  const char* says;  // part of the refusal text
};

TEST(DecodeFrame, RefusesMalformedFramesClearly) {
  // L counts the bytes after itself, so a whole frame is 3 + L = 12 bytes, or 24 hex digits.
  // Cutting two digits leaves 11 bytes, and six digits are just the three bytes up to L.
  const std::string two = test::FrameHex(1, {{1, 60}, {2, 70}});  // 12 bytes, L = 9
  const std::vector<Bad> cases = {
      {"odd length", "aa5", "奇数"},
      {"not hexadecimal", "aa55zz", "十六进制"},
      {"sign inside", "aa+5090000", "十六进制"},
      {"empty", "", "过短"},
      {"two bytes", "aa55", "过短"},
      {"L below 5", "aa5504000001020304", "长度值 4 小于 5"},
      {"L zero", "aa5500", "长度值 0"},
      {"one byte short", two.substr(0, two.size() - 2), "不完整"},
      {"header only", two.substr(0, 6), "不完整"},
      {"tag cut off", "00000500000700", "不完整"},
      {"L = 255 with few bytes", "0000ff0000010203", "不完整"},
  };
  for (const Bad& c : cases) {
    auto frame = DecodeFrame(c.hex);
    ASSERT_FALSE(frame.ok()) << c.what;
    EXPECT_NE(frame.status().message().find(c.says), std::string::npos)
        << c.what << ": " << frame.status().message();
  }
}

TEST(HexText, LowerCaseTwoDigitsPerByte) {
  std::string all;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string hex = HexText(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  // Byte 0x7f starts at digit 254. The slice crosses into 0x80, which is negative where char is
  // signed and would print extra f digits if widened without going through unsigned char.
  EXPECT_EQ(hex.substr(0x7f * 2, 6), "7f8081");
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace rd::positioning

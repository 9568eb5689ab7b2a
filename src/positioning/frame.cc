/*
 * Turns a frame's hexadecimal text into a tag id and readings, and raw bytes back into such text.
 * Decoding first converts the whole text to bytes, then checks the length value and the byte
 * count, and indexes the fields after that. Each check guards the accesses below it, so their
 * order matters.
 */
#include "positioning/frame.h"

namespace rd::positioning {

namespace {

constexpr size_t kLengthByte = 2;
constexpr size_t kTagByte = 5;
constexpr size_t kFirstReading = 8;
constexpr int kLeastLength = 5;

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return Status::Error("数据帧的十六进制文本长度为奇数（" + std::to_string(hex.size()) + " 个字符）");
  }
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = Nibble(hex[i]);
    const int low = Nibble(hex[i + 1]);
    if (high < 0 || low < 0) {
      // The position is counted from 1: for a bad low digit at i = 4 the text names character 6.
      return Status::Error("数据帧不是十六进制文本（第 " + std::to_string(high < 0 ? i + 1 : i + 2) + " 个字符）");
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Goes through unsigned char because plain char may be signed: byte 0xC8 must give 200, not -56.
int Byte(const std::string& bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

}  // namespace

Result<Frame> DecodeFrame(std::string_view hex) {
  auto decoded = Bytes(hex);
  if (!decoded.ok()) return decoded.status();
  const std::string& bytes = *decoded;
  if (bytes.size() <= kLengthByte) {
    return Status::Error("数据帧过短：" + std::to_string(bytes.size()) + " 字节，至少需要 3 字节");
  }
  const int length = Byte(bytes, kLengthByte);
  if (length < kLeastLength) {
    return Status::Error("数据帧长度值 " + std::to_string(length) + " 小于 " + std::to_string(kLeastLength));
  }
  // length is at least 5 here, so the cast cannot wrap. L = 10 gives (10 - 5) / 2 = 2 readings and
  // needed = 8 + 4 = 12, one less than the 3 + 10 = 13 bytes of the whole frame.
  const size_t readings = static_cast<size_t>(length - kLeastLength) / 2;
  const size_t needed = kFirstReading + 2 * readings;
  if (bytes.size() < needed) {
    return Status::Error("数据帧不完整：长度值 " + std::to_string(length) + " 需要 " + std::to_string(needed) +
                         " 字节，只收到 " + std::to_string(bytes.size()) + " 字节");
  }
  Frame frame;
  frame.tag = Byte(bytes, kTagByte) | Byte(bytes, kTagByte + 1) << 8 | Byte(bytes, kTagByte + 2) << 16;
  frame.readings.reserve(readings);
  for (size_t i = 0; i < readings; ++i) {
    frame.readings.push_back({Byte(bytes, kFirstReading + 2 * i), Byte(bytes, kFirstReading + 2 * i + 1)});
  }
  return frame;
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace rd::positioning

// Test fixtures for the listing and secret checks: image headers built byte by byte (a PNG
// with computed CRCs, JPEG segment streams) and credential-shaped texts assembled at run time so
// that the sources hold nothing that looks like a secret.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::preflight::fixtures {

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One PNG chunk: length, type, data and the CRC of type and data (or crc when given).
inline std::string PNGChunk(const std::string& type, const std::string& data, const uint32_t* crc = nullptr) {
  std::string td = type + data;
  uint32_t sum = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(td.data()), td.size()));
  return be32(static_cast<uint32_t>(data.size())) + td + be32(crc ? *crc : sum);
}

inline std::string IHDR(uint32_t w, uint32_t h, uint8_t depth = 8, uint8_t color_type = 2, uint8_t interlace = 0) {
  return be32(w) + be32(h) +
         std::string{static_cast<char>(depth), static_cast<char>(color_type), 0, 0, static_cast<char>(interlace)};
}

inline const std::string kPNGSignature = "\x89PNG\r\n\x1a\n";

// The header of an 8-bit RGB PNG: signature, IHDR and an empty IDAT (only the header is read).
inline std::string PNG(uint32_t w, uint32_t h) {
  return kPNGSignature + PNGChunk("IHDR", IHDR(w, h)) + PNGChunk("IDAT", "") + PNGChunk("IEND", "");
}

// A baseline frame header of three components (4:2:0) with the given size.
inline std::string SOF0(uint32_t w, uint32_t h, uint8_t precision = 8) {
  std::string s = "\xff\xc0";
  s += std::string{0,
                   17,
                   static_cast<char>(precision),
                   static_cast<char>(h >> 8),
                   static_cast<char>(h),
                   static_cast<char>(w >> 8),
                   static_cast<char>(w),
                   3};
  s += std::string{1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  return s;
}

inline const std::string kJFIF = std::string("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);

// A JFIF JPEG header: SOI, APP0, a quantisation table segment, the frame header, then a scan.
inline std::string JPEG(uint32_t w, uint32_t h) {
  std::string dqt = "\xff\xdb";
  dqt += std::string{0, 67, 0} + std::string(64, '\x01');
  return "\xff\xd8" + kJFIF + dqt + SOF0(w, h) + std::string("\xff\xda\x00\x02", 4) + "\xff\xd9";
}

// Credential-shaped texts, put together from pieces when a test runs.
inline std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  while (s.size() < n) s += unit;
  return s.substr(0, n);
}
inline std::string AWSKey() { return std::string("AK") + "IA" + Repeat("Q7X2", 16); }
inline std::string GoogleAPIKey() { return std::string("AI") + "za" + Repeat("b3_D-", 35); }
inline std::string JWT() {
  return std::string("ey") + "J" + Repeat("hbGciOi", 20) + "." + Repeat("pZCI6I", 20) + "." + Repeat("sig_9", 20);
}
inline std::string PrivateKeyMarker() { return std::string("-----BEGIN ") + "RSA PRIV" + "ATE KEY-----"; }
inline std::string FirebaseHost() { return std::string("my-app-42.") + "firebase" + "io.com"; }

}  // namespace vantor::preflight::fixtures

// The strict RFC 8259 reader, with the decoder's behaviour and error texts: exactly one
// value, nesting limited to 10000 levels, numbers kept as text, strings unescaped with
// surrogate pairs combined and lone surrogates and invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::jsonx {

// A syntax failure: "invalid character 'x' looking for beginning of value",
// "unexpected end of JSON input"... offset is the number of bytes read when the error was
// found (the offending byte included).
class SyntaxError : public errs::ErrorNode {
 public:
  SyntaxError(std::string message, int64_t offset) : message_(std::move(message)), offset_(offset) {}
  std::string Message() const override { return message_; }
  int64_t offset() const { return offset_; }

 private:
  std::string message_;
  int64_t offset_;
};

// A value whose values would take more room than the decoder allows (Decoder::SetRoomLimit):
// "json: value too large to decode (over 1048576 bytes of values)". offset is the number of
// bytes read when it was found, the first byte of the value that went past the limit
// included.
class TooLargeError : public errs::ErrorNode {
 public:
  TooLargeError(size_t limit, int64_t offset) : limit_(limit), offset_(offset) {}
  std::string Message() const override;
  size_t limit() const { return limit_; }
  int64_t offset() const { return offset_; }

 private:
  size_t limit_;
  int64_t offset_;
};

// The end of input ("EOF") and an end inside a value ("unexpected EOF"), as the Decoder
// reports them.
extern const errs::Error ErrEOF;
extern const errs::Error ErrUnexpectedEOF;

// Reads the text as exactly one JSON value (white space around it allowed): anything else after the value is
// "invalid character 'x' after top-level value"; a text that ends early is
// "unexpected end of JSON input" (or, inside a number or literal, the error for a space
// there, which is what a checker that pads the input with a space reports).
errs::Result<Value> Parse(std::string_view data);
// Parse, asking stop every few thousand values; its failure ends the parse there and is
// returned as it is (a long parse a signal should end, ends).
errs::Result<Value> Parse(std::string_view data, const std::function<errs::Error()>& stop);

// The syntax error Parse would report, without building the value; empty when the text is
// one valid JSON value.
errs::Error CheckValid(std::string_view data);
inline bool Valid(std::string_view data) { return !CheckValid(data); }

// The exact text of a value that Parse read from `source` (what a raw member
// keeps): empty when the value was not read from this text.
std::string_view SourceText(std::string_view source, const Value& v);

// A decoder over a text held in memory, which outlives it: values one after the other. A
// temporary string is refused at compile time.
class Decoder {
 public:
  explicit Decoder(std::string_view data) : data_(data) {}
  explicit Decoder(const char* data) : data_(data) {}
  explicit Decoder(std::string&&) = delete;

  // The next value. At the end of the input (only white space left) the error is ErrEOF;
  // input ending inside a value gives ErrUnexpectedEOF; a syntax error is a SyntaxError.
  // After a failure every later call returns the same failure.
  errs::Result<Value> Decode();
  // True when another value follows (the next byte that is not white space exists and is
  // not ']' or '}').
  bool More() const;
  // Bounds the room of each value decoded from here on: sizeof(Value) for every value read,
  // and sizeof(Member) instead for an object's member, at most `bytes` in all (the texts of
  // strings and numbers aside, which take about what they take in the input). A value that
  // needs more fails with a TooLargeError as soon as the value past the limit starts, before
  // it or anything after it is built. SIZE_MAX, the default, sets no bound.
  void SetRoomLimit(size_t bytes) { room_ = bytes; }
  // Asks stop every few thousand values while a value is decoded; its failure ends the
  // decoding there and is returned as it is (a long decoding a signal should end, ends).
  void SetStop(std::function<errs::Error()> stop) { stop_ = std::move(stop); }
  // Bytes consumed so far.
  size_t InputOffset() const { return pos_; }
  // The input not consumed yet.
  std::string_view Rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  size_t room_ = SIZE_MAX;
  std::function<errs::Error()> stop_;
  errs::Error err_;
};

}  // namespace vantor::jsonx

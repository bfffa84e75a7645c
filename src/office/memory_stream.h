#pragma once
// A byte stream held in memory with a position, as the stream routines of
// Base64, zip and the spreadsheet code read and write it.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace brulon {

class TMemoryStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  const std::string& Bytes() const { return data_; }
  std::string& Bytes() { return data_; }
  size_t Size() const { return data_.size(); }
  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = position < data_.size() ? position : data_.size(); }
  void Clear() { data_.clear(); position_ = 0; }

  // Writes at the position, overwriting and extending as needed; the
  // position moves past what was written.
  void Write(std::string_view bytes) {
    if (position_ + bytes.size() > data_.size()) data_.resize(position_ + bytes.size());
    data_.replace(position_, bytes.size(), bytes);
    position_ += bytes.size();
  }
  // Reads up to `count` bytes from the position on.
  std::string Read(size_t count) {
    std::string out = data_.substr(position_, count);
    position_ += out.size();
    return out;
  }

 private:
  std::string data_;
  size_t position_ = 0;
};

// The whole stream from position 0 in Base64; leaves the position at 0.
inline std::string StreamToBase64(TMemoryStream& stream) {
  stream.SetPosition(0);
  return BytesToBase64(stream.Bytes());
}

// Writes the decoded bytes at the stream's position, then sets it to 0.
inline void Base64ToStream(std::string_view b64, TMemoryStream& stream) {
  stream.Write(Base64ToBytes(b64));
  stream.SetPosition(0);
}

}  // namespace brulon

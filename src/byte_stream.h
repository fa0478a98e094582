// What every decoder reads from and how it fails: a buffered file with look-ahead, and the
// one error type of decoding. Each decoder (png_decoder.h, jpeg_decoder.h) reads one image
// from a ByteStream, calls sink.begin() once the header is known, hands over every row, and
// calls sink.end() only once the whole file checked out; failures throw DecodeError.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "os.h"

// A decoder failure; what() is the decoder's text ("image: unknown format", "png: ...").
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Buffered reading of an open file (os::File: on Linux a file descriptor), with look-ahead
// for format recognition.
class ByteStream {
 public:
  ByteStream(os::File file, std::string path);
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Fills `buf` with up to `n` bytes; fewer only at end of file.
  // A failing read throws DecodeError with the file-system error text.
  size_t read(uint8_t* buf, size_t n);
  // Like read, but the bytes stay to be read again. Never throws: a failing read
  // yields what was had before it.
  size_t peek(uint8_t* buf, size_t n);

 private:
  bool fill(size_t want, bool throwOnError);

  os::File file_;
  std::string path_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first unread byte in buffer_
  size_t end_ = 0;    // one past the last buffered byte
};

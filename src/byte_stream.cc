/*
 * Serves reads and peeks from one buffer whose unread bytes lie between start_ and end_. Both
 * refill it through fill(), but only read() advances start_, so peeked bytes come out again.
 */
#include "byte_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fs.h"

namespace {

constexpr size_t kBufferSize = 1 << 16;

}  // namespace

ByteStream::ByteStream(os::File file, std::string path)
    : file_(file), path_(std::move(path)), buffer_(kBufferSize) {}

// False means end of file or a failed read before `want` unread bytes were buffered; those
// gathered so far stay.
bool ByteStream::fill(size_t want, bool throwOnError) {
  // Moving the unread bytes to the front makes end_ their count: with 3 left and want 8, the loop
  // needs 5 more.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() < want) buffer_.resize(want);
  while (end_ < want) {
    os::Error err = 0;
    const int64_t n = os::readSome(file_, buffer_.data() + end_, buffer_.size() - end_, err);
    if (n < 0) {
      if (throwOnError) throw DecodeError(fileError("read", path_, err));
      return false;
    }
    if (n == 0) return false;
    end_ += size_t(n);
  }
  return true;
}

size_t ByteStream::read(uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (start_ == end_) {
      // Large reads go straight to the destination, small ones through the buffer.
      if (n - done >= buffer_.size()) {
        // Bypassing the buffer keeps the byte order only because it is empty here.
        os::Error err = 0;
        const int64_t got = os::readSome(file_, buf + done, n - done, err);
        if (got < 0) throw DecodeError(fileError("read", path_, err));
        if (got == 0) break;
        done += size_t(got);
        continue;
      }
      start_ = end_ = 0;
      if (!fill(1, true) && start_ == end_) break;
    }
    size_t take = std::min(n - done, end_ - start_);
    std::memcpy(buf + done, buffer_.data() + start_, take);
    start_ += take;
    done += take;
  }
  return done;
}

size_t ByteStream::peek(uint8_t* buf, size_t n) {
  // A read error is dropped here; a later read() that needs more bytes asks the file again.
  if (end_ - start_ < n) fill(n, false);
  size_t have = std::min(n, end_ - start_);
  std::memcpy(buf, buffer_.data() + start_, have);
  return have;
}

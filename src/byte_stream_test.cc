#include "byte_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// More than three of the stream's 64 KiB buffers, no two neighbouring bytes alike.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + (i >> 8));
  return bytes;
}

int memoryFile(const std::vector<uint8_t>& bytes) {
  const int fd = memfd_create("stream", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

struct Step {
  bool peek;
  size_t n;
};

// Runs the steps on a stream of `bytes` and checks each against the file itself: a read
// yields the next bytes and moves on, a peek yields them and stays.
void expectSteps(const std::vector<uint8_t>& bytes, const std::vector<Step>& steps,
                 const std::string& what) {
  const int fd = memoryFile(bytes);
  ByteStream in(fd, "memory");
  size_t at = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    std::vector<uint8_t> got(step.n);
    const size_t n = step.peek ? in.peek(got.data(), step.n) : in.read(got.data(), step.n);
    const size_t want = std::min(step.n, bytes.size() - at);
    ASSERT_EQ(n, want) << what << ", step " << i;
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(n), bytes.begin() + ptrdiff_t(at)))
        << what << ", step " << i << (step.peek ? " (peek " : " (read ") << step.n << ")";
    if (!step.peek) at += n;
  }
  close(fd);
}

constexpr size_t kBuffer = 1 << 16;

TEST(ByteStream, ReadsAndPeeksGiveTheFilesBytes) {
  const std::vector<uint8_t> bytes = pattern(3 * kBuffer + 1234);
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a peek is read again", {{true, 8}, {false, 8}, {false, 100}}},
      {"a peek after part of the buffer was read", {{false, 10}, {true, 8}, {false, 8}}},
      {"a peek past the buffered bytes", {{false, kBuffer - 3}, {true, 8}, {false, 8}}},
      {"a peek longer than the buffer", {{false, 5}, {true, kBuffer + 77}, {false, kBuffer + 77}}},
      {"a large read drains the buffer first", {{true, 8}, {false, 2 * kBuffer}, {false, 9}}},
      {"a read of exactly a buffer", {{false, 3}, {false, kBuffer}, {false, kBuffer}}},
      {"single bytes across a buffer's end",
       {{false, kBuffer - 1}, {false, 1}, {false, 1}, {true, 2}, {false, 1}}},
      {"at the end, what is left and then nothing",
       {{false, 3 * kBuffer}, {true, 5000}, {false, 5000}, {true, 4}, {false, 4}}},
      {"a read past the end after a peek", {{false, 3 * kBuffer + 1000}, {true, 1}, {false, 999}}},
  };
  for (const auto& c : cases) expectSteps(bytes, c.steps, c.what);
}

TEST(ByteStream, RandomStepsGiveTheFilesBytes) {
  const std::vector<uint8_t> bytes = pattern(3 * kBuffer + 1234);
  const size_t sizes[] = {1, 2, 7, 8, 4096, kBuffer - 1, kBuffer, kBuffer + 1, 150000};
  std::mt19937 random(19);
  for (int sequence = 0; sequence < 200; ++sequence) {
    std::vector<Step> steps(12);
    for (Step& step : steps) step = {random() % 3 == 0, sizes[random() % std::size(sizes)]};
    expectSteps(bytes, steps, "sequence " + std::to_string(sequence));
  }
}

TEST(ByteStream, APeekWaitsForBytesThatComeInPieces) {
  // Format recognition on a pipe: the signature may arrive over several reads. A
  // sequenced-packet socket hands back one write per read, so the pieces come apart without a
  // second thread (qemu-user hangs on a read blocked beside a writer thread).
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  ASSERT_EQ(write(fds[1], "\x89PN", 3), 3);
  ASSERT_EQ(write(fds[1], "G\r\n\x1a\n!", 6), 6);
  close(fds[1]);
  ByteStream in(fds[0], "pipe");
  uint8_t head[8];
  EXPECT_EQ(in.peek(head, 8), 8u);
  EXPECT_EQ(std::string(head, head + 8), "\x89PNG\r\n\x1a\n");
  uint8_t all[16];
  EXPECT_EQ(in.read(all, 16), 9u);
  EXPECT_EQ(std::string(all, all + 9), "\x89PNG\r\n\x1a\n!");
  close(fds[0]);
}

TEST(ByteStream, AFailingReadThrowsThePathAndReasonAndAFailingPeekYieldsNothing) {
  // Reading a directory fails at the first read.
  const int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ByteStream in(fd, "/");
  uint8_t head[8];
  EXPECT_EQ(in.peek(head, 8), 0u);
  try {
    in.read(head, 8);
    ADD_FAILURE() << "the read did not fail";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "read /: is a directory");
  }
  close(fd);
}

}  // namespace

// The exactness guard: every byte of output for a fixed set of source images x target sizes
// (unscaled, shrunk, enlarged, one axis kept), compared by SHA-256 with digests recorded from
// a build known to be right, at every kernel level the machine has (PIXFORGE_KERNELS). A
// faster decoder, colour rule, scaler or hex encoder that moves one byte fails here.
//
// The set is tests/fixtures/exactness/digests.txt itself: one line per case. To record it
// anew, only after a deliberate change of output and with the reason in the commit:
//   UPDATE_DIGESTS=1 build/pixforge_e2e_tests --gtest_filter='Exactness*'
// which takes every image that decodes under tests/fixtures/png, tests/fixtures/jpeg and
// images, and derives its target sizes from the image's own size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "cpu.h"
#include "harness.h"

// Test names and messages show a level by its name.
static void PrintTo(KernelLevel level, std::ostream* os) { *os << kernelLevelName(level); }

namespace {

namespace fs = std::filesystem;

// SHA-256 (FIPS 180-4), kept here so that the guard needs no library of its own.
class Sha256 {
 public:
  std::string hexDigest(const std::string& data) {
    std::string padded = data;
    padded += char(0x80);
    while (padded.size() % 64 != 56) padded += char(0);
    const uint64_t bits = uint64_t(data.size()) * 8;
    for (int i = 7; i >= 0; --i) padded += char(bits >> (i * 8));
    for (size_t at = 0; at < padded.size(); at += 64) block(padded.data() + at);
    char out[65];
    for (int i = 0; i < 8; ++i) std::snprintf(out + i * 8, 9, "%08x", unsigned(h_[i]));
    return std::string(out, 64);
  }

 private:
  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void block(const char* p) {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = uint32_t(uint8_t(p[i * 4])) << 24 | uint32_t(uint8_t(p[i * 4 + 1])) << 16 |
             uint32_t(uint8_t(p[i * 4 + 2])) << 8 | uint32_t(uint8_t(p[i * 4 + 3]));
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<uint32_t, 8> v = h_;
    for (int i = 0; i < 64; ++i) {
      uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
      uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      v = {t1 + s0 + maj, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) h_[i] += v[i];
  }

  std::array<uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

std::string sha256(const std::string& data) { return Sha256().hexDigest(data); }

const fs::path kSourceDir = PIXFORGE_SOURCE_DIR;
const fs::path kDigestsFile = kSourceDir / "tests/fixtures/exactness/digests.txt";

// One recorded case: an image (relative to the source tree) converted to one size.
struct DigestCase {
  std::string image;
  std::string size;
  std::string digest;
};

std::vector<DigestCase> readDigests() {
  std::vector<DigestCase> cases;
  std::ifstream in(kDigestsFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    DigestCase c;
    fields >> c.digest >> c.image >> c.size;
    cases.push_back(c);
  }
  return cases;
}

bool recording() {
  const char* update = std::getenv("UPDATE_DIGESTS");
  return update && std::string(update) == "1";
}

class Exactness : public E2eTest {
 protected:
  // Converts the image to size; the output's bytes, or nullopt (with r filled) on failure.
  std::optional<std::string> convert(const std::string& image, const std::string& size,
                                     RunResult& r, const std::vector<std::string>& env = {}) {
    fs::remove_all(dir() / "cache");
    r = run({"-size", size, "-image", (kSourceDir / image).string(), "-output", "out.bin"}, env);
    if (r.status != 0) return std::nullopt;
    return readFileOrFail(dir() / "out.bin");
  }

  // The image's own width and height, as the "Loaded" line reports them, or nullopt when
  // it does not decode (fixtures of damaged files).
  std::optional<std::pair<int64_t, int64_t>> imageSize(const std::string& image) {
    RunResult r;
    if (!convert(image, "1x1", r)) return std::nullopt;
    static const std::regex loaded(R"(Loaded: .* \((png|jpeg), (\d+)x(\d+)\)\n)");
    std::smatch m;
    if (!std::regex_search(r.out, m, loaded)) return std::nullopt;
    return std::pair{std::stoll(m[2]), std::stoll(m[3])};
  }
};

// Unscaled, both axes shrunk a little and a lot (many contributors per sample), both
// enlarged, and each axis kept while the other changes, at ratios that are not whole
// numbers so that every weight table has fractions.
std::vector<std::string> targetSizes(int64_t w, int64_t h) {
  auto size = [](int64_t x, int64_t y) {
    return std::to_string(std::max<int64_t>(1, x)) + "x" + std::to_string(std::max<int64_t>(1, y));
  };
  std::vector<std::string> sizes = {size(w, h),
                                    size(w * 2 / 5, h / 3),
                                    size(w / 7 + 1, h / 9 + 1),
                                    size(w * 7 / 4 + 1, h * 5 / 2 + 1),
                                    size(w, h * 3 / 2 + 1),
                                    size(w / 2 + 1, h)};
  std::vector<std::string> unique;
  for (const auto& s : sizes) {
    if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(s);
  }
  return unique;
}

std::vector<std::string> candidateImages() {
  std::vector<std::string> images;
  for (const char* folder : {"tests/fixtures/png", "tests/fixtures/jpeg", "images"}) {
    if (!fs::is_directory(kSourceDir / folder)) continue;
    for (const auto& entry : fs::directory_iterator(kSourceDir / folder)) {
      if (entry.is_regular_file()) images.push_back(fs::relative(entry.path(), kSourceDir).string());
    }
  }
  std::sort(images.begin(), images.end());
  return images;
}

class ExactnessAtLevel : public Exactness, public ::testing::WithParamInterface<KernelLevel> {};

TEST_P(ExactnessAtLevel, OutputsMatchRecordedDigests) {
  if (recording()) GTEST_SKIP() << "UPDATE_DIGESTS=1: recording, not checking";
  const auto cases = readDigests();
  ASSERT_FALSE(cases.empty()) << "no cases in " << kDigestsFile;
  const std::string level = std::string("PIXFORGE_KERNELS=") + kernelLevelName(GetParam());
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.image + " at " + c.size);
    RunResult r;
    const auto output = convert(c.image, c.size, r, {level});
    ASSERT_TRUE(output) << "status " << r.status << ": " << r.err;
    EXPECT_EQ(sha256(*output), c.digest);
  }
}

// The levels the tested program has: this machine's, or for the WebAssembly program its one
// level, the portable code (it has no SIMD kernels).
std::vector<KernelLevel> testedKernelLevels() {
  if (testingNode()) return {KernelLevel::Baseline};
  return machineKernelLevels();
}

INSTANTIATE_TEST_SUITE_P(KernelLevels, ExactnessAtLevel, ::testing::ValuesIn(testedKernelLevels()),
                         [](const auto& info) { return std::string(kernelLevelName(info.param)); });

TEST_F(Exactness, Record) {
  if (!recording()) GTEST_SKIP() << "set UPDATE_DIGESTS=1 to record " << kDigestsFile;
  std::ostringstream text;
  text << "# SHA-256 of pixforge's output, image (from the source tree), target size.\n"
          "# Recorded with UPDATE_DIGESTS=1 (see tests/exactness_test.cc); never edit by hand.\n";
  for (const std::string& image : candidateImages()) {
    const auto size = imageSize(image);
    if (!size) continue;
    for (const std::string& target : targetSizes(size->first, size->second)) {
      RunResult r;
      const auto output = convert(image, target, r);
      ASSERT_TRUE(output) << image << " at " << target << ": " << r.err;
      text << sha256(*output) << ' ' << image << ' ' << target << '\n';
    }
  }
  fs::create_directories(kDigestsFile.parent_path());
  writeFileOrFail(kDigestsFile, text.str());
}

// The digest itself must be right, or the guard would compare nonsense with nonsense.
TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // 56 bytes: the length no longer fits the first block, so padding takes a second one.
  EXPECT_EQ(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace

// The processor features the SIMD kernels may use: asked once, here, and nowhere else.
// Every kernel gives the same bits at every level; the levels differ in speed only.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

// Ordered: a level includes every one below it.
enum class KernelLevel {
  Baseline,  // what every processor of the target has: SSE2 on x86-64, plain code elsewhere
  Ssse3,
  Avx2,
  // AVX-512 (F, BW, VL, DQ) on a processor that multiplies subnormal operands at full speed,
  // which the scaler's packed pass relies on (scale_kernels.cc). AMD's processors do; on
  // others such a multiply may take a microcode assist, so they stay at AVX2 until measured.
  Avx512,
};

// The level kernels use now: the machine's best, lowered by limitKernelLevel or by the
// environment variable PIXFORGE_KERNELS (baseline, ssse3, avx2 or avx512) when set. The
// variable is read on first use; any other value of it ends the process through fatal(),
// since a comparison measured at another level than the one it asked for is worse than none.
KernelLevel kernelLevel();

// What a program that runs kernels calls before anything else: reads PIXFORGE_KERNELS (and
// refuses a word that names no level) before the run has touched a file, and, when
// PIXFORGE_SHOW_KERNELS is set and not empty, logs the level the kernels will use and why.
void settleKernelLevel();

// The best level this processor has.
KernelLevel machineKernelLevel();

// Every level up to the machine's best, lowest first: what a test of the kernels runs.
std::vector<KernelLevel> machineKernelLevels();

// Caps the level for tests and benchmarks; a cap above the machine's best has no effect,
// and limitKernelLevel(KernelLevel::Avx512) lifts any cap.
void limitKernelLevel(KernelLevel cap);

const char* kernelLevelName(KernelLevel level);
std::optional<KernelLevel> parseKernelLevel(std::string_view name);

// Holds a cap for one scope (a test), then restores the one before it.
class KernelLevelCap {
 public:
  explicit KernelLevelCap(KernelLevel cap);
  ~KernelLevelCap();
  KernelLevelCap(const KernelLevelCap&) = delete;
  KernelLevelCap& operator=(const KernelLevelCap&) = delete;

 private:
  KernelLevel previous_;
};

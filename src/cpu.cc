/*
 * Chooses the level the kernels run at as the lower of two values: what the processor has, asked
 * once and kept, and a cap that starts from the environment and can be replaced at run time.
 * KernelLevelCap changes that same process-wide cap, so nested scopes must end in reverse order of
 * their start.
 */
#include "cpu.h"

#include <cstdlib>

namespace {

// As a cap the top level restricts nothing, so it stands for no cap at all.
constexpr KernelLevel kTop = KernelLevel::Avx512;
constexpr KernelLevel kAll[] = {KernelLevel::Baseline, KernelLevel::Ssse3, KernelLevel::Avx2,
                                KernelLevel::Avx512};

KernelLevel askProcessor() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The compiler's query also checks that the system saves the wider registers.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  // A processor of another maker with all four features falls through to the AVX2 test.
  if (avx512 && __builtin_cpu_is("amd")) return KernelLevel::Avx512;
  if (__builtin_cpu_supports("avx2")) return KernelLevel::Avx2;
  if (__builtin_cpu_supports("ssse3")) return KernelLevel::Ssse3;
#endif
  return KernelLevel::Baseline;
}

KernelLevel capFromEnvironment() {
  const char* name = std::getenv("PIXFORGE_KERNELS");
  if (name == nullptr) return kTop;
  // An unknown name counts as unset rather than as an error.
  return parseKernelLevel(name).value_or(kTop);
}

// Asked on first use, not in a static initialiser: the processor's features may not be
// known yet while static objects are constructed.
KernelLevel& cap() {
  // The environment is read once; changing the variable later has no effect.
  static KernelLevel level = capFromEnvironment();
  return level;
}

}  // namespace

KernelLevel machineKernelLevel() {
  static const KernelLevel level = askProcessor();
  return level;
}

KernelLevel kernelLevel() {
  const KernelLevel machine = machineKernelLevel();
  return cap() < machine ? cap() : machine;
}

std::vector<KernelLevel> machineKernelLevels() {
  std::vector<KernelLevel> levels;
  for (KernelLevel level : kAll) {
    // Relies on the declaration order of the enumerators, as does the comparison in kernelLevel.
    if (level <= machineKernelLevel()) levels.push_back(level);
  }
  return levels;
}

void limitKernelLevel(KernelLevel level) { cap() = level; }

const char* kernelLevelName(KernelLevel level) {
  switch (level) {
    case KernelLevel::Baseline: return "baseline";
    case KernelLevel::Ssse3: return "ssse3";
    case KernelLevel::Avx2: return "avx2";
    case KernelLevel::Avx512: return "avx512";
  }
  return "baseline";
}

std::optional<KernelLevel> parseKernelLevel(std::string_view name) {
  for (KernelLevel level : kAll) {
    if (name == kernelLevelName(level)) return level;
  }
  return std::nullopt;
}

// The old cap is saved in the initialiser, before the body overwrites it.
KernelLevelCap::KernelLevelCap(KernelLevel level) : previous_(cap()) { limitKernelLevel(level); }

KernelLevelCap::~KernelLevelCap() { limitKernelLevel(previous_); }

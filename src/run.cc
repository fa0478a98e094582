/*
 * Produces panel text for one image at one size, from the cache when it holds the result, else by
 * loading, scaling and converting the source.
 */
#include "run.h"

#include "cache.h"
#include "cpu.h"
#include "load.h"
#include "log.h"
#include "options.h"
#include "panel.h"
#include "size.h"
#include "source.h"

int run(int argc, char** argv) {
  settleKernelLevel();
  const Options options = parseCommandLine(argc, argv);
  const std::string usage = usageText(programName(argc, argv, "pixforge"));
  requireOption(options.size, usage, "\nMust specify -size (e.g. -size ravelon or -size 320x240)");
  requireOption(options.image, usage, "\nMust specify -image (file path or short name)");

  const resolution res = parseSize(options.size);
  const Source source = resolveSource(options.image, res, options.imagesDir);

  // The lookup gets the source's base name, not its path; on a miss, cacheFile still says where to
  // store the new result.
  const CacheLookup cached = lookUpCache(options.cacheDir, source.baseName, res);
  if (cached.bytes) {
    finishFromCache(cached.cacheFile, *cached.bytes, options.output, res);
    return 0;
  }

  BinConverter convertToBin;
  loadAndResize(source.srcPath, res, convertToBin);
  const std::string binData = convertToBin.take();

  storeInCache(options.cacheDir, cached.cacheFile, binData);
  writeOutput(options.output, binData);
  // Six digits per pixel: 320x240 reports 460800 bytes.
  progress("Generated: " + options.output + " (" + res.String() + ", " +
           std::to_string(binData.size()) + " bytes)\n");
  return 0;
}

#include "cache.h"

#include "fs.h"
#include "log.h"
#include "panel.h"
#include "path.h"

CacheLookup lookUpCache(const std::string& cacheDir, const std::string& baseName,
                        const resolution& res) {
  CacheLookup result;
  result.cacheFile = joinPath(cacheDir, baseName + "_" + res.String() + ".bin");
  result.bytes = readWholeFile(result.cacheFile);
  return result;
}

void finishFromCache(const std::string& cacheFile, const std::string& bytes,
                     const std::string& output, const resolution& res) {
  progress("Using cached: " + cacheFile + "\n");
  writeOutput(output, bytes);
  progress("Written: " + output + " (" + res.String() + ")\n");
}

void storeInCache(const std::string& cacheDir, const std::string& cacheFile,
                  const std::string& binData) {
  if (auto failure = makeDirectories(cacheDir)) {
    logLine("Warning: cannot create cache dir " + cacheDir + ": " + *failure);
    return;
  }
  if (auto failure = writeWholeFile(cacheFile, binData)) {
    logLine("Warning: cannot save cache " + cacheFile + ": " + *failure);
    return;
  }
  progress("Cached: " + cacheFile + "\n");
}

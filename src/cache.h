// The conversion cache: one file of panel pixel text per base name and target size.
#pragma once
#include <optional>
#include <string>

#include "size.h"

struct CacheLookup {
  std::string cacheFile;             // cacheDir joined with BASENAME_WxH.bin
  std::optional<std::string> bytes;  // the whole file on a hit; nullopt on a miss
};

// Reads the cache file for baseName at res under a shared lock on its directory; any
// failure is a silent miss, any readable file a hit (an empty one included).
CacheLookup lookUpCache(const std::string& cacheDir, const std::string& baseName,
                        const resolution& res);

// The hit road: "Using cached: ...", the bytes written to output, "Written: ...".
void finishFromCache(const std::string& cacheFile, const std::string& bytes,
                     const std::string& output, const resolution& res);

// Creates cacheDir and stores binData as cacheFile under an exclusive lock on its
// directory: "Cached: ..." or one warning; a failed write leaves no file behind.
void storeInCache(const std::string& cacheDir, const std::string& cacheFile,
                  const std::string& binData);

/*
 * Turns a short name into the path of an existing image by trying candidates in a fixed order, and
 * ends the process when none exists.
 */
#include "lookup.h"

#include "fs.h"
#include "log.h"
#include "path.h"
#include "quote.h"

namespace {
const char* const kExtensions[] = {".png", ".jpg", ".jpeg"};
}

std::string findSourceImage(const std::string& name, const resolution& res,
                            const std::string& imagesDir) {
  const std::string resStr = res.String();
  // For "logo" at 320x240, logo_320x240.png, .jpg and .jpeg are tried before logo.png, so a
  // variant wins whatever its extension.
  for (const char* ext : kExtensions) {
    std::string candidate = joinPath(imagesDir, name + "_" + resStr + ext);
    if (pathExists(candidate)) {
      progress("Using predefined: " + candidate + "\n");
      return candidate;
    }
  }
  for (const char* ext : kExtensions) {
    std::string candidate = joinPath(imagesDir, name + ext);
    if (pathExists(candidate)) return candidate;
  }
  fatal("image not found for short name " + quote(name) + " in directory " + quote(imagesDir) +
        "\nExpected one of: " + name + "_" + resStr + ".png, " + name + ".png, " + name +
        ".jpg, ...");
}

#include "lookup.h"

#include "fs.h"
#include "log.h"
#include "path.h"
#include "quote.h"

namespace {

const char* const kExtensions[] = {".png", ".jpg", ".jpeg"};

// A candidate exists when its status test succeeds. Windows gives a status for a device name
// in any directory (images\nul.png is the device NUL, images\con.png the console), which
// is no image of the directory: such a name is never a candidate, so the lookup goes on and
// ends as it would where the name is free, and no run waits on a console or a serial port.
bool candidateExists(const std::string& fileName, const std::string& path) {
  return !namesDevice(fileName) && pathExists(path);
}

}  // namespace

std::string findSourceImage(const std::string& name, const resolution& res,
                            const std::string& imagesDir) {
  const std::string resStr = res.String();
  for (const char* ext : kExtensions) {
    const std::string fileName = name + "_" + resStr + ext;
    std::string candidate = joinPath(imagesDir, fileName);
    if (candidateExists(fileName, candidate)) {
      progress("Using predefined: " + candidate + "\n");
      return candidate;
    }
  }
  for (const char* ext : kExtensions) {
    const std::string fileName = name + ext;
    std::string candidate = joinPath(imagesDir, fileName);
    if (candidateExists(fileName, candidate)) return candidate;
  }
  fatal("image not found for short name " + quote(name) + " in directory " + quote(imagesDir) +
        "\nExpected one of: " + name + "_" + resStr + ".png, " + name + ".png, " + name +
        ".jpg, ...");
}

// Short names: finding a source image in the images directory, a predefined variant at
// the target size first.
#pragma once
#include <string>

#include "size.h"

// The path of the first existing candidate among NAME_WxH.png/.jpg/.jpeg and
// NAME.png/.jpg/.jpeg in imagesDir; prints "Using predefined: PATH" for a variant.
// Ends the process with the not-found message when none exists.
std::string findSourceImage(const std::string& name, const resolution& res,
                            const std::string& imagesDir);

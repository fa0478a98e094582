/*
 * Passes runPreview to os::runProgram and returns its result as status.
 */
#include "os.h"
#include "preview.h"

int main(int argc, char** argv) { return os::runProgram(runPreview, argc, argv); }

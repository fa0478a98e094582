/*
 * Passes the command line to run through os::runProgram and returns the result.
 */
#include "os.h"
#include "run.h"

int main(int argc, char** argv) { return os::runProgram(run, argc, argv); }

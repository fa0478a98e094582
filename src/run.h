// The run sequence: options, size, source, cache, load and scale, panel text, store, output.
#pragma once

// Performs one run for the command line and returns the exit status.
int run(int argc, char** argv);

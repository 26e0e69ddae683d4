// The Zopfli settings of the process: filled once at start-up, read-only afterwards.
#pragma once

#include <zopfli/zopfli.h>

extern ZopfliOptions g_options;

// Fills g_options: verbose 0, 15 iterations, block splitting on, at most 15 blocks.
void FillZopfliOptions();

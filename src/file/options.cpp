// Definition of g_options and the one place that sets its values.
#include "file/options.h"

ZopfliOptions g_options;

void FillZopfliOptions() {
  ZopfliInitOptions(&g_options);
  g_options.verbose = 0;
  g_options.numiterations = 15;
  g_options.blocksplitting = 1;
  g_options.blocksplittinglast = 0;
  g_options.blocksplittingmax = 15;
}

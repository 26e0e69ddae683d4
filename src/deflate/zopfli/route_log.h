/* Included ahead of the library's tree.c (-include): its entropy costs, the only logarithms the
 * library takes, then use the pinned values instead of the C library's (reference_log.h).
 * math.h comes first, so that its own declaration of log stays as it is. */
#ifndef PELAGOR_ROUTE_LOG_H
#define PELAGOR_ROUTE_LOG_H

#include <math.h>

#include "deflate/zopfli/reference_log.h"

#define log PelagorReferenceLog

#endif

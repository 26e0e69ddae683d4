/* The natural logarithm the cost model takes in place of the C library's, pinned: the value
 * glibc's FMA log gives, for every integer the cost model can pass it, on every platform and
 * processor. The C libraries differ here: MinGW's log is one unit in the last place off glibc's
 * for a few hundred integers below a million, and glibc's own generic log (on processors without
 * FMA) differs from its FMA log at 997 integers of the range; the library's costs start from
 * these logarithms, so each difference can change the output.
 *
 * Each value is our own double-double logarithm (double_double_log.h), corrected at the integers
 * where glibc's FMA log differs from it: a list made once by reference/glibc_log_list.cpp and
 * committed (glibc_log_exceptions.inc; the build checks its SHA-256). */
#ifndef PELAGOR_REFERENCE_LOG_H
#define PELAGOR_REFERENCE_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* The largest integer the cost model takes the logarithm of. A block's symbol counts are below
 * 1,000,000 (a master block's bytes), blending in half the previous counts keeps each below
 * 2,000,000, and randomizing copies counts between the 288 symbols, so their sum stays within
 * 288 * 2,000,000. */
#define PELAGOR_LARGEST_LOG_ARGUMENT 576000000u

/* glibc's log(x) for x an integer in 1..PELAGOR_LARGEST_LOG_ARGUMENT; for any other x from 1 to
 * 2^1000, the double-double logarithm (correctly rounded but for rare near-halfway cases); below
 * 1 and beyond, which the cost model never asks, the C library's. */
double PelagorReferenceLog(double x);
/* What the values are pinned to, as "glibc 2.36's FMA log". */
const char* PelagorReferenceLogName(void);

#ifdef __cplusplus
}
#endif

#endif

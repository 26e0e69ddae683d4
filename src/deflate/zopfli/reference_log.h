/* The natural logarithm the Windows build's cost model takes in place of the C library's: the
 * value glibc's log gives on Linux, for every integer the cost model can pass it, so that the
 * Windows program writes Linux's bytes. MinGW's log is one unit in the last place off glibc's for
 * a few hundred integers below a million; the library's costs start from these logarithms.
 *
 * Each value is our own double-double logarithm (double_double_log.h), corrected at the integers
 * where glibc's differs from it: a list made when the program is built, by a tool run on the
 * building Linux machine (reference/glibc_log_list.cpp), and checked under Wine against glibc's
 * values over the whole range. */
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

#ifdef __cplusplus
}
#endif

#endif

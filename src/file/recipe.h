// The recipe of a run: everything that fixes the bytes Pelagor writes for a given input. The result
// store keeps each result under it, so a result is only ever found again by a run that would
// write the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "file/safe_save.h"

// The recipe as text, one "name=value" line each: the engine (`program`: what tells this build of
// the program from any other, such as a digest of its own bytes; the version; the deflate's own
// identity; the Zopfli settings in g_options, which must be filled) and every choice in `choices`
// that can change the bytes written. A choice that can't (the backup, a dry run, the kept times)
// stays out, so that it does not make the store forget.
std::string OutputRecipe(std::string_view program, const SaveChoices& choices);

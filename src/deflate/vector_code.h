// Which of the processor's vector units the deflate's inner loops (the shortest-path search's
// relaxation, the match search's walk) are compiled for, chosen at start-up: the widest the
// processor and its operating system support, so one program runs on every x86-64 and is fast on
// the newer ones. Every choice gives the same results; only the speed differs.
#pragma once

enum class VectorCode { kBaseline, kAvx2, kAvx512 };

// The widest this processor runs: the one in use unless UseVectorCode says otherwise.
VectorCode WidestVectorCode();
// Makes the searches that start from now on use `code`; false (and nothing changed) when this
// processor can't run it.
bool UseVectorCode(VectorCode code);
// The one in use.
VectorCode CurrentVectorCode();

// The recipe, line by line. A new option that shapes the output adds its line in OutputRecipe.
#include "file/recipe.h"

#include "deflate/deflate.h"
#include "file/options.h"
#include "file/rewrite_choice.h"
#include "pelagor_version.h"

namespace {

void AddLine(std::string& recipe, std::string_view name, std::string_view value) {
  recipe.append(name);
  recipe += '=';
  recipe.append(value);
  recipe += '\n';
}

}  // namespace

std::string OutputRecipe(std::string_view program, const SaveChoices& choices) {
  std::string recipe;
  // The engine: this very build, its version, and the deflate settings it runs with.
  AddLine(recipe, "program", program);
  AddLine(recipe, "version", PELAGOR_VERSION);
  AddLine(recipe, "deflate", DeflateIdentity());  // the Zopfli source and the pinned logarithm
  AddLine(recipe, "zopfli",
          std::to_string(g_options.numiterations) + " " + std::to_string(g_options.blocksplitting) +
              " " + std::to_string(g_options.blocksplittinglast) + " " +
              std::to_string(g_options.blocksplittingmax));
  // The choices that shape the output, one line each. None of the save's choices does: the
  // backup, the dry run and the kept times leave the new file's bytes as they are.
  AddLine(recipe, "optimize", RewriteRecipe(choices));  // -O and what ranks its candidates
  AddLine(recipe, "keep", choices.keep.Canonical());    // --keep's chunk types, sorted
  AddLine(recipe, "only-smaller", choices.onlySmaller ? "yes" : "no");
  return recipe;
}

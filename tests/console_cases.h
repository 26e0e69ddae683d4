// The command run for real with the same expectations on every system: pelagor on Linux and
// pelagor-cli.exe on Windows take one table of cases (files, arguments, exit status, log, standard
// error, the files left), each system running the command its own way.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/png_builder.h"

namespace console_cases {

// The PNG the cases rewrite (Fixture::Png): RGB, its pixels made from a seed.
inline constexpr testpng::ImageFormat kFixtureFormat{48, 48, 8, 2, 0};
inline constexpr std::uint32_t kFixtureSeed = 7;

enum class Fixture {
  Png,     // a small valid PNG, which the command rewrites smaller
  NotPng,  // bytes that are no PNG
  Text,    // the case's text as it is (a path list)
};

struct CaseFile {
  std::string path;  // relative to the case's folder, '/' between folders
  Fixture fixture;
  std::string text = {};
};

struct ConsoleCase {
  const char* name;
  std::vector<CaseFile> files;
  std::vector<std::string> args;
  int status;
  // Standard output, line by line: "{/}" stands for the system's folder separator (in the paths
  // a folder walk finds), and a line ending in "*" is matched by what comes before it.
  std::vector<std::string> out;
  // The start of standard error ("{cmd}" stands for the command's name); "" when it must be empty.
  std::string errStart;
  // Every name below the case's folder after the run, '/' between folders.
  std::set<std::string> namesAfter;
};

// GoogleTest shows a case by its name.
void PrintTo(const ConsoleCase& c, std::ostream* out);

const std::vector<ConsoleCase>& SharedCases();

struct CommandResult {
  int status = -1;
  std::vector<std::string> out;  // standard output's lines, as bytes
  std::string err;
};

// Runs the command with `args` in the folder `cwd` (standard input empty, standard output and
// error to files, not a terminal) with a result store of the test's own.
using CommandRunner = std::function<CommandResult(const std::filesystem::path& cwd,
                                                  const std::vector<std::string>& args)>;

// Makes the case's files in `folder` (empty), runs it and checks every expectation.
void CheckCase(const ConsoleCase& c, const std::filesystem::path& folder,
               const std::string& commandName, const CommandRunner& run);

}  // namespace console_cases

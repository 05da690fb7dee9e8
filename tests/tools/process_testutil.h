// Copyright 2026 The Scriva Importer Authors.
//
// Runs a program for an end-to-end test and collects what it printed.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace scriva::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal or the time limit
  std::string out;
  std::string err;
  bool isTimedOut = false;
};

// Runs `argv` (argv[0] a path) with this process's environment changed by
// `environment` (an empty value removes the variable), writes `input` to
// its standard input, and waits at most `timeout`, after which its process
// group is killed. A detached child that keeps the output pipes open does
// not hold the call up once the program itself has exited.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {},
                         std::string_view input = {},
                         std::chrono::seconds timeout = std::chrono::seconds(120));

// The first executable named `name` on $PATH, or empty.
std::string findOnPath(std::string_view name);

}  // namespace scriva::testing

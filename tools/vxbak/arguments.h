// Checks of command-line values that say in words what a value must be,
// instead of the parser's own range texts.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace vxcli {

// A backup id: a positive whole number ("ID must be a positive whole number").
CLI::Validator BackupIdCheck();

// A whole number of 0 or more, named `what` in the message ("--level").
CLI::Validator NonNegativeCheck(const std::string& what);

// Empty when `threat` may be recorded; else why not (empty, or longer than
// the 63 UTF-16 units its field keeps).
std::string ThreatNameProblem(const std::string& threat);

}  // namespace vxcli

// The tool's exit statuses; --help lists them for the person.
#pragma once

constexpr int CLI_EXIT_OK = 0;       // everything asked for was done
constexpr int CLI_EXIT_FORMULA = 1;  // the engine refused a formula, a value or a call
constexpr int CLI_EXIT_USAGE = 2;    // the command line or a session command is wrong
constexpr int CLI_EXIT_MISSING = 3;  // a variable has no value and none can be asked for
constexpr int CLI_EXIT_SERVER = 4;   // the formula server is not available or failed
constexpr int CLI_EXIT_OUTPUT = 5;   // standard output could not be written

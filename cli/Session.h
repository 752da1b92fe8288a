// A session: formulas and commands read line by line from standard input.
// At a terminal it prompts, asks for missing values and ends with status 0;
// reading a pipe or a file it runs every line and ends with the status of
// the first line that failed.
#pragma once

#include <string>
#include <vector>

#include "cli/FormulaRunner.h"
#include "cli/LineReader.h"
#include "cli/Output.h"

class CSession {
public:
    // reader: where the lines come from; at a terminal it also asks for the
    // runner's missing values.
    CSession(CFormulaRunner& runner, const COutput& output, bool bInteractive, CLineReader& reader);

    int Run();

    static std::string HelpText();
    // The session's commands, as typed (":let"), for completion.
    static std::vector<std::string> Commands();

private:
    // The exit status of one line.
    int HandleLine(const std::string& strLine);
    int HandleCommand(const std::string& strCommand, const std::string& strArgument);

    CFormulaRunner& m_runner;
    const COutput& m_output;
    bool m_bInteractive;
    CLineReader& m_reader;
    bool m_bQuit = false;
};

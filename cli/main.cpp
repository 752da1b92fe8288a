// formula: calculate, solve and explore formulas with the formula engine,
// which the tool reaches as an automation server.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/AutomationClient.h"
#include "cli/AutomationError.h"
#include "cli/CommandLine.h"
#include "cli/CsvRunner.h"
#include "cli/ExitCodes.h"
#include "cli/FormulaRunner.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "platform/Console.h"

namespace {

// Runs the formula over the rows of the file the command line names.
int RunCsv(const CCommandLine& commandLine, CAutomationClient& engine, const COutput& output)
{
    const bool bStandardInput = commandLine.m_strCsvFile == "-";
    std::FILE* pInput = bStandardInput ? stdin : std::fopen(commandLine.m_strCsvFile.c_str(), "rb");
    if (pInput == nullptr) {
        output.Error("cannot open " + commandLine.m_strCsvFile + ": " + std::strerror(errno));
        return CLI_EXIT_USAGE;
    }
    const std::string strName = bStandardInput ? std::string("standard input") : commandLine.m_strCsvFile;
    CCsvRunner csv(engine, output, commandLine.m_bJson, IsTerminalError(), commandLine.m_bPreferIntegers,
                   commandLine.m_cDelimiter);
    int nExit = CLI_EXIT_OK;
    if (commandLine.m_bAngleGiven && !engine.SetAngleMode(commandLine.m_nAngleMode))
        nExit = CLI_EXIT_USAGE;
    if (commandLine.m_bNameSetGiven && !engine.SetBuiltinNameSet(commandLine.m_nNameSet))
        nExit = CLI_EXIT_USAGE;
    if (nExit == CLI_EXIT_OK)
        nExit = csv.Run(commandLine.m_strFormula, commandLine.m_assignments, pInput, strName, stdout);
    if (!bStandardInput)
        std::fclose(pInput);
    return nExit;
}

// Does what the command line asks of a connected engine.
int Run(const CCommandLine& commandLine, CFormulaRunner& runner, const COutput& output)
{
    const bool bInteractive = IsInteractiveInput();
    runner.Configure(bInteractive, commandLine.m_nMode == MODE_SESSION, commandLine.m_bPreferIntegers);
    int nExit = CLI_EXIT_OK;
    if (commandLine.m_bNameSetGiven)
        nExit = runner.SetNameSet(commandLine.m_nNameSet);
    if (nExit == CLI_EXIT_OK && commandLine.m_bAngleGiven)
        nExit = runner.SetAngle(commandLine.m_nAngleMode);
    for (const auto& [strName, strValue] : commandLine.m_assignments) {
        if (nExit == CLI_EXIT_OK)
            nExit = runner.Give(strName, strValue);
    }
    if (nExit != CLI_EXIT_OK)
        return nExit;

    switch (commandLine.m_nMode) {
    case MODE_EVALUATE:
        return runner.Evaluate(commandLine.m_strFormula);
    case MODE_SOLVE:
        return runner.Solve(commandLine.m_strFormula, commandLine.m_strSolveFor);
    case MODE_CALL:
        return runner.Call(commandLine.m_strCallWord, commandLine.m_callOperands);
    case MODE_BUILTINS:
        return runner.ListBuiltins();
    default: {
        CLineReader reader(bInteractive);
        return CSession(runner, output, bInteractive, reader).Run();
    }
    }
}

// Does what the command line asks and returns the exit status, before the
// output is checked.
int RunCommandLine(const CCommandLine& commandLine, bool bParsed, const COutput& output)
{
    if (!bParsed) {
        output.Error(commandLine.Problem() + " (formula --help shows the usage)");
        return CLI_EXIT_USAGE;
    }
    if (commandLine.m_nMode == MODE_HELP) {
        output.Text(CCommandLine::HelpText());
        return CLI_EXIT_OK;
    }
    try {
        if (commandLine.m_nMode == MODE_REGISTER || commandLine.m_nMode == MODE_UNREGISTER) {
            output.Text(CAutomationClient::Register(commandLine.m_nMode == MODE_REGISTER) + "\n");
            return CLI_EXIT_OK;
        }
    } catch (const CAutomationError& error) {
        output.Error(error.m_strMessage);
        return CLI_EXIT_SERVER;
    }
    if (commandLine.m_nMode == MODE_VERSION) {
        // The version, and the server library a formula would be calculated by.
        output.Text(CCommandLine::VersionText());
        try {
            const CAutomationClient engine;
            output.Text("server: " + engine.ServerUsed() + "\n");
        } catch (const CAutomationError& error) {
            output.Text("server: " + error.m_strMessage + "\n");
        }
        return CLI_EXIT_OK;
    }
    try {
        CAutomationClient engine;
        if (commandLine.m_nMode == MODE_CSV)
            return RunCsv(commandLine, engine, output);
        CFormulaRunner runner(engine, output);
        return Run(commandLine, runner, output);
    } catch (const CAutomationError& error) {
        output.Error(error.m_strMessage);
        return CLI_EXIT_SERVER;
    }
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef SIGPIPE
    // A reader that went away (formula ... | head -1) makes a write fail,
    // which is reported with status 5, instead of ending the tool unheard.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CCommandLine commandLine;
    const bool bParsed = commandLine.Parse(std::vector<std::string>(argv + 1, argv + argc));
    const COutput output(commandLine.m_bJson, IsTerminalError());
    const int nExit = RunCommandLine(commandLine, bParsed, output);
    // Results that never reached their reader are a failure, whatever else
    // went well; the message goes where it can still be read.
    if (output.WriteFailed()) {
        std::fprintf(stderr, "formula: %s\n", output.WriteProblem().c_str());
        return CLI_EXIT_OUTPUT;
    }
    return nExit;
}

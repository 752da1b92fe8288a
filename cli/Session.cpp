/*
 * Runs the read-and-evaluate loop of a session. It reads lines through CLineReader and sends
 * formulas to CFormulaRunner. Lines that start with ':' go to HandleCommand, which parses the
 * argument and calls one runner method. The constructor gives the reader to the runner only in an
 * interactive session, and registers a Tab-completion callback. Run loops until :quit, the end of
 * input or a failed write to standard output, and the exit code it returns depends on whether the
 * session is interactive.
 */
#include "cli/Session.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"

namespace {

// Splits on runs of whitespace, so "sin   30" gives {"sin", "30"} and a blank text gives no words.
std::vector<std::string> SplitWords(const std::string& strText)
{
    std::istringstream stream(strText);
    std::vector<std::string> words;
    std::string strWord;
    while (stream >> strWord)
        words.push_back(strWord);
    return words;
}

}  // namespace

CSession::CSession(CFormulaRunner& runner, const COutput& output, bool bInteractive, CLineReader& reader)
    : m_runner(runner), m_output(output), m_bInteractive(bInteractive), m_reader(reader)
{
    if (m_bInteractive)
        m_runner.SetReader(&m_reader);
    // The callback keeps this session's pointer, so the reader must not call it after the session
    // is destroyed. The words are gathered again at each Tab, so a variable set a moment ago
    // completes at once.
    m_reader.SetWords([this]() {
        std::vector<std::string> words = Commands();
        const std::vector<std::string> names = m_runner.VariableNames();
        words.insert(words.end(), names.begin(), names.end());
        const std::vector<std::string>& builtins = m_runner.BuiltinWords();
        words.insert(words.end(), builtins.begin(), builtins.end());
        return words;
    });
}

std::vector<std::string> CSession::Commands()
{
    return {":let", ":solve", ":angle", ":names", ":call", ":builtins", ":vars", ":clear", ":help", ":quit"};
}

std::string CSession::HelpText()
{
    return "Type a formula such as y = a * b to calculate it; missing values are asked for.\n"
           "An expression without a target, such as 2 * (3 + 4), is calculated too.\n"
           "Each result is kept in its target variable for the formulas that follow.\n"
           "  :let NAME=VALUE      give a variable a number, or a formula that stands for it\n"
           "                       in the formulas that follow\n"
           "  :solve NAME          rearrange the last formula for NAME\n"
           "  :angle deg|rad|grad  angle unit of the trigonometric builtins\n"
           "  :names 1|2           builtin words; forgets the formula and variables\n"
           "  :call WORD [A] B     apply one builtin\n"
           "  :builtins            list the builtins\n"
           "  :vars                list the variables and their values\n"
           "  :clear               forget the formula and the variables\n"
           "  :help                this text\n"
           "  :quit                end the session (so does end of input)\n";
}

int CSession::Run()
{
    if (m_bInteractive)
        m_output.Prompt("formula session: :help lists the commands, :quit ends it\n");
    // Only the first failing line's code is kept; later failures do not replace it.
    int nFirstFailure = CLI_EXIT_OK;
    std::string strLine;
    // Once the output fails, nothing more the session does can be seen.
    while (!m_bQuit && !m_output.WriteFailed()) {
        // Every line read is passed to the history, commands included.
        const CLineReader::READ_RESULT result = m_reader.Read(m_bInteractive ? "> " : "", strLine, true);
        // Ctrl-C gives up the line and asks for the next.
        if (result == CLineReader::READ_INTERRUPTED)
            continue;
        if (result == CLineReader::READ_END)
            break;
        const int nExit = HandleLine(strLine);
        if (nFirstFailure == CLI_EXIT_OK)
            nFirstFailure = nExit;
    }
    // An interactive session ends with success whatever failed along the way. With scripted input
    // the first failure is returned, so the caller can tell that a line went wrong.
    return m_bInteractive ? CLI_EXIT_OK : nFirstFailure;
}

int CSession::HandleLine(const std::string& strLine)
{
    const std::string strText(CCommandLine::Trim(strLine));
    // Blank lines and lines starting with '#' are skipped as comments.
    if (strText.empty() || strText[0] == '#')
        return CLI_EXIT_OK;
    if (strText[0] != ':')
        return m_runner.Evaluate(strText);
    // For ":vars", find_first_of returns npos, and min clamps it to the size, so the command is
    // everything after ':' and the rest is empty. For ":let x = 2", nSpace is 4, the command is
    // "let" and the argument is "x = 2".
    const std::size_t nSpace = std::min(strText.find_first_of(" \t"), strText.size());
    const std::string_view strRest = std::string_view(strText).substr(nSpace);
    return HandleCommand(strText.substr(1, nSpace - 1), std::string(CCommandLine::Trim(strRest)));
}

int CSession::HandleCommand(const std::string& strCommand, const std::string& strArgument)
{
    // Each command that ends the session or shows help also accepts short aliases.
    if (strCommand == "quit" || strCommand == "q" || strCommand == "exit") {
        m_bQuit = true;
        return CLI_EXIT_OK;
    }
    if (strCommand == "help" || strCommand == "h" || strCommand == "?") {
        m_output.Text(HelpText());
        return CLI_EXIT_OK;
    }
    if (strCommand == "clear") {
        m_runner.Clear();
        return CLI_EXIT_OK;
    }
    if (strCommand == "builtins")
        return m_runner.ListBuiltins();
    if (strCommand == "vars")
        return m_runner.ListVariables();

    std::string strUsage;
    if (strCommand == "solve") {
        if (!strArgument.empty())
            return m_runner.SolveHeld(strArgument);
        strUsage = ":solve NAME";
    } else if (strCommand == "let") {
        std::string strName;
        std::string strValue;
        if (CCommandLine::SplitAssignment(strArgument, strName, strValue))
            return m_runner.Give(strName, strValue);
        strUsage = ":let NAME=VALUE";
    } else if (strCommand == "angle") {
        std::int16_t nMode = 0;
        if (CCommandLine::ParseAngle(strArgument, nMode))
            return m_runner.SetAngle(nMode);
        strUsage = ":angle deg|rad|grad";
    } else if (strCommand == "names") {
        std::int32_t nNameSet = 1;
        if (CCommandLine::ParseNameSet(strArgument, nNameSet))
            return m_runner.SetNameSet(nNameSet);
        strUsage = ":names 1|2";
    } else if (strCommand == "call") {
        // :call takes a word and then one or two operands, so ":call sin 30" calls "sin" with
        // {"30"}. Four words, or only one, is a usage error.
        std::vector<std::string> words = SplitWords(strArgument);
        if (words.size() == 2 || words.size() == 3) {
            const std::string strWord = words.front();
            words.erase(words.begin());
            return m_runner.Call(strWord, words);
        }
        strUsage = ":call WORD [A] B";
    } else {
        // An unknown command is reported and returns CLI_EXIT_USAGE without reaching the usage
        // text below.
        m_output.Error("not a command: :" + strCommand + " (:help lists the commands)");
        return CLI_EXIT_USAGE;
    }
    // A known command whose argument did not parse ends here, with its usage form in the message.
    m_output.Error("usage: " + strUsage);
    return CLI_EXIT_USAGE;
}

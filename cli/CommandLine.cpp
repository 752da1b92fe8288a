/*
 * Turns the program's arguments into one mode and its inputs, and builds the help and version
 * texts. Parse walks the arguments once, sending each "--" option to ReadOption, which may take
 * the next argument as its value, and everything else to ReadPositional, which fills in the
 * formula, the NAME=VALUE pairs or the --call operands. After the walk Parse picks the mode from
 * the flags it collected, rejecting conflicting combinations, and only then checks names and
 * values. Every usage error goes through Fail, which keeps the message for Problem() and returns
 * false, so a failure can be returned in one statement.
 */
#include "cli/CommandLine.h"

#include "cli/AutomationClient.h"
#include "cli/InputValue.h"
#include "platform/AsciiCase.h"
#include "platform/Utf16.h"

std::string_view CCommandLine::Trim(std::string_view strText)
{
    const std::size_t nFirst = strText.find_first_not_of(" \t");
    // Empty or all-blank text gives an empty view.
    if (nFirst == std::string_view::npos)
        return std::string_view();
    // find_last_not_of cannot be npos here because nFirst found a non-blank; for "  ab " nFirst is
    // 2 and the last is 3, so the length is 2 and the result is "ab".
    return strText.substr(nFirst, strText.find_last_not_of(" \t") - nFirst + 1);
}

std::string CCommandLine::HelpText()
{
    // The leading std::string() makes the + chain build a string, so ServerFileName() can be
    // joined in at run time; the adjacent literals are joined at compile time.
    return std::string() +
           "Usage: formula [OPTIONS] FORMULA [NAME=VALUE ...]\n"
           "       formula [OPTIONS] --solve NAME FORMULA [NAME=VALUE ...]\n"
           "       formula [OPTIONS] --csv FILE|- FORMULA [NAME=VALUE ...]\n"
           "       formula [OPTIONS] --call WORD [A] B\n"
           "       formula [OPTIONS] --builtins\n"
           "       formula --register | --unregister\n"
           "       formula [OPTIONS]          a session: a formula or a command per line\n"
           "\n"
           "Calculates a formula with the formula engine and prints its target and value:\n"
           "  formula 'y = sqrt(a^2 + b^2)' a=3 b=4     prints  y = 5\n"
           "  formula '2 * (3 + 4)'                     prints  14  (no target)\n"
           "Numbers print with 15 significant digits; a range such as A1:A3 as a list.\n"
           "pi and e are 3.14159265358979 and 2.71828182845905 unless given values.\n"
           "\n"
           "Values, after NAME= and at a prompt:\n"
           "  3  -2.5  1e-3          a double\n"
           "  7:i4  7:i2  7:r8       a 32-bit integer, a 16-bit integer, a double\n"
           "  'q = c + 1'  'c + 1'   anything else is a formula that takes the variable's place\n"
           "Names compare without regard to letter case. When the formula needs a variable\n"
           "that has no value, formula asks for it on standard error if standard input is a\n"
           "terminal; otherwise it names the variable and exits with status 3.\n"
           "\n"
           "Options:\n"
           "  --angle deg|rad|grad  angle unit of the trigonometric builtins (default deg)\n"
           "  --names 1|2           builtin words: 1 mathematical (default), 2 spreadsheet\n"
           "  --int                 whole numbers without a type become 32-bit integers;\n"
           "                        bitand, bitor, bitxor, bitnot, shl and shr need integers\n"
           "  --solve NAME          print FORMULA rearranged for NAME; given values, also\n"
           "                        calculate the rearranged formula\n"
           "  --csv FILE            calculate FORMULA for every row of the CSV file FILE\n"
           "                        (- for standard input), whose header row names the\n"
           "                        variables; write the rows with the target's column\n"
           "                        added or replaced and an error column (see below)\n"
           "  --delimiter CHAR      with --csv: fields are separated by CHAR, read and\n"
           "                        written (';' where a comma is the decimal separator;\n"
           "                        tab or \\t for TAB); --tsv is --delimiter tab\n"
           "  --call WORD [A] B     apply one builtin, named by its word or id, to B or to\n"
           "                        A and B: --call sqrt 16, --call + 2 3\n"
           "  --builtins            list the builtins: id, word, syntax, and whether\n"
           "                        --solve can undo it\n"
           "  --json                write each result, missing value and error as one JSON\n"
           "                        object per line on standard output (with --csv: one\n"
           "                        object per row); an error of the formula has its\n"
           "                        column (\"position\") and \"token\"; numbers are written\n"
           "                        in the shortest form that reads back as the same\n"
           "                        double, as with --csv\n"
           "  --register            register the server library as Formula.Engine for\n"
           "                        other automation clients; --unregister removes it\n"
           "  -h, --help            show this text\n"
           "  --version             show the version and the server library in use\n"
           "\n"
           "A session reads formulas and these commands, one per line:\n"
           "  :let NAME=VALUE      give a variable a value, now or when a formula needs it\n"
           "  :solve NAME          print the last formula rearranged for NAME\n"
           "  :angle deg|rad|grad  :names 1|2 (forgets the variables)   :call WORD [A] B\n"
           "  :vars (the variables and their values)   :builtins\n"
           "  :clear (forget formula and variables)  :help  :quit\n"
           "Each result is kept in its target variable and in ans for the formulas that\n"
           "follow; x = x + 1 calculates from the value x had. On a terminal, lines are\n"
           "edited with the cursor keys, Up and Down recall earlier lines (kept in\n"
           "$XDG_STATE_HOME/formula/history, else ~/.local/state/formula/history), Tab\n"
           "completes builtin words, variables and commands; Ctrl-C gives up the line, or\n"
           "the formula whose values are being asked for; Ctrl-D on an empty line gives up\n"
           "that formula, or ends the session at the > prompt. Variables survive all of it.\n"
           "\n"
           "CSV (RFC 4180): fields with commas, quotes or line ends are quoted; a UTF-8\n"
           "byte-order mark before the header is skipped, and none is written. A row that\n"
           "fails gets an empty value and its message in the error column, and the run\n"
           "goes on; a summary (rows read, failed, time) goes to standard error, with a\n"
           "progress line there while it is a terminal. A variable no column gives is an\n"
           "error (status 3) before any row is written. Limits: 65536 columns, 1 MiB a\n"
           "field, 16 MiB a row; past one the run ends (status 2), naming row and column.\n"
           "\n"
           "Exit status: 0 success, 1 formula error (with --csv: a row failed),\n"
           "2 usage error (with --csv: an input it cannot read), 3 missing value,\n"
           "4 formula server not available, 5 output not written (a full disk, a closed\n"
           "pipe).\n"
           "\n"
           "The server: formula uses the server library beside the program (" +
           CAutomationClient::ServerFileName() +
           ",\nor ../lib/" + CAutomationClient::ServerFileName() +
           " from it), without the registry;\nFORMULA_SERVER=PATH names another. "
           "Only without either does it ask the registry\nfor Formula.Engine. A run writes "
           "no file but its output and, for a session on a\nterminal, the history.\n";
}

std::string CCommandLine::VersionText()
{
    // FORMULA_VERSION is appended to a std::string, so it has to be a character string.
    return std::string("formula ") + FORMULA_VERSION + "\n";
}

bool CCommandLine::ParseAngle(std::string_view strText, std::int16_t& nMode)
{
    // Blanks around the word are ignored and the text is folded first, so "RAD" or " Degrees "
    // also match.
    const std::string strWord = FoldedText(Trim(strText));
    // The modes are deg 0, rad 1, grad 2; on an unknown word nMode is left as it was.
    if (strWord == "deg" || strWord == "degrees")
        nMode = 0;
    else if (strWord == "rad" || strWord == "radians")
        nMode = 1;
    else if (strWord == "grad" || strWord == "grads")
        nMode = 2;
    else
        return false;
    return true;
}

bool CCommandLine::ParseNameSet(std::string_view strText, std::int32_t& nNameSet)
{
    // Only exactly "1" or "2" after trimming is accepted, so "01" or "1.0" fail; nNameSet is
    // unchanged on failure.
    const std::string_view strWord = Trim(strText);
    if (strWord != "1" && strWord != "2")
        return false;
    nNameSet = strWord == "1" ? 1 : 2;
    return true;
}

bool CCommandLine::ParseDelimiter(std::string_view strText, char& cDelimiter)
{
    // "tab" in any letter case, or the two characters backslash and t as a shell passes them, mean
    // TAB; this test comes before the length test because both are longer than one character.
    if (SameText(strText, "tab") || strText == "\\t") {
        cDelimiter = '\t';
        return true;
    }
    if (strText.size() != 1)
        return false;
    const char c = strText[0];
    const bool bAlphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Rejected: a byte of a non-ASCII character, NUL, the quote that CSV uses for quoting, the
    // line ends that end a row, and letters or digits that would split values; ';' or a space
    // pass, 'x' does not.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0' || c == '"' || c == '\r' || c == '\n' || bAlphanumeric)
        return false;
    cDelimiter = c;
    return true;
}

bool CCommandLine::SplitAssignment(std::string_view strText, std::string& strName, std::string& strValue)
{
    // Only the first '=' splits, so the value may hold more: "y=a=b" gives name "y" and value
    // "a=b".
    const std::size_t nEqual = strText.find('=');
    if (nEqual == std::string_view::npos)
        return false;
    strName = Utf8Replacing(Trim(strText.substr(0, nEqual)));
    // The value keeps its blanks; only the name is trimmed.
    strValue = strText.substr(nEqual + 1);
    // "=5" or " =5" gives an empty name and false, though both outputs have already been
    // overwritten.
    return !strName.empty();
}

std::string CCommandLine::NameProblem(std::string_view strName)
{
    // An empty result means the name is acceptable; otherwise EscapedText shows the control
    // character in a readable form.
    if (!HasControlCharacter(strName))
        return std::string();
    return "the name '" + EscapedText(strName) + "' holds a control character, which no name may hold";
}

bool CCommandLine::Fail(std::string strProblem)
{
    m_strProblem = std::move(strProblem);
    return false;
}

bool CCommandLine::ReadOption(const std::string& strArg, const std::vector<std::string>& args, std::size_t& i)
{
    // The name is the part before any '=': "--angle=rad" gives "--angle" with the inline value
    // "rad"; "--angle=" counts as an inline empty value, not a missing one.
    const std::size_t nEqual = strArg.find('=');
    const std::string strName = strArg.substr(0, nEqual);
    const bool bInline = nEqual != std::string::npos;
    const std::string strInline = bInline ? strArg.substr(nEqual + 1) : std::string();

    // These options take no value; repeating one is harmless because each is OR-ed into its flag.
    const bool bFlag = strName == "--help" || strName == "--version" || strName == "--json" ||
                       strName == "--int" || strName == "--builtins" || strName == "--register" ||
                       strName == "--unregister" || strName == "--tsv";
    if (bFlag) {
        if (bInline)
            return Fail(strName + " takes no value");
        // --tsv also marks the delimiter as given, so Parse can reject it without --csv, like
        // --delimiter.
        if (strName == "--tsv") {
            m_bDelimiterGiven = true;
            m_cDelimiter = '\t';
        }
        m_bHelp |= strName == "--help";
        m_bVersion |= strName == "--version";
        m_bJson |= strName == "--json";
        m_bPreferIntegers |= strName == "--int";
        m_bBuiltins |= strName == "--builtins";
        m_bRegister |= strName == "--register";
        m_bUnregister |= strName == "--unregister";
        return true;
    }
    if (strName != "--angle" && strName != "--names" && strName != "--solve" && strName != "--call" &&
        strName != "--csv" && strName != "--delimiter")
        return Fail("unknown option " + strName);
    std::string strValue = strInline;
    if (!bInline) {
        // Without an inline value the next argument is taken whatever it looks like, even "--x",
        // and i moves past it so Parse's loop skips it.
        if (i + 1 >= args.size())
            return Fail(strName + " needs a value");
        strValue = args[++i];
    }
    // A repeated option overwrites the earlier value: "--angle rad --angle deg" ends in deg.
    if (strName == "--angle") {
        m_bAngleGiven = true;
        if (!ParseAngle(strValue, m_nAngleMode))
            return Fail("--angle takes deg, rad or grad, not '" + strValue + "'");
    } else if (strName == "--names") {
        m_bNameSetGiven = true;
        if (!ParseNameSet(strValue, m_nNameSet))
            return Fail("--names takes 1 or 2, not '" + strValue + "'");
    } else if (strName == "--csv") {
        m_bCsv = true;
        // "-" is accepted here and stands for standard input.
        m_strCsvFile = strValue;
        if (m_strCsvFile.empty())
            return Fail("--csv needs a file name, or - for standard input");
    } else if (strName == "--delimiter") {
        m_bDelimiterGiven = true;
        if (!ParseDelimiter(strValue, m_cDelimiter))
            return Fail("--delimiter takes one character (not a quote, letter or digit; tab for TAB), not '" +
                        strValue + "'");
    } else if (strName == "--solve") {
        m_bSolve = true;
        // Trim gives a view; assigning it copies the text into the member string.
        m_strSolveFor = Trim(strValue);
        if (m_strSolveFor.empty())
            return Fail("--solve needs a variable name");
    } else {
        m_bCall = true;
        m_strCallWord = Trim(strValue);
        if (m_strCallWord.empty())
            return Fail("--call needs a builtin word or id");
    }
    return true;
}

bool CCommandLine::ReadPositional(const std::string& strArg)
{
    // Once --call has been read, every later positional argument is an operand, even one holding
    // '='; arguments before it were already taken as formula or assignments.
    if (m_bCall) {
        m_callOperands.push_back(strArg);
        return true;
    }
    if (m_strFormula.empty()) {
        // The first positional argument is the formula, and one of only blanks is refused.
        if (Trim(strArg).empty())
            return Fail("the formula is empty");
        m_strFormula = strArg;
        return true;
    }
    std::string strName;
    std::string strValue;
    // Every positional argument after the formula must be NAME=VALUE.
    if (!SplitAssignment(strArg, strName, strValue))
        return Fail("expected NAME=VALUE after the formula, not '" + strArg + "'");
    // Repeated names are all kept, in the order given.
    m_assignments.emplace_back(strName, strValue);
    return true;
}

bool CCommandLine::Parse(const std::vector<std::string>& args)
{
    bool bOptionsEnded = false;
    // ReadOption may advance i to consume an option's value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& strArg = args[i];
        // A lone "-" or a negative number such as -4 is an argument, not an option.
        const bool bOption = !bOptionsEnded && strArg.size() > 2 && strArg.compare(0, 2, "--") == 0;
        if (!bOptionsEnded && strArg == "--") {
            bOptionsEnded = true;
        } else if (!bOptionsEnded && strArg == "-h") {
            m_bHelp = true;
        } else if (bOption) {
            if (!ReadOption(strArg, args, i))
                return false;
        } else if (!ReadPositional(strArg)) {
            return false;
        }
    }

    // Help, then version, win over everything else: conflicting options, a missing formula or bad
    // values are not reported with them.
    if (m_bHelp) {
        m_nMode = MODE_HELP;
        return true;
    }
    if (m_bVersion) {
        m_nMode = MODE_VERSION;
        return true;
    }
    // At most one action option: "--csv f --solve x" fails here.
    if (int(m_bBuiltins) + int(m_bCall) + int(m_bSolve) + int(m_bCsv) + int(m_bRegister) + int(m_bUnregister) > 1)
        return Fail("choose one of --builtins, --call, --solve, --csv, --register and --unregister");
    if (m_bRegister || m_bUnregister) {
        if (!m_strFormula.empty())
            return Fail(std::string(m_bRegister ? "--register" : "--unregister") + " takes no formula");
        m_nMode = m_bRegister ? MODE_REGISTER : MODE_UNREGISTER;
    } else if (m_bCsv) {
        if (m_strFormula.empty())
            return Fail("--csv needs a formula");
        m_nMode = MODE_CSV;
    } else if (m_bDelimiterGiven) {
        return Fail("--delimiter and --tsv go with --csv");
    } else if (m_bBuiltins) {
        if (!m_strFormula.empty())
            return Fail("--builtins takes no formula");
        m_nMode = MODE_BUILTINS;
    } else if (m_bCall) {
        // One operand for a unary builtin (--call sqrt 16), two for a binary one (--call + 2 3).
        if (m_callOperands.empty() || m_callOperands.size() > 2)
            return Fail("--call takes a builtin and one or two values");
        m_nMode = MODE_CALL;
    } else if (m_bSolve) {
        if (m_strFormula.empty())
            return Fail("--solve needs a formula");
        m_nMode = MODE_SOLVE;
    } else {
        // With no action option, a formula means calculate it and its absence means a session.
        m_nMode = m_strFormula.empty() ? MODE_SESSION : MODE_EVALUATE;
    }
    // Names and values are checked only after every argument has been read, so --int anywhere on
    // the line decides how whole numbers are read; "a=7 --int" reads 7 as a 32-bit integer.
    for (const auto& [strName, strValue] : m_assignments) {
        if (const std::string strProblem = NameProblem(strName); !strProblem.empty())
            return Fail(strProblem);
        // A value that CInputValue cannot read fails with the variable's name before the message.
        const CInputValue value(strValue, m_bPreferIntegers);
        if (!value.IsValid())
            return Fail(strName + ": " + value.Problem());
    }
    // Operands are checked the same way; their message carries no name.
    for (const std::string& strOperand : m_callOperands) {
        const CInputValue value(strOperand, m_bPreferIntegers);
        if (!value.IsValid())
            return Fail(value.Problem());
    }
    return true;
}

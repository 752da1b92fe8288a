// What the person asked for on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the tool does, chosen by the options.
constexpr int MODE_SESSION = 0;   // no formula: read formulas and commands line by line
constexpr int MODE_EVALUATE = 1;  // calculate the formula
constexpr int MODE_SOLVE = 2;     // rearrange the formula for a variable (--solve)
constexpr int MODE_CALL = 3;      // apply one builtin (--call)
constexpr int MODE_BUILTINS = 4;  // list the builtins (--builtins)
constexpr int MODE_HELP = 5;      // --help
constexpr int MODE_VERSION = 6;   // --version
constexpr int MODE_REGISTER = 7;    // --register: register the server library beside the tool
constexpr int MODE_UNREGISTER = 8;  // --unregister
constexpr int MODE_CSV = 9;         // --csv FILE: calculate the formula for every row of a file

class CCommandLine {
public:
    // Reads the arguments after the program name; false on a usage error,
    // which Problem() then describes.
    bool Parse(const std::vector<std::string>& args);
    const std::string& Problem() const { return m_strProblem; }

    static std::string HelpText();
    static std::string VersionText();
    // deg, rad or grad (or degrees, radians, grads) as an angle mode 0 to 2.
    static bool ParseAngle(std::string_view strText, std::int16_t& nMode);
    // 1 or 2 as a builtin name set.
    static bool ParseNameSet(std::string_view strText, std::int32_t& nNameSet);
    // The one character that separates CSV fields: any ASCII character but a
    // quote, a line end, a letter or a digit; "tab" and "\t" stand for TAB.
    static bool ParseDelimiter(std::string_view strText, char& cDelimiter);
    // strText without the blanks (spaces and tabs) around it.
    static std::string_view Trim(std::string_view strText);
    // "name=value" split at its first '=', blanks around the name removed;
    // false when there is no '=' or no name. The name is read as every name
    // the engine sees is (Utf8Replacing), so that it matches the formula's
    // spelling of it whatever bytes both hold.
    static bool SplitAssignment(std::string_view strText, std::string& strName, std::string& strValue);
    // Why a name given a value cannot be one (it holds a control character),
    // or empty when it can.
    static std::string NameProblem(std::string_view strName);

    int m_nMode = MODE_SESSION;
    std::string m_strFormula;
    std::vector<std::pair<std::string, std::string>> m_assignments;  // name, value text
    std::string m_strSolveFor;
    std::string m_strCallWord;
    std::vector<std::string> m_callOperands;
    bool m_bAngleGiven = false;
    std::int16_t m_nAngleMode = 0;
    bool m_bNameSetGiven = false;
    std::int32_t m_nNameSet = 1;
    bool m_bJson = false;
    bool m_bPreferIntegers = false;
    std::string m_strCsvFile;  // "-" for standard input
    char m_cDelimiter = ',';   // between CSV fields, read and written

private:
    bool Fail(std::string strProblem);
    // Handles the option in strArg (which starts with "--"); may take the next
    // argument as its value, moving i past it.
    bool ReadOption(const std::string& strArg, const std::vector<std::string>& args, std::size_t& i);
    bool ReadPositional(const std::string& strArg);

    bool m_bHelp = false;
    bool m_bVersion = false;
    bool m_bBuiltins = false;
    bool m_bCall = false;
    bool m_bSolve = false;
    bool m_bCsv = false;
    bool m_bDelimiterGiven = false;
    bool m_bRegister = false;
    bool m_bUnregister = false;
    std::string m_strProblem;
};

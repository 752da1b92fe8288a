#include "cli/FormulaRunner.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/Messages.h"
#include "platform/AsciiCase.h"
#include "platform/Utf16.h"
#include "values/FormulaError.h"

namespace {

// Lowest and highest id tried when listing the catalogue; the automation
// interface has no way to enumerate it.
constexpr std::int32_t LIST_FIRST_ID = 0;
constexpr std::int32_t LIST_LAST_ID = 4095;
// The name set in which the engine compiles a formula given to a variable.
constexpr std::int32_t VARIABLE_FORMULA_NAME_SET = 1;
// Values given for variables the formula does not have that are named one
// by one; the rest are counted, so that a long command line warns in a few
// lines.
constexpr std::size_t UNUSED_WARNINGS = 10;
// The variable that holds the last result of a session.
constexpr const char* LAST_RESULT_NAME = "ans";
// The target under which a session compiles a statement that reads its own
// target; a name with inner spaces that nobody types by chance.
constexpr const char* STAND_IN_TARGET = "previous target value";

// The constants a formula may read without giving them a value.
struct CONSTANT_ROW {
    const char* szName;
    double dValue;
};
constexpr CONSTANT_ROW CONSTANTS[] = {
    {"pi", 3.14159265358979323846},
    {"e", 2.71828182845904523536},
};

// The number of UTF-16 units of strText, as the engine counts positions.
std::int32_t Utf16Units(std::string_view strText)
{
    return static_cast<std::int32_t>(Utf8ToUtf16Replacing(strText).size());
}

// The target written in a statement: what stands before its first '='.
std::string TargetOf(const std::string& strStatement)
{
    return std::string(CCommandLine::Trim(std::string_view(strStatement).substr(0, strStatement.find('='))));
}

// A builtin id written as a decimal number that fits the 16 bits of
// CallBuiltin's parameter.
bool ParseBuiltinId(const std::string& strWord, std::int32_t& nId)
{
    if (strWord.empty() || strWord.size() > 6 ||
        strWord.find_first_not_of("0123456789", strWord[0] == '-' ? 1 : 0) != std::string::npos ||
        strWord == "-")
        return false;
    nId = std::stoi(strWord);
    return nId >= -32768 && nId <= 32767;
}

// ": " and the engine's message, to follow a sentence of the tool's; nothing
// when the engine has none.
std::string Detail(const std::string& strMessage)
{
    return strMessage.empty() ? std::string() : ": " + strMessage;
}

}  // namespace

CFormulaRunner::CFormulaRunner(CAutomationClient& engine, const COutput& output) : m_engine(engine), m_output(output)
{
}

void CFormulaRunner::Configure(bool bPrompt, bool bSession, bool bPreferIntegers)
{
    m_bPrompt = bPrompt;
    m_bSession = bSession;
    m_bPreferIntegers = bPreferIntegers;
}

bool CFormulaRunner::ReadLine(std::string& strLine)
{
    if (!std::getline(std::cin, strLine))
        return false;
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    return true;
}

CAutomationClient& CFormulaRunner::Checker(std::int32_t nNameSet)
{
    if (!m_pChecker)
        m_pChecker = std::make_unique<CAutomationClient>();
    m_pChecker->ClearFormula();
    m_pChecker->SetBuiltinNameSet(nNameSet);
    return *m_pChecker;
}

std::string CFormulaRunner::MissingHint(const std::string& strName) const
{
    return m_bSession ? "give it with :let " + strName + "=VALUE" : "give it as " + strName + "=VALUE";
}

int CFormulaRunner::SetAngle(std::int16_t nMode)
{
    if (!m_engine.SetAngleMode(nMode)) {
        m_output.Error("the engine refuses angle mode " + std::to_string(nMode));
        return CLI_EXIT_USAGE;
    }
    return CLI_EXIT_OK;
}

int CFormulaRunner::SetNameSet(std::int32_t nNameSet)
{
    m_engine.ClearFormula();
    m_bHasFormula = false;
    if (!m_engine.SetBuiltinNameSet(nNameSet)) {
        m_output.Error("the engine refuses name set " + std::to_string(nNameSet));
        return CLI_EXIT_USAGE;
    }
    m_nNameSet = nNameSet;
    m_values.Clear();
    m_builtinWords.clear();
    return CLI_EXIT_OK;
}

int CFormulaRunner::Give(const std::string& strName, const std::string& strValue)
{
    if (const std::string strProblem = CCommandLine::NameProblem(strName); !strProblem.empty()) {
        m_output.Error(strProblem);
        return CLI_EXIT_USAGE;
    }
    const CInputValue input(strValue, m_bPreferIntegers);
    if (!input.IsValid()) {
        m_output.Error(strName + ": " + input.Problem());
        return CLI_EXIT_USAGE;
    }
    if (input.IsFormula()) {
        const int nExit = Define(strName, input);
        // The held formula takes it at once too, so that :solve sees it; the
        // engine may have no such variable, and later formulas take it anyway.
        if (nExit == CLI_EXIT_OK && m_bHasFormula) {
            std::vector<bool> visited(m_definitions.size());
            std::vector<std::size_t> order;
            OrderForSplice(m_definitions.size() - 1, visited, order);
            for (auto it = order.rbegin(); it != order.rend(); ++it)
                m_engine.AssignVariable(m_definitions[*it].strName,
                                        CAutoVariant::FromText(m_definitions[*it].strStatement).Get());
        }
        return nExit;
    }
    Forget(strName);
    // Without a formula the engine has no variables to take the value.
    const bool bTaken = m_bHasFormula && m_engine.AssignVariable(strName, input.Value());
    // A session's table answers for the variable whenever a formula needs
    // it; a command line keeps the value until its one formula is compiled.
    if (m_bSession)
        Remember(strName, input.Value());
    else if (!bTaken)
        m_pending.Set(strName, strValue);
    return CLI_EXIT_OK;
}

int CFormulaRunner::Define(const std::string& strName, const CInputValue& input)
{
    std::string strStatement;
    CErrorReport failure;
    if (FormulaStatement(input.Text(), strStatement, failure) != FERR_NONE) {
        m_output.Error(failure, "the value of " + strName + ": ");
        return CLI_EXIT_FORMULA;
    }
    // The new definition goes last (so Give finds it there); a loop through
    // it back to its own name restores the definitions as they were.
    const std::vector<DEFINITION> previous = m_definitions;
    std::erase_if(m_definitions, [&](const DEFINITION& definition) { return SameText(definition.strName, strName); });
    m_definitions.push_back({strName, input.Text(), strStatement});
    const std::size_t nNew = m_definitions.size() - 1;
    std::vector<bool> visited(m_definitions.size());
    std::vector<std::string> path = {strName};
    if (FindLoop(nNew, nNew, visited, path)) {
        m_definitions = previous;
        std::string strChain;
        for (const std::string& strStep : path)
            strChain += (strChain.empty() ? "" : " -> ") + strStep;
        m_output.Error("the value of " + strName + " uses " + strName + " itself" +
                       (path.size() > 2 ? " (" + strChain + ")" : std::string()));
        return CLI_EXIT_FORMULA;
    }
    // The formula stands for the variable from now on, not a number given
    // for it nor its last value.
    m_pending.Erase(strName);
    m_values.Erase(strName);
    return CLI_EXIT_OK;
}

bool CFormulaRunner::FindLoop(std::size_t nFrom, std::size_t nTarget, std::vector<bool>& visited,
                              std::vector<std::string>& path)
{
    for (std::size_t nUsed : UsedDefinitions(m_definitions[nFrom].strStatement, VARIABLE_FORMULA_NAME_SET)) {
        if (nUsed == nTarget) {
            path.push_back(m_definitions[nTarget].strName);
            return true;
        }
        if (visited[nUsed])
            continue;
        visited[nUsed] = true;
        path.push_back(m_definitions[nUsed].strName);
        if (FindLoop(nUsed, nTarget, visited, path))
            return true;
        path.pop_back();
    }
    return false;
}

void CFormulaRunner::OrderForSplice(std::size_t nIndex, std::vector<bool>& visited, std::vector<std::size_t>& order)
{
    if (visited[nIndex])
        return;
    visited[nIndex] = true;
    for (std::size_t nUsed : UsedDefinitions(m_definitions[nIndex].strStatement, VARIABLE_FORMULA_NAME_SET))
        OrderForSplice(nUsed, visited, order);
    order.push_back(nIndex);
}

int CFormulaRunner::Splice(const std::vector<std::string>& names)
{
    // Depth first, each definition after those it uses; spliced in the
    // reverse of that order, a definition's users come first and every
    // variable they bring back is replaced in its turn.
    std::vector<bool> visited(m_definitions.size());
    std::vector<std::size_t> order;
    for (const std::string& strName : names) {
        for (std::size_t i = 0; i < m_definitions.size(); ++i)
            if (SameText(m_definitions[i].strName, strName))
                OrderForSplice(i, visited, order);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        DEFINITION& definition = m_definitions[*it];
        if (!m_engine.AssignVariable(definition.strName, CAutoVariant::FromText(definition.strStatement).Get())) {
            m_output.Error("the engine does not take the formula " + definition.strText + " for " +
                           definition.strName + Detail(m_engine.GetErrorText()));
            return CLI_EXIT_FORMULA;
        }
        definition.bUsed = true;
    }
    return CLI_EXIT_OK;
}

std::vector<std::size_t> CFormulaRunner::UsedDefinitions(const std::string& strStatement, std::int32_t nNameSet)
{
    std::vector<std::size_t> used;
    if (m_definitions.empty())
        return used;
    // Compiled under a target that no definition names, the statement gives
    // the trial engine a variable for a definition's name only where its
    // expression uses it.
    auto isDefined = [this](const std::string& strName) {
        return std::any_of(m_definitions.begin(), m_definitions.end(),
                           [&](const DEFINITION& definition) { return SameText(definition.strName, strName); });
    };
    std::string strTarget = "t";
    for (int n = 1; isDefined(strTarget); ++n) {
        strTarget = std::to_string(n);
        strTarget.insert(strTarget.begin(), 't');
    }
    const std::size_t nEquals = strStatement.find('=');
    CAutomationClient& trial = Checker(nNameSet);
    std::string strExcluded;
    if (nEquals == std::string::npos || trial.Compile(strTarget + " " + strStatement.substr(nEquals)) != FERR_NONE) {
        // A target the rewrite cannot replace: the statement as it is, its
        // own target aside.
        if (trial.Compile(strStatement) != FERR_NONE) {
            trial.ClearFormula();
            return used;
        }
        strExcluded = TargetOf(strStatement);
    }
    const CAutoVariant zero = CAutoVariant::FromDouble(0);
    for (std::size_t i = 0; i < m_definitions.size(); ++i) {
        const std::string& strName = m_definitions[i].strName;
        if (!SameText(strName, strExcluded) && trial.AssignVariable(strName, zero.Get()))
            used.push_back(i);
    }
    trial.ClearFormula();
    return used;
}

void CFormulaRunner::Forget(const std::string& strName)
{
    std::erase_if(m_definitions, [&](const DEFINITION& definition) { return SameText(definition.strName, strName); });
    m_pending.Erase(strName);
}

void CFormulaRunner::Remember(const std::string& strName, const VARIANT& value)
{
    CAutoVariant copy;
    // Windows declares the source without const; it is only read.
    VariantCopy(copy.Receive(), const_cast<VARIANT*>(&value));
    m_values.Set(strName, std::move(copy));
}

const CAutoVariant* CFormulaRunner::Recall(const std::string& strName) const
{
    return m_values.Find(strName);
}

bool CFormulaRunner::ConstantValue(const std::string& strName, double& dValue)
{
    for (const CONSTANT_ROW& row : CONSTANTS) {
        if (SameText(strName, row.szName)) {
            dValue = row.dValue;
            return true;
        }
    }
    return false;
}

const std::vector<std::string>& CFormulaRunner::BuiltinWords()
{
    if (m_builtinWords.empty()) {
        for (std::int32_t nId = LIST_FIRST_ID; nId <= LIST_LAST_ID; ++nId) {
            std::string strWord = m_engine.GetBuiltinNameById(nId);
            const unsigned char cFirst = strWord.empty() ? 0 : static_cast<unsigned char>(strWord[0]);
            if ((cFirst >= 'a' && cFirst <= 'z') || (cFirst >= 'A' && cFirst <= 'Z'))
                m_builtinWords.push_back(std::move(strWord));
        }
    }
    return m_builtinWords;
}

std::vector<std::string> CFormulaRunner::VariableNames() const
{
    std::vector<std::string> names;
    for (const auto& value : m_values)
        names.push_back(value.first);
    for (const DEFINITION& definition : m_definitions)
        names.push_back(definition.strName);
    for (const CONSTANT_ROW& row : CONSTANTS)
        names.emplace_back(row.szName);
    return names;
}

int CFormulaRunner::ListVariables()
{
    for (const auto& [strName, value] : m_values)
        m_output.Variable(strName, value.Get(), std::string());
    for (const DEFINITION& definition : m_definitions)
        m_output.Formula(definition.strName, definition.strText);
    for (const CONSTANT_ROW& row : CONSTANTS) {
        const bool bReplaced =
            Recall(row.szName) != nullptr ||
            std::any_of(m_definitions.begin(), m_definitions.end(),
                        [&](const DEFINITION& definition) { return SameText(definition.strName, row.szName); });
        if (!bReplaced)
            m_output.Variable(row.szName, CAutoVariant::FromDouble(row.dValue).Get(), "constant until given a value");
    }
    return CLI_EXIT_OK;
}

bool CFormulaRunner::RenameOwnTarget(const std::string& strText, std::string& strRenamed)
{
    const std::size_t nEquals = strText.find('=');
    const std::string strTarget = TargetOf(strText);
    if (!m_bSession || nEquals == std::string::npos || strTarget.empty())
        return false;
    strRenamed = STAND_IN_TARGET + strText.substr(nEquals);
    CAutomationClient& trial = Checker(m_nNameSet);
    const bool bReads = trial.Compile(strRenamed) == FERR_NONE &&
                        trial.AssignVariable(strTarget, CAutoVariant::FromDouble(0).Get());
    trial.ClearFormula();
    return bReads;
}

void CFormulaRunner::Clear()
{
    m_engine.ClearFormula();
    m_bHasFormula = false;
    m_pending.Clear();
    m_definitions.clear();
    m_values.Clear();
}

CErrorReport CFormulaRunner::Failure(CAutomationClient& engine, std::int32_t nStatus, int nContext,
                                     const std::string& strGiven, std::size_t nTypedFrom)
{
    std::string strMessage = engine.GetErrorText();
    return CErrorReport(nStatus, nContext, std::move(strMessage), engine.GetErrorPosition(), strGiven, nTypedFrom);
}

std::int32_t CFormulaRunner::CompileEither(CAutomationClient& engine, const std::string& strText, bool& bBare,
                                           CErrorReport& failure)
{
    bBare = false;
    const std::int32_t nStatus = engine.Compile(strText);
    if (nStatus == FERR_NONE)
        return FERR_NONE;
    failure = Failure(engine, nStatus, MSGCTX_COMPILE, strText);
    if (nStatus != FERR_SYNTAX)
        return nStatus;
    const std::string strBare = "=" + strText;
    const std::int32_t nBareStatus = engine.Compile(strBare);
    if (nBareStatus == FERR_NONE) {
        bBare = true;
        return FERR_NONE;
    }
    // A text without '=' cannot be a statement. Otherwise the reading that
    // got further is the one the person meant: "y = (a" fails as a statement
    // at its end and as an expression at its second '='.
    CErrorReport bare = Failure(engine, nBareStatus, MSGCTX_COMPILE, strBare, 1);
    if (strText.find('=') == std::string::npos || bare.Column() > failure.Column())
        failure = std::move(bare);
    return failure.Status();
}

std::int32_t CFormulaRunner::CompileStatement(const std::string& strText, bool& bBare, CErrorReport& failure)
{
    CAutomationClient& trial = m_bSession ? Checker(m_nNameSet) : m_engine;
    std::int32_t nStatus = CompileEither(trial, strText, bBare, failure);
    if (&trial != &m_engine) {
        trial.ClearFormula();
        if (nStatus == FERR_NONE) {
            const std::string strStatement = bBare ? "=" + strText : strText;
            nStatus = m_engine.Compile(strStatement);
            if (nStatus != FERR_NONE)
                failure = Failure(m_engine, nStatus, MSGCTX_COMPILE, strStatement, bBare ? 1 : 0);
        }
    }
    if (nStatus == FERR_NONE) {
        m_bHasFormula = true;
        m_strHeld = bBare ? "=" + strText : strText;
    } else if (&trial == &m_engine) {
        m_bHasFormula = false;
    }
    return nStatus;
}

std::int32_t CFormulaRunner::FormulaStatement(const std::string& strText, std::string& strStatement,
                                              CErrorReport& failure)
{
    CAutomationClient& trial = Checker(VARIABLE_FORMULA_NAME_SET);
    bool bBare = false;
    const std::int32_t nStatus = CompileEither(trial, strText, bBare, failure);
    strStatement = bBare ? "=" + strText : strText;
    trial.ClearFormula();
    return nStatus;
}

int CFormulaRunner::Supply(const std::string& strName, const CInputValue& input)
{
    if (input.IsFormula()) {
        const int nExit = Define(strName, input);
        return nExit == CLI_EXIT_OK ? Splice({strName}) : nExit;
    }
    if (m_engine.AssignVariable(strName, input.Value())) {
        if (m_bSession)
            Remember(strName, input.Value());
        return CLI_EXIT_OK;
    }
    m_output.Error("the engine does not take " + input.Text() + " for " + strName + Detail(m_engine.GetErrorText()));
    return CLI_EXIT_FORMULA;
}

int CFormulaRunner::Ask(const std::string& strName)
{
    for (;;) {
        std::string strLine;
        if (m_pReader != nullptr) {
            // Ctrl-C or Ctrl-D gives up the formula, not the session.
            const CLineReader::READ_RESULT result = m_pReader->Read(strName + "? ", strLine, false);
            if (result != CLineReader::READ_LINE) {
                m_output.Note("the formula is given up; the variables keep their values");
                return CLI_EXIT_MISSING;
            }
        } else if (m_output.Prompt(strName + "? "), !ReadLine(strLine)) {
            m_output.Prompt("\n");
            m_output.Missing(strName, MissingHint(strName));
            return CLI_EXIT_MISSING;
        }
        const CInputValue input(strLine, m_bPreferIntegers);
        if (input.Text().empty())
            continue;
        if (!input.IsValid()) {
            m_output.Error(input.Problem());
            continue;
        }
        if (Supply(strName, input) == CLI_EXIT_OK)
            return CLI_EXIT_OK;
    }
}

int CFormulaRunner::ResolveInputs()
{
    std::vector<std::string> used;
    for (std::size_t i : UsedDefinitions(m_strHeld, m_nNameSet))
        used.push_back(m_definitions[i].strName);
    const int nSpliced = Splice(used);
    if (nSpliced != CLI_EXIT_OK)
        return nSpliced;
    for (;;) {
        const CAutoVariant missing = m_engine.GetMissingVariable();
        if (missing.Type() == VT_BOOL) {
            if (missing.Get().boolVal != 0)
                return CLI_EXIT_OK;
            m_output.Error(CErrorReport(FERR_SELF_REFERENCE, MSGCTX_CALCULATE));
            return CLI_EXIT_FORMULA;
        }
        if (missing.Type() != VT_BSTR)
            return CLI_EXIT_OK;
        const std::string strName = missing.Text();
        const std::string* pPending = m_pending.Find(strName);
        double dConstant = 0;
        const CAutoVariant* pKnown = Recall(strName);
        if (pPending != nullptr) {
            const CInputValue input(*pPending, m_bPreferIntegers);
            m_pending.Erase(strName);
            const int nExit = Supply(strName, input);
            if (nExit != CLI_EXIT_OK)
                return nExit;
        } else if (pKnown != nullptr || ConstantValue(strName, dConstant)) {
            // The session's value, or the constant nobody replaced.
            const CAutoVariant value = pKnown != nullptr ? *pKnown : CAutoVariant::FromDouble(dConstant);
            if (!m_engine.AssignVariable(strName, value.Get())) {
                m_output.Error("the engine does not take the value of " + strName + Detail(m_engine.GetErrorText()));
                return CLI_EXIT_FORMULA;
            }
        } else if (m_bPrompt) {
            const int nExit = Ask(strName);
            if (nExit != CLI_EXIT_OK)
                return nExit;
        } else {
            m_output.Missing(strName, MissingHint(strName));
            return CLI_EXIT_MISSING;
        }
    }
}

void CFormulaRunner::ApplyLeftovers()
{
    std::size_t nUnused = 0;
    auto warn = [&](const std::string& strName) {
        if (++nUnused <= UNUSED_WARNINGS)
            m_output.Warning("the formula has no variable " + strName + "; its value is not used");
    };
    for (const auto& [strName, strValue] : m_pending) {
        const CInputValue input(strValue, m_bPreferIntegers);
        if (!m_engine.AssignVariable(strName, input.Value()))
            warn(strName);
    }
    m_pending.Clear();
    for (const DEFINITION& definition : m_definitions) {
        if (!definition.bUsed)
            warn(definition.strName);
    }
    if (nUnused > UNUSED_WARNINGS)
        m_output.Warning("and " + std::to_string(nUnused - UNUSED_WARNINGS) +
                         " more values for variables the formula does not have are not used");
}

int CFormulaRunner::Evaluate(const std::string& strFormula)
{
    bool bBare = false;
    CErrorReport failure;
    std::int32_t nStatus = CompileStatement(strFormula, bBare, failure);
    if (nStatus != FERR_NONE) {
        m_output.Error(failure);
        return CLI_EXIT_FORMULA;
    }
    // x = x + 1 in a session: the engine calculates a stand-in target from
    // the value x has, and x takes the result.
    std::string strRenamed;
    const bool bRenamed = !bBare && RenameOwnTarget(strFormula, strRenamed);
    if (bRenamed) {
        nStatus = m_engine.Compile(strRenamed);
        if (nStatus != FERR_NONE) {
            m_output.Error(Failure(m_engine, nStatus, MSGCTX_COMPILE, strRenamed));
            return CLI_EXIT_FORMULA;
        }
        m_strHeld = strRenamed;
    }
    const int nExit = ResolveInputs();
    if (nExit != CLI_EXIT_OK)
        return nExit;
    if (!m_bSession)
        ApplyLeftovers();
    CAutoVariant value;
    nStatus = m_engine.Calculate(value);
    if (nStatus != FERR_NONE) {
        // The place of a calculation error is in the text the engine compiled,
        // which differs from the typed one before the '=' when renamed.
        if (bRenamed) {
            std::int32_t nPosition = m_engine.GetErrorPosition();
            const std::size_t nEquals = strFormula.find('=');
            const std::int32_t nStandIn = Utf16Units(STAND_IN_TARGET);
            nPosition = nPosition > nStandIn ? nPosition - nStandIn + Utf16Units(strFormula.substr(0, nEquals)) : 0;
            m_output.Error(CErrorReport(nStatus, MSGCTX_CALCULATE, m_engine.GetErrorText(), nPosition, strFormula));
        } else {
            m_output.Error(Failure(m_engine, nStatus, MSGCTX_CALCULATE, m_strHeld, bBare ? 1 : 0));
        }
        return CLI_EXIT_FORMULA;
    }
    const std::string strTarget = bBare ? std::string() : TargetOf(strFormula);
    m_output.Result(strTarget, value.Get());
    // :solve works on the formula as typed, not on its stand-in.
    if (bRenamed && m_engine.Compile(strFormula) == FERR_NONE)
        m_strHeld = strFormula;
    // The engine never stores a result; a session does, so that the next
    // formula can build on it, by its target's name and as ans.
    if (m_bSession && value.IsNumber()) {
        for (const std::string& strName : {strTarget, std::string(LAST_RESULT_NAME)}) {
            if (strName.empty())
                continue;
            Forget(strName);
            Remember(strName, value.Get());
            m_engine.AssignVariable(strName, value.Get());
        }
    }
    return CLI_EXIT_OK;
}

int CFormulaRunner::SolveHeld(const std::string& strName)
{
    if (!m_bHasFormula) {
        m_output.Error(CErrorReport(FERR_NO_FORMULA, MSGCTX_SOLVE));
        return CLI_EXIT_FORMULA;
    }
    std::int32_t nStatus = FERR_NONE;
    const std::string strSolved = m_engine.SolveFor(strName, nStatus);
    if (nStatus != FERR_NONE) {
        m_output.Error(Failure(m_engine, nStatus, MSGCTX_SOLVE, strName));
        return CLI_EXIT_FORMULA;
    }
    if (strSolved.empty()) {
        m_output.Error("the formula has no variable " + strName);
        return CLI_EXIT_FORMULA;
    }
    m_output.Solved(strName, strSolved);
    m_strSolved = strSolved;
    return CLI_EXIT_OK;
}

int CFormulaRunner::Solve(const std::string& strFormula, const std::string& strName)
{
    bool bBare = false;
    CErrorReport failure;
    if (CompileStatement(strFormula, bBare, failure) != FERR_NONE) {
        m_output.Error(failure);
        return CLI_EXIT_FORMULA;
    }
    const int nExit = SolveHeld(strName);
    if (nExit != CLI_EXIT_OK || (m_pending.Empty() && m_definitions.empty()))
        return nExit;
    return Evaluate(m_strSolved);
}

int CFormulaRunner::Call(const std::string& strWord, const std::vector<std::string>& operands)
{
    std::int32_t nId = 0;
    if (!ParseBuiltinId(strWord, nId)) {
        nId = m_engine.GetBuiltinId(strWord);
        if (nId == 0) {
            m_output.Error("no builtin is called " + strWord + " (see formula --builtins)");
            return CLI_EXIT_FORMULA;
        }
    }
    // A one-operand builtin reads the second operand, so a single value goes there.
    std::vector<CInputValue> values;
    for (const std::string& strOperand : operands)
        values.emplace_back(strOperand, m_bPreferIntegers);
    const CAutoVariant empty;
    const VARIANT& first = values.size() == 2 ? values[0].Value() : empty.Get();
    const VARIANT& second = values.back().Value();
    CAutoVariant result;
    const std::int32_t nStatus = m_engine.CallBuiltin(first, second, static_cast<std::int16_t>(nId), result);
    if (nStatus != FERR_NONE) {
        m_output.Error(Failure(m_engine, nStatus, MSGCTX_CALL, std::string()));
        return CLI_EXIT_FORMULA;
    }
    m_output.CallResult(strWord, nId, result.Get());
    return CLI_EXIT_OK;
}

int CFormulaRunner::ListBuiltins()
{
    std::vector<BUILTIN_LINE> lines;
    for (std::int32_t nId = LIST_FIRST_ID; nId <= LIST_LAST_ID; ++nId) {
        std::string strWord = m_engine.GetBuiltinNameById(nId);
        if (strWord.empty())
            continue;
        lines.push_back({nId, std::move(strWord), m_engine.GetSyntaxClass(nId), m_engine.GetBuiltinInvertible(nId)});
    }
    m_output.Builtins(lines);
    return CLI_EXIT_OK;
}

// The things the tool does with an engine, each returning an exit status:
// calculate a formula (asking for missing inputs), solve it, apply one
// builtin, list the builtins, change the settings. Used for the command
// line and, line by line, for a session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/AutomationClient.h"
#include "cli/ErrorReport.h"
#include "cli/InputValue.h"
#include "cli/LineReader.h"
#include "cli/NameTable.h"
#include "cli/Output.h"

class CFormulaRunner {
public:
    CFormulaRunner(CAutomationClient& engine, const COutput& output);

    // bPrompt: standard input is a person at a terminal, who can be asked
    // for missing values. bSession: the runner serves a session, which keeps
    // results in their targets, protects the variables from formulas that do
    // not compile, and keeps values given for unknown variables for later.
    void Configure(bool bPrompt, bool bSession, bool bPreferIntegers);
    // The reader of a session, which asks for missing values; without one
    // they are read from standard input as they come.
    void SetReader(CLineReader* pReader) { m_pReader = pReader; }

    int SetAngle(std::int16_t nMode);
    // Forgets the formula and the variables: the engine changes its name set
    // only while it holds no formula.
    int SetNameSet(std::int32_t nNameSet);
    // Gives a variable a value: at once when the engine has the variable,
    // otherwise when a formula first needs it.
    int Give(const std::string& strName, const std::string& strValue);
    // Forgets the formula, the variables and the values given for later.
    void Clear();

    int Evaluate(const std::string& strFormula);
    // Prints strFormula rearranged for strName; when values were given for
    // later, calculates the rearranged formula with them.
    int Solve(const std::string& strFormula, const std::string& strName);
    // Prints the held formula rearranged for strName, and keeps it.
    int SolveHeld(const std::string& strName);
    int Call(const std::string& strWord, const std::vector<std::string>& operands);
    int ListBuiltins();
    // Lists the session's variables with their values, the formulas given to
    // variables, and the constants no value has replaced yet.
    int ListVariables();
    // The names a person may complete at a prompt: the variables and the
    // constants.
    std::vector<std::string> VariableNames() const;
    // The builtin words of the name set that are names, for completion.
    const std::vector<std::string>& BuiltinWords();

    // Compiles strText on engine as a statement or, when that is a syntax
    // error, as an expression without a target ("=" before it: bBare). When
    // both fail, failure is the error of the expression when the text has no
    // '=', else of the reading that got further into the text (the
    // statement's on a tie), and its status is returned.
    static std::int32_t CompileEither(CAutomationClient& engine, const std::string& strText, bool& bBare,
                                      CErrorReport& failure);
    // The value the tool gives a variable named pi or e that nobody gave a
    // value of its own; false for any other name.
    static bool ConstantValue(const std::string& strName, double& dValue);

    // One line of standard input without its line end; false at the end.
    static bool ReadLine(std::string& strLine);

private:
    // A formula given to a variable. It stands for the variable in every
    // formula that follows (a session runs many), so it is kept and spliced
    // in again after each compile; a number given later replaces it.
    struct DEFINITION {
        std::string strName;
        std::string strText;       // as given
        std::string strStatement;  // as the engine compiles it
        bool bUsed = false;
    };

    // What engine says of its last call, which failed with nStatus in an
    // operation of kind nContext and was given strGiven, typed from byte
    // nTypedFrom on.
    static CErrorReport Failure(CAutomationClient& engine, std::int32_t nStatus, int nContext,
                                const std::string& strGiven, std::size_t nTypedFrom = 0);
    // Compiles strText, or "=" followed by it when it is an expression without
    // a target (bBare). A session tries the text on a scratch engine first,
    // because a failed compile would cost the engine all its variables.
    std::int32_t CompileStatement(const std::string& strText, bool& bBare, CErrorReport& failure);
    // Splices the formulas the held formula uses, then asks, looks up or
    // reports each variable it still needs.
    int ResolveInputs();
    int Ask(const std::string& strName);
    // Hands input to the engine for strName; reports its own errors.
    int Supply(const std::string& strName, const CInputValue& input);
    // Keeps input, a formula, as strName's definition, refusing one that
    // does not compile or that would make strName depend on itself.
    int Define(const std::string& strName, const CInputValue& input);
    // Splices into the held formula the definitions of names and of every
    // name they use in turn, each before the definitions it uses, so that no
    // variable a definition replaced comes back unreplaced.
    int Splice(const std::vector<std::string>& names);
    // The definitions among which strStatement, compiled in nNameSet, names
    // (its target aside), as indexes into m_definitions.
    std::vector<std::size_t> UsedDefinitions(const std::string& strStatement, std::int32_t nNameSet);
    // True when the definitions lead from nFrom back to nTarget; path
    // receives the names on the way, nTarget's last.
    bool FindLoop(std::size_t nFrom, std::size_t nTarget, std::vector<bool>& visited, std::vector<std::string>& path);
    // Lists in order, after nIndex's users, the definition nIndex and those it uses.
    void OrderForSplice(std::size_t nIndex, std::vector<bool>& visited, std::vector<std::size_t>& order);
    // Removes strName's definition and the number waiting for it.
    void Forget(const std::string& strName);
    // Keeps value as strName's value in the session's table.
    void Remember(const std::string& strName, const VARIANT& value);
    // The session's value of strName; null when it has none.
    const CAutoVariant* Recall(const std::string& strName) const;
    // In a session, the statement to compile for strText when its expression
    // reads its own target: the same under a target no formula uses, so that
    // the target's previous value goes in and the result replaces it. False
    // when the expression does not read the target.
    bool RenameOwnTarget(const std::string& strText, std::string& strRenamed);
    // The statement that a formula value stands for: the text, or "=" and
    // the text for an expression without a target. Returns the trial
    // compile's status, compiled as the engine compiles variables' formulas;
    // failure tells what went wrong.
    std::int32_t FormulaStatement(const std::string& strText, std::string& strStatement, CErrorReport& failure);
    // Offers the values nobody asked for to the engine and warns about those
    // it has no variable for.
    void ApplyLeftovers();
    // An engine for trial compiles, with no formula, under nNameSet.
    CAutomationClient& Checker(std::int32_t nNameSet);
    std::string MissingHint(const std::string& strName) const;

    CAutomationClient& m_engine;
    const COutput& m_output;
    std::unique_ptr<CAutomationClient> m_pChecker;
    // The numbers a command line gives for variables its formula has not had
    // yet, as typed; a session keeps them in m_values instead.
    CNameTable<std::string> m_pending;
    std::vector<DEFINITION> m_definitions;
    // The session's variables, in the order they first got a value: every
    // result, number given, and the last result as "ans". The engine keeps
    // values too, but only for variables its formulas have had; these answer
    // its questions about the others.
    CNameTable<CAutoVariant> m_values;
    std::vector<std::string> m_builtinWords;  // filled on first use
    CLineReader* m_pReader = nullptr;
    std::string m_strHeld;    // the statement the engine holds
    std::string m_strSolved;  // the last rearranged formula
    std::int32_t m_nNameSet = 1;
    bool m_bHasFormula = false;
    bool m_bPrompt = false;
    bool m_bSession = false;
    bool m_bPreferIntegers = false;
};

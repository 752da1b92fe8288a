// What every fuzz target holds true of the engine, whatever the input: the
// statuses it answers are documented ones, and a failure is reported as a
// crash with the reason, which libFuzzer records with the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/FormulaEngine.h"

// Ranges beyond this many cells in one input are skipped: within the
// engine's limits they are correct but cost a unit seconds and gigabytes
// under the sanitizers, which would drown the run; the limits tests cover them.
inline constexpr std::uint64_t FUZZ_MAX_RANGE_CELLS = 65536;
// Rounds of the GetMissingVariable / AssignVariable loop one fill may take.
inline constexpr int FUZZ_MAX_FILL = 256;

[[noreturn]] inline void FuzzFail(const std::string& strWhat)
{
    std::fprintf(stderr, "fuzz oracle: %s\n", strWhat.c_str());
    std::abort();
}

// The statuses docs/language.md lists.
inline void RequireKnownStatus(std::int32_t nStatus, const char* pszCall)
{
    switch (nStatus) {
    case 0: case 1: case 2: case 3: case 6: case 7: case 8: case 10: case 11: case 12: case 13:
        return;
    default:
        FuzzFail(std::string(pszCall) + " answered the unknown status " + std::to_string(nStatus));
    }
}

// An upper bound of the cells of the ranges that strText can name: for each
// ':' the row number before it and the one after the letters that follow.
inline std::uint64_t RangeCells(std::string_view strText)
{
    auto readNumber = [&](std::size_t nFrom, std::size_t nTo) {
        std::uint64_t nValue = 0;
        for (std::size_t i = nFrom; i < nTo; ++i)
            nValue = nValue > 1000000000000ull ? nValue : nValue * 10 + static_cast<unsigned>(strText[i] - '0');
        return nValue;
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::uint64_t nTotal = 0;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] != ':')
            continue;
        std::size_t nEnd = i;
        while (nEnd > 0 && isBlank(strText[nEnd - 1]))
            --nEnd;
        std::size_t nStart = nEnd;
        while (nStart > 0 && isDigit(strText[nStart - 1]))
            --nStart;
        std::size_t k = i + 1;
        while (k < strText.size() && !isDigit(strText[k]) && strText[k] != ':' && k - i < 64)
            ++k;
        std::size_t nLastEnd = k;
        while (nLastEnd < strText.size() && isDigit(strText[nLastEnd]))
            ++nLastEnd;
        const std::uint64_t nFirst = readNumber(nStart, nEnd);
        const std::uint64_t nLast = readNumber(k, nLastEnd);
        if (nLast >= nFirst)
            nTotal += nLast - nFirst + 1;
        if (nTotal > FUZZ_MAX_RANGE_CELLS)
            break;
    }
    return nTotal;
}

// Gives every variable the engine asks for (at most FUZZ_MAX_FILL) value.
inline void FillMissing(CFormulaEngine& engine, const VARIANT& value)
{
    for (int i = 0; i < FUZZ_MAX_FILL; ++i) {
        CValue missing = engine.GetMissingVariable();
        if (missing.GetType() == VT_BOOL)
            return;
        if (missing.GetType() != VT_BSTR)
            FuzzFail("GetMissingVariable answered neither VT_BOOL nor VT_BSTR");
        if (!engine.AssignVariable(BstrToText(missing.GetString()), value))
            return;
        // A formula is no value: the names it brings are asked for next, and
        // giving it again to a name it brings back would only grow the tree
        // towards the limits, which costs seconds under the sanitizers.
        if (value.vt == VT_BSTR)
            return;
    }
}

// The text SolveFor gave compiles back in the same name set, to a formula
// that reads no variable the solved one lacks.
inline void RequireSolvedCompiles(CFormulaEngine& engine, const CString& strSolved)
{
    CFormulaEngine scratch;
    scratch.SetBuiltinNameSet(engine.GetNameSet());
    const std::int32_t nStatus = scratch.Compile(strSolved);
    if (nStatus != 0)
        FuzzFail("the solved text \"" + strSolved + "\" does not compile back: status " + std::to_string(nStatus));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = 1.5;
    for (int i = 0; i < FUZZ_MAX_FILL; ++i) {
        CValue missing = scratch.GetMissingVariable();
        if (missing.GetType() != VT_BSTR)
            return;
        const CString strName = BstrToText(missing.GetString());
        if (engine.GetVariables().Find(strName) == nullptr)
            FuzzFail("the solved text \"" + strSolved + "\" reads the new variable " + strName);
        if (!scratch.AssignVariable(strName, value))
            return;
    }
}

// Solves for strName and checks the status and that the text compiles back.
inline void SolveAndCompileBack(CFormulaEngine& engine, const CString& strName)
{
    std::int32_t nStatus = -1;
    const CString strSolved = engine.SolveFor(strName, &nStatus);
    RequireKnownStatus(nStatus, "SolveFor");
    if (nStatus == 0 && !strSolved.empty())
        RequireSolvedCompiles(engine, strSolved);
}

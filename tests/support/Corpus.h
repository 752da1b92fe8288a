// Reads the end-to-end formula corpus (tests/formulas/*.txt): each line a
// formula, the inputs to give its variables, and the expected result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct CCorpusInput {
    std::string m_strName;
    VARTYPE m_vt = VT_R8;       // VT_I2, VT_I4, VT_R8, VT_BSTR for a formula text, or another type holding 0
    double m_dValue = 0.0;
    std::string m_strFormula;
};

// The calls a case makes, in the order a client makes them: the settings,
// the compile, then each input (CorpusRunner.h runs them).
struct CCorpusSteps {
    std::string m_strWhere;     // file:line, for failure messages
    std::string m_strFormula;
    std::vector<CCorpusInput> m_inputs;
    std::int32_t m_nNameSet = 1;
    std::int16_t m_nAngleMode = 0;
};

struct CCorpusCase : CCorpusSteps {
    std::int32_t m_nStatus = 0;             // expected status of compile or calculate
    VARTYPE m_vtExpected = VT_EMPTY;        // VT_ARRAY | VT_VARIANT for an array
    std::vector<double> m_expectedValues;   // one, or the array's elements
};

// One case of the table of errors (tests/errors/errors.txt, whose head
// describes the columns).
struct CErrorCase : CCorpusSteps {
    std::int32_t m_nStatus = 0;
    std::int32_t m_nPosition = 0;  // in UTF-16 code units
    std::string m_strToken;
    std::string m_strMessage;      // a part of the message
};

// Every case of the table of errors in strFile, in line order.
std::vector<CErrorCase> ReadErrorTable(const std::string& strFile);

// Every case of every corpus file in strDirectory, in file and line order.
std::vector<CCorpusCase> ReadCorpus(const std::string& strDirectory);

// Fills v with the input's value (a new BSTR for a formula text).
void MakeInputVariant(const CCorpusInput& input, VARIANT& v);

// Empty when result matches the case's expectation, else what differs.
std::string CompareResult(const CCorpusCase& testCase, const VARIANT& result);

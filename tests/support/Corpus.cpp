/*
 * Parses the corpus files and the error table into case records, turns a case's inputs into
 * VARIANTs, and compares a calculated VARIANT with a case's expectation. Both readers trim each
 * line, skip blank and '#' lines, and treat '@' lines as settings for the lines that follow. They
 * split the remaining lines on '|' into fields, which Split and ParseInput then break on ';' and
 * '='. A runner builds each input with MakeInputVariant, runs the case, and hands the result to
 * CompareResult, whose empty answer means a match.
 */
#include "tests/support/Corpus.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/NumberText.h"
#include "values/Text.h"

namespace {

// Strips spaces, tabs and carriage returns, so files with CRLF endings read the same: "  x = 1 \r"
// gives "x = 1", and an all-blank string gives an empty one.
std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Trims each piece. getline drops a final empty piece, so "a|b|" gives two parts and an empty
// string none, while "|a" gives an empty first part.
std::vector<std::string> Split(const std::string& s, char cSeparator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, cSeparator))
        parts.push_back(Trim(part));
    return parts;
}

CCorpusInput ParseInput(const std::string& strInput)
{
    // Splits at the first '=', so only the name must be free of '='; a formula value such as 'y =
    // 2' keeps its own.
    const auto nEquals = strInput.find('=');
    if (nEquals == std::string::npos)
        throw std::runtime_error("input without '=': " + strInput);
    CCorpusInput input;
    input.m_strName = Trim(strInput.substr(0, nEquals));
    const std::string strValue = Trim(strInput.substr(nEquals + 1));
    // Value forms: 'text' is a formula BSTR, "<vt N" a bare type holding 0, and "i2:" and "i4:"
    // integers. Anything else is an R8 read by stod, which throws on text that is not a number.
    if (strValue.size() >= 2 && strValue.front() == '\'' && strValue.back() == '\'') {
        input.m_vt = VT_BSTR;
        input.m_strFormula = strValue.substr(1, strValue.size() - 2);
    } else if (strValue.rfind("<vt ", 0) == 0) {
        // stoi reads only the leading digits, so a '>' after N is ignored.
        input.m_vt = static_cast<VARTYPE>(std::stoi(strValue.substr(4)));
    } else if (strValue.rfind("i2:", 0) == 0) {
        input.m_vt = VT_I2;
        input.m_dValue = std::stod(strValue.substr(3));
    } else if (strValue.rfind("i4:", 0) == 0) {
        input.m_vt = VT_I4;
        input.m_dValue = std::stod(strValue.substr(3));
    } else {
        input.m_dValue = std::stod(strValue);
    }
    return input;
}

void ParseExpected(const std::string& strExpected, CCorpusCase& testCase)
{
    std::istringstream in(strExpected);
    std::string strKind;
    in >> strKind;
    std::string strRest;
    std::getline(in, strRest);
    strRest = Trim(strRest);
    // "status N" sets only the expected status; m_vtExpected stays VT_EMPTY.
    if (strKind == "status") {
        testCase.m_nStatus = std::stoi(strRest);
        return;
    }
    static const std::pair<const char*, VARTYPE> kinds[] = {
        {"EMPTY", VT_EMPTY}, {"I2", VT_I2}, {"I4", VT_I4}, {"R8", VT_R8}, {"ARRAY", VT_ARRAY | VT_VARIANT}};
    const auto it = std::find_if(std::begin(kinds), std::end(kinds),
                                 [&](const auto& kind) { return strKind == kind.first; });
    if (it == std::end(kinds))
        throw std::runtime_error("unknown expected kind: " + strKind);
    testCase.m_vtExpected = it->second;
    // The kind word is followed by ';'-separated values: "R8 0.5" gives VT_R8 and {0.5}, "ARRAY 1;
    // 2" an array of two values, and "EMPTY" no values.
    if (!strRest.empty())
        for (const std::string& strValue : Split(strRest, ';'))
            testCase.m_expectedValues.push_back(std::stod(strValue));
}

bool Near(double dActual, double dExpected)
{
    // Relative tolerance of 1e-12 that becomes absolute near zero: an expected 1e6 allows a
    // difference of 1e-6, while an expected 0 or 0.5 allows 1e-12. A NaN on either side never
    // compares near.
    return std::fabs(dActual - dExpected) <= 1e-12 * std::max(1.0, std::fabs(dExpected));
}

double ScalarOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I2:
        return v.iVal;
    case VT_I4:
        return v.lVal;
    case VT_R8:
        return v.dblVal;
    default:
        // Any other type gives NaN, which Near never accepts.
        return std::nan("");
    }
}

}  // namespace

std::vector<CCorpusCase> ReadCorpus(const std::string& strDirectory)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(strDirectory))
        if (entry.path().extension() == ".txt")
            files.push_back(entry.path());
    // directory_iterator gives no fixed order; sorting keeps the case order and m_strWhere the
    // same between runs.
    std::sort(files.begin(), files.end());

    std::vector<CCorpusCase> cases;
    for (const auto& file : files) {
        std::ifstream in(file);
        // The settings are declared per file, so each file starts at name set 1 and angle mode 0,
        // and an '@' line affects only the lines after it in that file.
        std::int32_t nNameSet = 1;
        std::int16_t nAngleMode = 0;
        std::string strLine;
        // nLine counts every physical line, comments and blanks included, so m_strWhere points at
        // the real line in the file.
        for (int nLine = 1; std::getline(in, strLine); ++nLine) {
            strLine = Trim(strLine);
            if (strLine.empty() || strLine.front() == '#')
                continue;
            if (strLine.rfind("@nameset", 0) == 0) {
                nNameSet = std::stoi(strLine.substr(8));
                continue;
            }
            if (strLine.rfind("@angle", 0) == 0) {
                nAngleMode = static_cast<std::int16_t>(std::stoi(strLine.substr(6)));
                continue;
            }
            const std::vector<std::string> fields = Split(strLine, '|');
            // A case line needs exactly formula, inputs and expected. A trailing '|' with an empty
            // last field yields only two fields and throws.
            if (fields.size() != 3)
                throw std::runtime_error(file.string() + ":" + std::to_string(nLine) + ": expected 3 fields");
            CCorpusCase testCase;
            testCase.m_strWhere = file.filename().string() + ":" + std::to_string(nLine);
            testCase.m_strFormula = fields[0];
            testCase.m_nNameSet = nNameSet;
            testCase.m_nAngleMode = nAngleMode;
            if (!fields[1].empty())
                for (const std::string& strInput : Split(fields[1], ';'))
                    testCase.m_inputs.push_back(ParseInput(strInput));
            ParseExpected(fields[2], testCase);
            cases.push_back(std::move(testCase));
        }
    }
    return cases;
}

std::vector<CErrorCase> ReadErrorTable(const std::string& strFile)
{
    std::ifstream in(strFile);
    // Unlike ReadCorpus, a file that cannot be opened throws here instead of reading as empty.
    if (!in)
        throw std::runtime_error("cannot read " + strFile);
    std::vector<CErrorCase> cases;
    std::int32_t nNameSet = 1;
    std::string strLine;
    for (int nLine = 1; std::getline(in, strLine); ++nLine) {
        const std::string strTrimmed = Trim(strLine);
        if (strTrimmed.empty() || strTrimmed.front() == '#')
            continue;
        if (strTrimmed.rfind("@nameset", 0) == 0) {
            nNameSet = std::stoi(strTrimmed.substr(8));
            continue;
        }
        // Built before the field check so that the error names its line.
        const std::string strWhere = std::filesystem::path(strFile).filename().string() + ":" + std::to_string(nLine);
        const std::vector<std::string> fields = Split(strTrimmed, '|');
        if (fields.size() != 6)
            throw std::runtime_error(strWhere + ": expected 6 fields");
        CErrorCase testCase;
        testCase.m_strWhere = strWhere;
        testCase.m_strFormula = fields[0];
        if (!fields[1].empty())
            for (const std::string& strInput : Split(fields[1], ';'))
                testCase.m_inputs.push_back(ParseInput(strInput));
        // Only '@nameset' is read in this table; m_nAngleMode keeps its default of 0.
        testCase.m_nNameSet = nNameSet;
        testCase.m_nStatus = std::stoi(fields[2]);
        testCase.m_nPosition = std::stoi(fields[3]);
        testCase.m_strToken = fields[4];
        testCase.m_strMessage = fields[5];
        cases.push_back(std::move(testCase));
    }
    return cases;
}

void MakeInputVariant(const CCorpusInput& input, VARIANT& v)
{
    VariantInit(&v);
    v.vt = input.m_vt;
    switch (input.m_vt) {
    case VT_I2:
        // Integer inputs are truncated toward zero: "i4:2.7" gives 2.
        v.iVal = static_cast<SHORT>(input.m_dValue);
        break;
    case VT_I4:
        v.lVal = static_cast<LONG>(input.m_dValue);
        break;
    case VT_BSTR:
        // The new BSTR belongs to v; the caller frees it with VariantClear, as RunCorpusSteps
        // does.
        v.bstrVal = AllocBstr(input.m_strFormula);
        break;
    default:
        // VT_R8 and any type named by "<vt N" take the double, which is 0 in the latter case.
        v.dblVal = input.m_dValue;
        break;
    }
}

std::string CompareResult(const CCorpusCase& testCase, const VARIANT& result)
{
    std::ostringstream out;
    // A wrong type is reported on its own; values are compared only when the types agree.
    if (result.vt != testCase.m_vtExpected) {
        out << "type " << result.vt << ", expected " << testCase.m_vtExpected;
        return out.str();
    }
    std::vector<double> actual;
    if (result.vt == (VT_ARRAY | VT_VARIANT)) {
        VARIANT* pElements = nullptr;
        // Starting at -1 leaves the loop empty if the bound cannot be read; elements 0 through
        // nUpper of dimension 1 are read.
        LONG nUpper = -1;
        SafeArrayGetUBound(result.parray, 1, &nUpper);
        // Access and Unaccess bracket the reading of the elements, each converted by ScalarOf.
        SafeArrayAccessData(result.parray, reinterpret_cast<void**>(&pElements));
        for (LONG i = 0; i <= nUpper; ++i)
            actual.push_back(ScalarOf(pElements[i]));
        SafeArrayUnaccessData(result.parray);
    } else if (result.vt != VT_EMPTY) {
        actual.push_back(ScalarOf(result));
    }
    // The counts must agree before values are compared pair by pair; an EMPTY result has no values
    // and matches only an expectation with none.
    bool bSame = actual.size() == testCase.m_expectedValues.size();
    for (std::size_t i = 0; bSame && i < actual.size(); ++i)
        bSame = Near(actual[i], testCase.m_expectedValues[i]);
    if (!bSame) {
        // The message lists the actual values in NumberText form, so two doubles that differ in
        // any bit print differently.
        out << "values";
        for (double d : actual)
            out << ' ' << NumberText(d);
    }
    return out.str();
}

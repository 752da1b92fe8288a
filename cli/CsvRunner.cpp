/*
 * Runs a formula over every data row of a CSV text and writes each row back out. Run reads the
 * header with CCsvReader, and Prepare compiles the formula and binds each named column to an
 * engine variable. Each later record then goes through CalculateRow and out through WriteRow (CSV
 * with the target and error columns) or WriteJsonRow (one JSON object per line). Output collects
 * in m_strBuffer and goes to the stream once it passes CSV_FLUSH_BYTES. The BSTR names in
 * m_bindings are allocated by Prepare, and Run frees them on each path after Prepare returns.
 */
#include "cli/CsvRunner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cli/CommandLine.h"
#include "cli/CsvReader.h"
#include "cli/ErrorReport.h"
#include "cli/ExitCodes.h"
#include "cli/FormulaRunner.h"
#include "cli/InputValue.h"
#include "cli/Messages.h"
#include "platform/AsciiCase.h"
#include "platform/Utf16.h"
#include "values/FormulaError.h"

namespace {

// The target the formula is compiled under, so that a formula may read the
// column its target replaces (y = y * 2): the row's y goes in, the result
// comes out under the stand-in. A name with inner spaces nobody types.
constexpr const char* CSV_STAND_IN_TARGET = "previous target value";
// The column that holds the message of a row that failed.
constexpr const char* CSV_ERROR_COLUMN = "error";
// The target of an expression without one, as the engine names it.
constexpr const char* CSV_DEFAULT_TARGET = "result";
// FlushFull checks this size after every field, so a row of many long fields is written out in
// pieces rather than held whole.
constexpr std::size_t CSV_FLUSH_BYTES = 1 << 16;
// Rows between two looks at the clock for the progress line.
constexpr std::uint64_t CSV_PROGRESS_ROWS = 8192;
// The progress line is redrawn at most this often, and the clock is read only every
// CSV_PROGRESS_ROWS rows.
constexpr auto CSV_PROGRESS_INTERVAL = std::chrono::milliseconds(200);
// Cells in the bar: at 40% done, 12 '#' and 18 spaces.
constexpr int CSV_PROGRESS_WIDTH = 30;
// The bytes of a field or a column's name a message quotes, and of the list
// of columns that tells a missing variable: a message stays short whatever
// the file holds.
constexpr std::size_t CSV_QUOTED_BYTES = 60;
// The column list stops once it reaches this size, so it may pass it by one quoted name and its
// separator.
constexpr std::size_t CSV_LISTED_BYTES = 200;

// Counted in UTF-16 units because CalculateRow shifts the engine's error position by these
// lengths.
std::int32_t Utf16Units(std::string_view strText)
{
    return static_cast<std::int32_t>(Utf8ToUtf16Replacing(strText).size());
}

// A field as a double: the whole text but surrounding blanks must be a
// decimal number.
bool ParseNumber(std::string_view strText, double& dValue)
{
    // from_chars takes no leading blank, so blanks are trimmed here; an all-blank field is no
    // number.
    strText = CCommandLine::Trim(strText);
    if (strText.empty())
        return false;
    const char* pEnd = strText.data() + strText.size();
    // from_chars takes no leading '+', reads "inf" and "nan" in its general format, and fails with
    // result_out_of_range on "1e400".
    const auto [pStop, error] = std::from_chars(strText.data(), pEnd, dValue);
    // The whole text must be used: from_chars would read "12abc" as 12.
    return error == std::errc() && pStop == pEnd;
}

// strText for a message: whole when short, else its first CSV_QUOTED_BYTES
// bytes, cut back to a whole character, and "...".
std::string Quoted(std::string_view strText)
{
    if (strText.size() <= CSV_QUOTED_BYTES)
        return std::string(strText);
    std::size_t nCut = CSV_QUOTED_BYTES;
    // Backs off over UTF-8 continuation bytes (10xxxxxx). For 59 ASCII bytes followed by a 3-byte
    // character, byte 60 is a continuation and byte 59 a lead byte, so nCut becomes 59.
    while (nCut > 0 && (static_cast<unsigned char>(strText[nCut]) & 0xC0) == 0x80)
        --nCut;
    return std::string(strText.substr(0, nCut)) + "...";
}

// True when strText is a number as JSON writes one, which a JSON reader
// reads as the double it stands for: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view strText)
{
    std::size_t i = 0;
    auto digits = [&]() {
        const std::size_t nStart = i;
        while (i < strText.size() && strText[i] >= '0' && strText[i] <= '9')
            ++i;
        return i - nStart;
    };
    if (i < strText.size() && strText[i] == '-')
        ++i;
    // A leading 0 stands alone: "007" stops at index 1 and fails the final check, while "0.5" goes
    // on.
    if (i < strText.size() && strText[i] == '0')
        ++i;
    else if (digits() == 0)
        return false;
    if (i < strText.size() && strText[i] == '.') {
        ++i;
        // A point needs digits after it, so "1." fails.
        if (digits() == 0)
            return false;
    }
    if (i < strText.size() && (strText[i] == 'e' || strText[i] == 'E')) {
        ++i;
        if (i < strText.size() && (strText[i] == '+' || strText[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    // Anything left over fails, for example ".5", "+1" or "1e".
    return i == strText.size();
}

// A hint for a field that is a number only with a decimal comma (2,5), as
// spreadsheets write where ';' separates the fields.
std::string DecimalCommaHint(std::string_view strField)
{
    // One byte past the quote limit is taken, so a longer field shows up as too long and gets no
    // hint.
    std::string strPoint(strField.substr(0, CSV_QUOTED_BYTES + 1));
    std::replace(strPoint.begin(), strPoint.end(), ',', '.');
    double dValue = 0;
    // Equal to the field means it had no comma. "2,5" becomes "2.5" and gets the hint; "1,2,3"
    // becomes "1.2.3", which does not parse.
    if (strPoint.size() > CSV_QUOTED_BYTES || strPoint == strField || !ParseNumber(strPoint, dValue))
        return std::string();
    return " (numbers take a decimal point)";
}

void AppendCsvField(std::string& strOut, std::string_view strField, char cDelimiter)
{
    // Only a field holding the delimiter, a quote or a line end is quoted, and its quotes are
    // doubled: a"b becomes "a""b".
    const bool bPlain = std::none_of(strField.begin(), strField.end(), [cDelimiter](char c) {
        return c == cDelimiter || c == '"' || c == '\r' || c == '\n';
    });
    if (bPlain) {
        strOut.append(strField);
        return;
    }
    strOut.push_back('"');
    for (const char c : strField) {
        if (c == '"')
            strOut.push_back('"');
        strOut.push_back(c);
    }
    strOut.push_back('"');
}

}  // namespace

CCsvRunner::CCsvRunner(CAutomationClient& engine, const COutput& output, bool bJson, bool bProgress,
                       bool bPreferIntegers, char cDelimiter)
    : m_engine(engine), m_output(output), m_bJson(bJson), m_bProgress(bProgress), m_bPreferIntegers(bPreferIntegers),
      m_cDelimiter(cDelimiter)
{
}

int CCsvRunner::Prepare(const std::string& strFormula,
                        const std::vector<std::pair<std::string, std::string>>& values,
                        const std::vector<std::string>& header, const std::string& strInputName)
{
    m_strFormula = strFormula;
    CErrorReport failure;
    // The formula is compiled as typed first, so a fault is reported against the user's own text.
    if (CFormulaRunner::CompileEither(m_engine, strFormula, m_bBare, failure) != FERR_NONE) {
        m_output.Error(failure);
        return CLI_EXIT_FORMULA;
    }
    const std::size_t nEquals = strFormula.find('=');
    const std::string strTarget =
        m_bBare ? std::string(CSV_DEFAULT_TARGET) : std::string(CCommandLine::Trim(strFormula.substr(0, nEquals)));
    const std::string strRenamed =
        CSV_STAND_IN_TARGET + (m_bBare ? "=" + strFormula : strFormula.substr(nEquals));
    // For "y = y*2": nEquals is 2, the target is "y", strRenamed is "previous target value= y*2",
    // and m_nPrefixUnits is 2. A bare formula gets "previous target value=" before it and a prefix
    // of 0.
    m_nPrefixUnits = m_bBare ? 0 : static_cast<std::size_t>(Utf16Units(strFormula.substr(0, nEquals)));
    if (const std::int32_t nStatus = m_engine.Compile(strRenamed); nStatus != FERR_NONE) {
        m_output.Error(CErrorReport(nStatus, MSGCTX_COMPILE));
        return CLI_EXIT_FORMULA;
    }

    // Values of the command line first: a formula among them may bring
    // variables that columns then give.
    for (const auto& [strName, strValue] : values) {
        // Command-line values are assigned before the columns, so a column of the same name
        // assigned later overrides them.
        const CInputValue input(strValue, m_bPreferIntegers);
        if (!m_engine.AssignVariable(strName, input.Value()))
            m_output.Warning("the formula has no variable " + strName + "; its value is not used");
    }
    m_nInputColumns = header.size();
    m_header = header;
    const CAutoVariant zero = CAutoVariant::FromDouble(0);
    // header.size() means "no such column"; the checks at 473 and 475 keep only the first column
    // that matches.
    m_nTargetColumn = header.size();
    m_nErrorColumn = header.size();
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string strName(CCommandLine::Trim(header[i]));
        if (SameText(strName, strTarget) && m_nTargetColumn == header.size())
            m_nTargetColumn = i;
        if (SameText(strName, CSV_ERROR_COLUMN) && m_nErrorColumn == header.size())
            m_nErrorColumn = i;
        // An empty name, or one SameText matches with an earlier binding, is not bound; only the
        // first such column feeds the variable.
        if (strName.empty() || std::any_of(m_bindings.begin(), m_bindings.end(),
                                           [&](const BINDING& bound) { return SameText(bound.strName, strName); }))
            continue;
        const COleString strWide = Utf8ToUtf16Replacing(strName);
        BSTR bstrName = SysAllocStringLen(strWide.data(), static_cast<UINT>(strWide.size()));
        // Each name is tried with 0. A name the engine rejects has its BSTR freed at once; an
        // accepted one is owned by m_bindings until Run frees it.
        if (m_engine.AssignVariable(bstrName, zero.Get()))
            m_bindings.push_back({i, bstrName, strName});
        else
            SysFreeString(bstrName);
    }
    // Absent columns are appended: header a,b with target y gives a,b,y,error, with the target at
    // index 2 and error at 3.
    if (m_nTargetColumn == header.size())
        m_header.push_back(strTarget);
    if (m_nErrorColumn == header.size()) {
        m_nErrorColumn = m_header.size();
        m_header.emplace_back(CSV_ERROR_COLUMN);
    }

    // Whatever the formula still needs must be a constant, or no row can be
    // calculated: say so before any row is written.
    for (;;) {
        // Asks again after each assignment until no name is missing. Each missing name must be a
        // constant known to CFormulaRunner, or Prepare stops before any row is written.
        const CAutoVariant missing = m_engine.GetMissingVariable();
        if (missing.Type() != VT_BSTR)
            break;
        const std::string strName = missing.Text();
        double dConstant = 0;
        if (!CFormulaRunner::ConstantValue(strName, dConstant) ||
            !m_engine.AssignVariable(strName, CAutoVariant::FromDouble(dConstant).Get())) {
            std::string strColumns;
            std::size_t nListed = 0;
            // Quoted names are listed until CSV_LISTED_BYTES is reached; the rest are only
            // counted, as in "and 12 more".
            for (; nListed < header.size() && strColumns.size() < CSV_LISTED_BYTES; ++nListed)
                strColumns += (nListed == 0 ? "" : ", ") + Quoted(header[nListed]);
            if (nListed < header.size())
                strColumns += " and " + std::to_string(header.size() - nListed) + " more";
            m_output.Missing(strName, strInputName + " has no column " + strName + "; its columns: " + strColumns);
            return CLI_EXIT_MISSING;
        }
    }
    return CLI_EXIT_OK;
}

bool CCsvRunner::CalculateRow(const std::vector<std::string>& fields, std::size_t nFieldCount, std::string& strValue,
                              std::string& strError)
{
    // nFieldCount includes fields the reader counted but did not keep, so a row with extra fields
    // fails here too.
    if (nFieldCount != m_nInputColumns) {
        strError = "the row has " + std::to_string(nFieldCount) + " fields, the header " +
                   std::to_string(m_nInputColumns);
        return false;
    }
    for (const BINDING& binding : m_bindings) {
        // In range: the count matches, and every binding's column is below m_nInputColumns, the
        // number of fields the reader keeps.
        const std::string& strField = fields[binding.nColumn];
        // ParseNumber writes straight into the reused m_number, so no value is built per row.
        if (!ParseNumber(strField, m_number.dblVal)) {
            strError = CCommandLine::Trim(strField).empty()
                           ? "no value for " + Quoted(binding.strName)
                           : Quoted(binding.strName) + ": '" + Quoted(strField) + "' is not a number" +
                                 DecimalCommaHint(strField);
            return false;
        }
        // As a value typed on the command line would be under --int.
        const bool bWhole = m_bPreferIntegers && CInputValue::IsWholeInt32(m_number.dblVal);
        if (bWhole)
            m_integer.lVal = static_cast<std::int32_t>(m_number.dblVal);
        if (!m_engine.AssignVariable(binding.bstrName, bWhole ? m_integer : m_number)) {
            strError = "the engine does not take the value of " + Quoted(binding.strName);
            return false;
        }
    }
    CAutoVariant& result = m_result;
    const std::int32_t nStatus = m_engine.Calculate(result);
    if (nStatus != FERR_NONE) {
        // The engine's place is in the text under the stand-in target.
        std::int32_t nPosition = m_engine.GetErrorPosition();
        // Maps the engine's position in the renamed text back onto the typed formula. For "y =
        // y*2", the '=' sits at 21 in "previous target value= y*2"; 21 - 21 + 2 gives 2, its place
        // in the typed text. Positions inside the added name become 0.
        const std::int32_t nStandIn = Utf16Units(CSV_STAND_IN_TARGET) + (m_bBare ? 1 : 0);
        nPosition = nPosition > nStandIn ? nPosition - nStandIn + static_cast<std::int32_t>(m_nPrefixUnits) : 0;
        strError = CErrorReport(nStatus, MSGCTX_CALCULATE, m_engine.GetErrorText(), nPosition, m_strFormula).Line();
        return false;
    }
    // Fast path: a finite double becomes the shortest text that reads back to the same value (0.1
    // gives "0.1"). Infinities, NaN and other types go to the COutput formatters.
    if (result.vt == VT_R8 && std::isfinite(result.dblVal)) {
        // The common case without the general formatter's allocations.
        char szNumber[64];
        const auto [pEnd, error] = std::to_chars(szNumber, szNumber + sizeof szNumber, result.dblVal);
        if (error == std::errc()) {
            strValue.assign(szNumber, pEnd);
            return true;
        }
    }
    strValue = m_bJson ? COutput::FormatJson(result) : COutput::FormatValue(result, DOUBLE_EXACT);
    return true;
}

void CCsvRunner::WriteRow(const std::vector<std::string>& fields, const std::string& strValue,
                          const std::string& strError, bool bHeader)
{
    // Data rows use m_header.size() as well, so each output row has every column and delimiter.
    // Columns a short, failed row lacks are left empty.
    const std::vector<std::string>& source = bHeader ? m_header : fields;
    for (std::size_t i = 0; i < m_header.size(); ++i) {
        if (i > 0)
            m_strBuffer.push_back(m_cDelimiter);
        // The target column, whether appended or taken from the input, carries the result; an
        // input value in it is replaced.
        if (bHeader)
            AppendCsvField(m_strBuffer, source[i], m_cDelimiter);
        else if (i == m_nTargetColumn)
            AppendCsvField(m_strBuffer, strValue, m_cDelimiter);
        else if (i == m_nErrorColumn)
            AppendCsvField(m_strBuffer, strError, m_cDelimiter);
        else if (i < source.size())
            AppendCsvField(m_strBuffer, source[i], m_cDelimiter);
        FlushFull();
    }
    m_strBuffer += m_pszLineEnd;
}

void CCsvRunner::WriteJsonRow(const std::vector<std::string>& fields, const std::string& strValue,
                              const std::string& strError)
{
    m_strBuffer.push_back('{');
    bool bFirst = true;
    for (std::size_t i = 0; i < m_header.size(); ++i) {
        // The error column is skipped here and added once at the end, only for a failed row.
        if (i == m_nErrorColumn)
            continue;
        if (!bFirst)
            m_strBuffer.push_back(',');
        bFirst = false;
        m_strBuffer += COutput::JsonString(m_header[i]);
        m_strBuffer.push_back(':');
        double dNumber = 0;
        if (i == m_nTargetColumn) {
            // A failed row's target is null, whatever strValue holds.
            m_strBuffer += strError.empty() ? strValue : std::string("null");
        } else if (i >= fields.size()) {
            m_strBuffer += "null";
        } else if (ParseNumber(fields[i], dNumber) && std::isfinite(dNumber)) {
            // A number a JSON reader reads as it stands goes as written (a
            // long whole number keeps its digits); any other spelling (.5,
            // 007) as the double it stands for.
            const std::string_view strNumber = CCommandLine::Trim(fields[i]);
            // A spelling JSON accepts as it stands is copied, so "1.50" or a 20-digit integer
            // keeps its digits; "007" becomes 7 and ".5" becomes 0.5. "inf" parses but is not
            // finite, so it goes as a string.
            if (IsJsonNumber(strNumber)) {
                m_strBuffer += strNumber;
            } else {
                char szNumber[64];
                m_strBuffer.append(szNumber, std::to_chars(szNumber, szNumber + sizeof szNumber, dNumber).ptr);
            }
        } else {
            m_strBuffer += COutput::JsonString(fields[i]);
        }
        FlushFull();
    }
    if (!strError.empty())
        m_strBuffer += (bFirst ? "\"error\":" : ",\"error\":") + COutput::JsonString(strError);
    m_strBuffer += "}\n";
}

void CCsvRunner::FlushFull()
{
    if (m_strBuffer.size() >= CSV_FLUSH_BYTES)
        Flush();
}

std::string CCsvRunner::Place(const CCsvReader& reader, const std::string& strInputName) const
{
    // The record line differs from the record number once a blank line or a line break inside
    // quotes came earlier.
    std::string strPlace = strInputName + " row " + std::to_string(reader.RecordNumber());
    if (reader.RecordLine() != reader.RecordNumber())
        strPlace += " (line " + std::to_string(reader.RecordLine()) + ")";
    const std::size_t nColumn = reader.LimitField();
    strPlace += ", column " + std::to_string(nColumn + 1);
    // LimitField is 0-based and is shown 1-based. A column's name is added only past the header
    // row and only for an input column.
    if (reader.RecordNumber() > 1 && nColumn < m_nInputColumns)
        strPlace += " (" + Quoted(CCommandLine::Trim(m_header[nColumn])) + ")";
    return strPlace;
}

std::string CCsvRunner::ReadProblem(const CCsvReader& reader, const std::string& strInputName) const
{
    // A read failure is reported first, then UTF-16 text, then a passed limit; an empty string
    // means the text simply ended.
    if (reader.ReadError() != 0)
        return "cannot read " + strInputName + ": " + std::strerror(reader.ReadError());
    if (reader.IsUtf16())
        return strInputName + " is UTF-16 text; save it as UTF-8 (in a spreadsheet: CSV UTF-8)";
    switch (reader.LimitPassed()) {
    case CSV_LIMIT_FIELD:
        return Place(reader, strInputName) + ": the field is longer than " + std::to_string(CSV_MAX_FIELD_BYTES) +
               " bytes, the limit" + (reader.LimitInQuotes() ? " (is a quote not closed?)" : "");
    case CSV_LIMIT_RECORD:
        // Header fields beyond CSV_MAX_COLUMNS are counted but still add to the record's bytes, so
        // a very wide header is reported by its columns rather than its length.
        if (reader.RecordNumber() == 1 && reader.LimitField() >= CSV_MAX_COLUMNS)
            return strInputName + ": the header has more than " + std::to_string(CSV_MAX_COLUMNS) +
                   " columns, the limit";
        return Place(reader, strInputName) + ": the row is longer than " + std::to_string(CSV_MAX_RECORD_BYTES) +
               " bytes, the limit";
    default:
        return std::string();
    }
}

bool CCsvRunner::Flush()
{
    // errno is cleared first so a short write that sets none is reported as EIO. After the first
    // failure, later data is dropped, but the buffer is still cleared so it does not grow.
    if (m_nWriteError == 0 && !m_strBuffer.empty()) {
        errno = 0;
        if (std::fwrite(m_strBuffer.data(), 1, m_strBuffer.size(), m_pOutput) != m_strBuffer.size())
            m_nWriteError = errno != 0 ? errno : EIO;
    }
    m_strBuffer.clear();
    return m_nWriteError == 0;
}

void CCsvRunner::ShowProgress(std::uint64_t nBytes, std::int64_t nTotalBytes, bool bFinal)
{
    if (bFinal) {
        // Clears the drawn line with CR and the escape that erases to the end of the line, only if
        // a line was drawn.
        if (m_bProgressShown)
            std::fputs("\r\x1b[K", stderr);
        return;
    }
    std::string strLine = "\r";
    if (nTotalBytes > 0) {
        // Capped at 1 in case the file grew after fstat. 5 MB read of 20 MB gives 0.25: 7 '#' (7.5
        // truncated), 23 spaces and "25%".
        const double dDone = std::min(1.0, static_cast<double>(nBytes) / static_cast<double>(nTotalBytes));
        const int nFilled = static_cast<int>(dDone * CSV_PROGRESS_WIDTH);
        strLine.push_back('[');
        strLine.append(static_cast<std::size_t>(nFilled), '#');
        strLine.append(static_cast<std::size_t>(CSV_PROGRESS_WIDTH - nFilled), ' ');
        strLine.append("] ").append(std::to_string(static_cast<int>(dDone * 100))).append("%  ");
    }
    strLine += std::to_string(m_nRows) + " rows, " + std::to_string(m_nFailed) + " failed";
    std::fputs(strLine.c_str(), stderr);
    std::fflush(stderr);
    m_bProgressShown = true;
}

int CCsvRunner::Run(const std::string& strFormula, const std::vector<std::pair<std::string, std::string>>& values,
                    std::FILE* pInput, const std::string& strInputName, std::FILE* pOutput)
{
    const auto start = std::chrono::steady_clock::now();
    m_pOutput = pOutput;
    CCsvReader reader(pInput, m_cDelimiter);
    std::vector<std::string> fields;
    bool bUnclosed = false;
    // The first record is the header. Its failure is either a read problem or an empty text.
    if (!reader.ReadRecord(fields, bUnclosed)) {
        const std::string strProblem = ReadProblem(reader, strInputName);
        m_output.Error(strProblem.empty() ? strInputName + " is empty: its first row must name the columns"
                                          : strProblem);
        return CLI_EXIT_USAGE;
    }
    // The header keeps at most CSV_MAX_COLUMNS fields but counts the rest, so a wider header is
    // reported here.
    if (reader.FieldCount() > CSV_MAX_COLUMNS) {
        m_output.Error(strInputName + ": the header has " + std::to_string(reader.FieldCount()) +
                       " columns, more than the limit of " + std::to_string(CSV_MAX_COLUMNS));
        return CLI_EXIT_USAGE;
    }
    // Output line ends follow those of the input's first record.
    m_pszLineEnd = reader.UsesCrLf() ? "\r\n" : "\n";
    const int nPrepared = Prepare(strFormula, values, fields, strInputName);
    if (nPrepared != CLI_EXIT_OK) {
        for (const BINDING& binding : m_bindings)
            SysFreeString(binding.bstrName);
        return nPrepared;
    }
    if (!m_bJson)
        WriteRow(fields, std::string(), std::string(), true);
    // A row's fields beyond the header's are counted, not kept.
    reader.KeepFields(m_nInputColumns);

    std::int64_t nTotalBytes = -1;
    struct stat info;
    // Only a regular file has a known size. From a pipe, nTotalBytes stays -1, and the progress
    // line shows counts without a bar.
    if (m_bProgress && fstat(fileno(pInput), &info) == 0 && S_ISREG(info.st_mode))
        nTotalBytes = info.st_size;
    auto lastShown = start;
    std::string strValue;
    std::string strError;
    while (reader.ReadRecord(fields, bUnclosed)) {
        ++m_nRows;
        strError.clear();
        // A record cut off by the end of the text inside quotes is written as failed without being
        // calculated.
        if (bUnclosed)
            strError = "a quoted field is not closed before the end of the file";
        else
            CalculateRow(fields, reader.FieldCount(), strValue, strError);
        if (!strError.empty()) {
            ++m_nFailed;
            strValue.clear();
        }
        if (m_bJson)
            WriteJsonRow(fields, strValue, strError);
        else
            WriteRow(fields, strValue, strError, false);
        // A write failure stops reading; the rows already read are counted in the summary.
        if (m_strBuffer.size() >= CSV_FLUSH_BYTES && !Flush())
            break;
        if (m_bProgress && m_nRows % CSV_PROGRESS_ROWS == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastShown >= CSV_PROGRESS_INTERVAL) {
                ShowProgress(reader.BytesRead(), nTotalBytes, false);
                lastShown = now;
            }
        }
    }
    for (const BINDING& binding : m_bindings)
        SysFreeString(binding.bstrName);
    m_bindings.clear();
    // What remains in m_strBuffer is written, then the stream's own buffer is flushed so a late
    // write failure still shows.
    const bool bWritten = Flush() && (std::fflush(m_pOutput) == 0 || (m_nWriteError = errno) == 0);
    if (m_bProgress)
        ShowProgress(0, 0, true);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char szSummary[160];
    std::snprintf(szSummary, sizeof szSummary, "%llu %s read, %llu failed, %.3f s (%.0f rows/s)",
                  static_cast<unsigned long long>(m_nRows), m_nRows == 1 ? "row" : "rows",
                  static_cast<unsigned long long>(m_nFailed), dSeconds,
                  dSeconds > 0 ? static_cast<double>(m_nRows) / dSeconds : 0.0);
    // The summary is printed on every path that reaches here, before any error message.
    m_output.Note(szSummary);
    if (!bWritten) {
        m_output.Error(std::string("cannot write the output: ") + std::strerror(m_nWriteError));
        return CLI_EXIT_OUTPUT;
    }
    // A read problem that ended the loop is reported after the rows before it were written; it
    // takes precedence over failed rows.
    if (const std::string strProblem = ReadProblem(reader, strInputName); !strProblem.empty()) {
        m_output.Error(strProblem);
        return CLI_EXIT_USAGE;
    }
    // Failed rows make the exit code CLI_EXIT_FORMULA even though every row was written.
    return m_nFailed == 0 ? CLI_EXIT_OK : CLI_EXIT_FORMULA;
}

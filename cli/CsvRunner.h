// formula --csv FILE FORMULA: the formula calculated for every row of a CSV
// file whose header row names the variables.
//
// The file streams through in constant memory: the formula is compiled once,
// each column the formula reads is bound to its variable once (the name made
// a BSTR once), and each row only assigns its numbers and calculates, by the
// methods' DISPIDs. The reader bounds the header's columns, a field and a
// row (CsvReader.h), the writer passes its buffer on whenever it holds a
// little, within a row too, and a message quotes only the start of a field
// or a name. The output is the same CSV, with the same delimiter, with the
// target's column added (or, when the header has it, replaced) and an
// "error" column, which holds the message of a row that failed; such a row
// gets an empty value and the run goes on. With --json each row is one JSON
// object instead. Results are written in the shortest form that reads back
// as the same double. A summary (rows read, rows failed, time) goes to
// standard error, and a progress line too while standard error is a
// terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/AutomationClient.h"
#include "cli/CsvReader.h"
#include "cli/Output.h"

class CCsvRunner {
public:
    // values: NAME=VALUE pairs of the command line, for variables that no
    // column gives (a column of the same name wins). bPreferIntegers (--int)
    // gives whole numbers of the arguments and fields as 32-bit integers.
    // cDelimiter separates the fields, in the input and in the output.
    CCsvRunner(CAutomationClient& engine, const COutput& output, bool bJson, bool bProgress, bool bPreferIntegers,
               char cDelimiter = ',');

    // Runs strFormula over the rows read from pInput (named strInputName in
    // messages) and writes them to pOutput; returns the exit status: 0 when
    // every row was calculated, 1 when some failed, 2 when the input cannot
    // be read (empty, not UTF-8, beyond a limit), 3 when the formula needs a
    // variable that has no column, 5 when the output cannot be written.
    int Run(const std::string& strFormula, const std::vector<std::pair<std::string, std::string>>& values,
            std::FILE* pInput, const std::string& strInputName, std::FILE* pOutput);

    std::uint64_t RowsRead() const { return m_nRows; }
    std::uint64_t RowsFailed() const { return m_nFailed; }

private:
    struct BINDING {
        std::size_t nColumn;
        BSTR bstrName;  // owned
        std::string strName;
    };

    // Compiles the formula under a stand-in target and binds the columns;
    // CLI_EXIT_OK or the status to end with, its message printed.
    int Prepare(const std::string& strFormula, const std::vector<std::pair<std::string, std::string>>& values,
                const std::vector<std::string>& header, const std::string& strInputName);
    // Calculates one row of nFieldCount fields (those beyond the header not
    // kept): the value's text, or false with strError set.
    bool CalculateRow(const std::vector<std::string>& fields, std::size_t nFieldCount, std::string& strValue,
                      std::string& strError);
    // Where reader stopped, for a message: "FILE row 7 (line 9), column 3 (name)".
    std::string Place(const CCsvReader& reader, const std::string& strInputName) const;
    // Why reader ended before the end of the input, or an empty text when it
    // did not.
    std::string ReadProblem(const CCsvReader& reader, const std::string& strInputName) const;
    void WriteRow(const std::vector<std::string>& fields, const std::string& strValue, const std::string& strError,
                  bool bHeader);
    void WriteJsonRow(const std::vector<std::string>& fields, const std::string& strValue,
                      const std::string& strError);
    // Writes what the buffer holds; false once writing failed.
    bool Flush();
    // Writes what the buffer holds once that is enough for a write.
    void FlushFull();
    void ShowProgress(std::uint64_t nBytes, std::int64_t nTotalBytes, bool bFinal);

    CAutomationClient& m_engine;
    const COutput& m_output;
    bool m_bJson;
    bool m_bProgress;
    bool m_bPreferIntegers;
    char m_cDelimiter;
    std::FILE* m_pOutput = nullptr;
    std::string m_strBuffer;
    std::string m_strFormula;
    std::size_t m_nPrefixUnits = 0;  // UTF-16 units of the typed text before its '='
    bool m_bBare = false;
    std::vector<BINDING> m_bindings;
    CAutoVariant m_number = CAutoVariant::FromDouble(0);  // a row's value for one variable
    CAutoVariant m_integer = CAutoVariant::FromInt32(0);  // the same, whole, under --int
    CAutoVariant m_result;
    std::vector<std::string> m_header;  // as written: the input's, and the target and error columns
    std::size_t m_nInputColumns = 0;
    std::size_t m_nTargetColumn = 0;
    std::size_t m_nErrorColumn = 0;
    const char* m_pszLineEnd = "\n";
    int m_nWriteError = 0;
    std::uint64_t m_nRows = 0;
    std::uint64_t m_nFailed = 0;
    bool m_bProgressShown = false;
};

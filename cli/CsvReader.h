// Records of a CSV text (RFC 4180) read from a stream a buffer at a time:
// fields are separated by commas (or another delimiter: ';' where a comma is
// the decimal separator, TAB), records by CRLF or LF; a field in double
// quotes may hold delimiters, line ends and quotes (written twice). A UTF-8
// byte-order mark before the first record is no part of it.
//
// Memory stays bounded whatever the text holds: a record keeps at most the
// fields asked for (those beyond are counted and skipped), and a field or a
// record longer than its limit ends the reading, which LimitPassed() then
// tells, with the record, line and field where it happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The limits of a text the reader takes; formula(1) documents them.
constexpr std::size_t CSV_MAX_COLUMNS = 65536;             // columns of the header row
constexpr std::size_t CSV_MAX_FIELD_BYTES = 1 << 20;       // bytes of one field (1 MiB)
constexpr std::size_t CSV_MAX_RECORD_BYTES = 16 << 20;     // bytes of one record's fields (16 MiB)

// What ended the reading before the end of the text.
enum CSV_LIMIT {
    CSV_LIMIT_NONE,    // nothing: the text ended, or has not yet
    CSV_LIMIT_FIELD,   // a field longer than CSV_MAX_FIELD_BYTES
    CSV_LIMIT_RECORD,  // a record whose fields are longer than CSV_MAX_RECORD_BYTES together
};

class CCsvReader {
public:
    explicit CCsvReader(std::FILE* pStream, char cDelimiter = ',');

    // Reads the next record into fields, reusing their storage; false at the
    // end of the text, on a text that is not UTF-8 (IsUtf16()), and when a
    // limit is passed (LimitPassed()). An empty line is no record. bUnclosed
    // tells that the text ended inside a quoted field.
    bool ReadRecord(std::vector<std::string>& fields, bool& bUnclosed);
    // Records keep their first nFields fields from now on (CSV_MAX_COLUMNS
    // at first); FieldCount() counts the others.
    void KeepFields(std::size_t nFields) { m_nKeep = nFields == 0 ? 1 : nFields; }
    // The fields of the last record, those not kept included.
    std::size_t FieldCount() const { return m_nFieldCount; }
    // The last record's number, 1 for the first, and the line it starts on.
    std::uint64_t RecordNumber() const { return m_nRecord; }
    std::uint64_t RecordLine() const { return m_nRecordLine; }
    // The limit that ended the reading, and the field (0 for the first) of
    // the last record in which it was passed.
    CSV_LIMIT LimitPassed() const { return m_nLimit; }
    std::size_t LimitField() const { return m_nLimitField; }
    // True when that field was in quotes: most likely a quote never closed.
    bool LimitInQuotes() const { return m_bLimitInQuotes; }
    // True when the text starts with a UTF-16 byte-order mark: it is no
    // UTF-8, and no record is read from it.
    bool IsUtf16() const { return m_bUtf16; }
    // True when the first record ended with CRLF, which a writer may follow.
    bool UsesCrLf() const { return m_bCrLf; }
    // The bytes read so far, for progress.
    std::uint64_t BytesRead() const { return m_nConsumed; }
    // True when reading failed (not at the end): errno of the failure.
    int ReadError() const { return m_nError; }

private:
    // The next byte, or -1 at the end.
    int Next()
    {
        if (m_nPos == m_nEnd && !Fill())
            return -1;
        ++m_nConsumed;
        return static_cast<unsigned char>(m_buffer[m_nPos++]);
    }
    // The next byte without taking it, or -1 at the end.
    int Peek()
    {
        if (m_nPos == m_nEnd && !Fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_nPos]);
    }
    bool Fill();

    std::FILE* m_pStream;
    char m_cDelimiter;
    std::vector<char> m_buffer;
    std::size_t m_nPos = 0;
    std::size_t m_nEnd = 0;
    std::uint64_t m_nConsumed = 0;
    std::size_t m_nKeep = CSV_MAX_COLUMNS;
    std::size_t m_nFieldCount = 0;
    std::uint64_t m_nRecord = 0;
    std::uint64_t m_nLine = 1;  // the line the next byte is on
    std::uint64_t m_nRecordLine = 0;
    CSV_LIMIT m_nLimit = CSV_LIMIT_NONE;
    std::size_t m_nLimitField = 0;
    bool m_bLimitInQuotes = false;
    bool m_bStarted = false;  // the first buffer was read, and a mark before the text taken
    bool m_bUtf16 = false;
    bool m_bCrLf = false;
    bool m_bFirst = true;
    int m_nError = 0;
};

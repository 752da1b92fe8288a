// Records of a CSV text (RFC 4180) read from a stream a buffer at a time, so
// that a file of any length is read in constant memory: fields are separated
// by commas, records by CRLF or LF; a field in double quotes may hold commas,
// line ends and quotes (written twice).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CCsvReader {
public:
    explicit CCsvReader(std::FILE* pStream);

    // Reads the next record into fields, reusing their storage; false at the
    // end of the text. An empty line is no record. bUnclosed tells that the
    // text ended inside a quoted field.
    bool ReadRecord(std::vector<std::string>& fields, bool& bUnclosed);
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
    std::vector<char> m_buffer;
    std::size_t m_nPos = 0;
    std::size_t m_nEnd = 0;
    std::uint64_t m_nConsumed = 0;
    bool m_bCrLf = false;
    bool m_bFirst = true;
    int m_nError = 0;
};

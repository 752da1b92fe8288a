#include "cli/CsvReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t CSV_BUFFER_BYTES = 1 << 16;
// The byte-order mark a spreadsheet writes before "CSV UTF-8", and those
// of UTF-16 text (little- and big-endian).
constexpr unsigned char UTF8_MARK[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char UTF16LE_MARK[] = {0xFF, 0xFE};
constexpr unsigned char UTF16BE_MARK[] = {0xFE, 0xFF};

bool StartsWith(const std::vector<char>& buffer, std::size_t nEnd, const unsigned char* pMark, std::size_t nMark)
{
    return nEnd >= nMark && std::memcmp(buffer.data(), pMark, nMark) == 0;
}

}  // namespace

CCsvReader::CCsvReader(std::FILE* pStream, char cDelimiter)
    : m_pStream(pStream), m_cDelimiter(cDelimiter), m_buffer(CSV_BUFFER_BYTES)
{
}

bool CCsvReader::Fill()
{
    if (m_nError != 0 || m_bUtf16)
        return false;
    m_nPos = 0;
    m_nEnd = std::fread(m_buffer.data(), 1, m_buffer.size(), m_pStream);
    if (m_nEnd == 0 && std::ferror(m_pStream))
        m_nError = errno != 0 ? errno : EIO;
    if (!m_bStarted) {
        // fread fills the whole buffer unless the text is shorter, so a mark
        // is never split between two reads.
        m_bStarted = true;
        if (StartsWith(m_buffer, m_nEnd, UTF8_MARK, sizeof UTF8_MARK)) {
            m_nPos = sizeof UTF8_MARK;
            m_nConsumed = sizeof UTF8_MARK;
        } else if (StartsWith(m_buffer, m_nEnd, UTF16LE_MARK, sizeof UTF16LE_MARK) ||
                   StartsWith(m_buffer, m_nEnd, UTF16BE_MARK, sizeof UTF16BE_MARK)) {
            m_bUtf16 = true;
            m_nEnd = 0;
        }
    }
    return m_nPos < m_nEnd;
}

bool CCsvReader::ReadRecord(std::vector<std::string>& fields, bool& bUnclosed)
{
    bUnclosed = false;
    m_nFieldCount = 0;
    if (m_nLimit != CSV_LIMIT_NONE) {
        fields.clear();
        return false;
    }
    // Empty lines are no records; a lone CR starts one.
    bool bLoneCr = false;
    for (;;) {
        const int c = Peek();
        if (c < 0) {
            fields.clear();
            return false;
        }
        if (c != '\n' && c != '\r')
            break;
        Next();
        if (c == '\n')
            ++m_nLine;
        if (c == '\r' && Peek() != '\n') {
            bLoneCr = true;
            break;
        }
    }
    ++m_nRecord;
    m_nRecordLine = m_nLine;
    std::size_t nField = 0;
    std::size_t nFieldBytes = 0;
    std::size_t nRecordBytes = 0;
    if (fields.empty())
        fields.emplace_back();
    fields[0].clear();
    std::string* pField = &fields[0];  // null for a field that is not kept
    bool bQuoted = false;
    // Adds nBytes at pBytes to the field (counts them, for one not kept);
    // false, with the limit noted, when that would pass a limit.
    auto add = [&](const char* pBytes, std::size_t nBytes) {
        nFieldBytes += nBytes;
        nRecordBytes += nBytes;
        if (nFieldBytes > CSV_MAX_FIELD_BYTES || nRecordBytes > CSV_MAX_RECORD_BYTES) {
            m_nLimit = nFieldBytes > CSV_MAX_FIELD_BYTES ? CSV_LIMIT_FIELD : CSV_LIMIT_RECORD;
            m_nLimitField = nField;
            m_bLimitInQuotes = bQuoted;
            m_nFieldCount = nField + 1;
            return false;
        }
        if (pField != nullptr)
            pField->append(pBytes, nBytes);
        return true;
    };
    if (bLoneCr)
        add("\r", 1);
    const char cDelimiter = m_cDelimiter;
    bool bFieldStart = !bLoneCr;
    for (;;) {
        if (m_nPos == m_nEnd && !Fill()) {
            bUnclosed = bQuoted;
            break;
        }
        // Runs of ordinary characters go over in one piece; one that reaches
        // the end of the buffer goes on in the next.
        std::size_t nStop = m_nPos;
        if (bQuoted) {
            const void* pQuote = std::memchr(m_buffer.data() + m_nPos, '"', m_nEnd - m_nPos);
            nStop = pQuote == nullptr ? m_nEnd : static_cast<std::size_t>(static_cast<const char*>(pQuote) - m_buffer.data());
            m_nLine += static_cast<std::uint64_t>(std::count(m_buffer.data() + m_nPos, m_buffer.data() + nStop, '\n'));
        } else {
            while (nStop < m_nEnd) {
                const char c = m_buffer[nStop];
                if (c == cDelimiter || c == '\n' || c == '\r' || c == '"')
                    break;
                ++nStop;
            }
        }
        if (nStop > m_nPos) {
            if (!add(m_buffer.data() + m_nPos, nStop - m_nPos))
                return false;
            m_nConsumed += nStop - m_nPos;
            m_nPos = nStop;
            bFieldStart = bFieldStart && bQuoted;
            if (m_nPos == m_nEnd)
                continue;
        }
        const int c = Next();
        if (c < 0) {
            bUnclosed = bQuoted;
            break;
        }
        if (bQuoted) {
            if (Peek() == '"') {
                Next();
                if (!add("\"", 1))
                    return false;
            } else {
                bQuoted = false;
            }
            continue;
        }
        if (c == '"' && bFieldStart) {
            bQuoted = true;
            continue;
        }
        if (c == static_cast<unsigned char>(cDelimiter)) {
            ++nField;
            nFieldBytes = 0;
            pField = nullptr;
            if (nField < m_nKeep) {
                if (nField == fields.size())
                    fields.emplace_back();
                pField = &fields[nField];
                pField->clear();
            }
            bFieldStart = true;
            continue;
        }
        if (c == '\n' || (c == '\r' && Peek() == '\n')) {
            const bool bCrLf = c == '\r';
            if (bCrLf)
                Next();
            ++m_nLine;
            if (m_bFirst)
                m_bCrLf = bCrLf;
            break;
        }
        // A lone CR, or a quote inside a field or after a closing quote,
        // belongs to the field, as most writers of such files meant.
        const char cByte = static_cast<char>(c);
        if (!add(&cByte, 1))
            return false;
        bFieldStart = false;
    }
    m_bFirst = false;
    m_nFieldCount = nField + 1;
    fields.resize(std::min(m_nFieldCount, m_nKeep));
    return true;
}

#include "cli/CsvReader.h"

#include <cerrno>

namespace {

constexpr std::size_t CSV_BUFFER_BYTES = 1 << 16;

}  // namespace

CCsvReader::CCsvReader(std::FILE* pStream) : m_pStream(pStream), m_buffer(CSV_BUFFER_BYTES) {}

bool CCsvReader::Fill()
{
    if (m_nError != 0)
        return false;
    m_nPos = 0;
    m_nEnd = std::fread(m_buffer.data(), 1, m_buffer.size(), m_pStream);
    if (m_nEnd == 0 && std::ferror(m_pStream))
        m_nError = errno != 0 ? errno : EIO;
    return m_nEnd > 0;
}

bool CCsvReader::ReadRecord(std::vector<std::string>& fields, bool& bUnclosed)
{
    bUnclosed = false;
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
        if (c == '\r' && Peek() != '\n') {
            bLoneCr = true;
            break;
        }
    }
    std::size_t nField = 0;
    if (fields.empty())
        fields.emplace_back();
    fields[0].clear();
    if (bLoneCr)
        fields[0].push_back('\r');
    std::string* pField = &fields[0];
    bool bQuoted = false;
    bool bFieldStart = !bLoneCr;
    for (;;) {
        // Runs of ordinary characters go over in one piece.
        std::size_t nStop = m_nPos;
        if (bQuoted) {
            while (nStop < m_nEnd && m_buffer[nStop] != '"')
                ++nStop;
        } else {
            while (nStop < m_nEnd) {
                const char c = m_buffer[nStop];
                if (c == ',' || c == '\n' || c == '\r' || c == '"')
                    break;
                ++nStop;
            }
        }
        if (nStop > m_nPos) {
            pField->append(&m_buffer[m_nPos], nStop - m_nPos);
            m_nConsumed += nStop - m_nPos;
            m_nPos = nStop;
            bFieldStart = bFieldStart && bQuoted;
        }
        const int c = Next();
        if (c < 0) {
            bUnclosed = bQuoted;
            break;
        }
        if (bQuoted) {
            if (Peek() == '"') {
                Next();
                pField->push_back('"');
            } else {
                bQuoted = false;
            }
            continue;
        }
        if (c == '"' && bFieldStart) {
            bQuoted = true;
            continue;
        }
        if (c == ',') {
            if (++nField == fields.size())
                fields.emplace_back();
            pField = &fields[nField];
            pField->clear();
            bFieldStart = true;
            continue;
        }
        if (c == '\n' || (c == '\r' && Peek() == '\n')) {
            const bool bCrLf = c == '\r';
            if (bCrLf)
                Next();
            if (m_bFirst)
                m_bCrLf = bCrLf;
            break;
        }
        // A lone CR, or a quote inside a field or after a closing quote,
        // belongs to the field, as most writers of such files meant.
        pField->push_back(static_cast<char>(c));
        bFieldStart = false;
    }
    m_bFirst = false;
    fields.resize(nField + 1);
    return true;
}

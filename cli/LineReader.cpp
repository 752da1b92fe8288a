#include "cli/LineReader.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/AsciiCase.h"
#include "platform/XdgDirectory.h"

#if FORMULA_LINE_EDITING
#include <histedit.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Plain reading: standard input line by line, a CR before the LF dropped.
bool ReadPlainLine(std::string& strLine)
{
    if (!std::getline(std::cin, strLine))
        return false;
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    return true;
}

#if FORMULA_LINE_EDITING
constexpr int HISTORY_LINES = 1000;

// Set by Ctrl-C; a read in progress, or the next, then returns.
volatile sig_atomic_t s_bInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    s_bInterrupted = 1;
}

// A byte that ended an ill-formed sequence: the start of the next character.
int s_nPendingByte = -1;

// One character of standard input for the editor, UTF-8 decoded; an
// ill-formed sequence reads as U+FFFD, as everywhere else in the tool, and
// the byte that showed it ill-formed starts the next character. Ctrl-C
// comes as a signal, typed either while the editor reads (the read fails
// with EINTR) or just before, between the prompt and the read, while the
// terminal still is in its ordinary mode: the flag catches that case.
int ReadCharacter(EditLine* /*pEdit*/, wchar_t* pChar)
{
    auto readByte = [](unsigned char& cByte) {
        if (s_bInterrupted != 0) {
            errno = EINTR;
            return -1;
        }
        if (s_nPendingByte >= 0) {
            cByte = static_cast<unsigned char>(s_nPendingByte);
            s_nPendingByte = -1;
            return 1;
        }
        return static_cast<int>(::read(STDIN_FILENO, &cByte, 1));
    };
    constexpr std::uint32_t REPLACEMENT = 0xFFFD;
    unsigned char cLead = 0;
    const int nRead = readByte(cLead);
    if (nRead <= 0)
        return nRead;
    // The continuation bytes a lead byte announces, and the least code point
    // that needs them (a smaller one is an overlong form).
    int nMore = 0;
    std::uint32_t nLeast = 0;
    if (cLead >= 0xC2 && cLead <= 0xDF) {
        nMore = 1;
        nLeast = 0x80;
    } else if (cLead >= 0xE0 && cLead <= 0xEF) {
        nMore = 2;
        nLeast = 0x800;
    } else if (cLead >= 0xF0 && cLead <= 0xF4) {
        nMore = 3;
        nLeast = 0x10000;
    }
    std::uint32_t nCode = cLead < 0x80 ? cLead : nMore == 0 ? REPLACEMENT : cLead & (0x3Fu >> nMore);
    for (int i = 0; i < nMore; ++i) {
        unsigned char cNext = 0;
        const int nNext = readByte(cNext);
        if (nNext < 0)
            return nNext;
        if (nNext == 0 || (cNext & 0xC0) != 0x80) {
            if (nNext > 0)
                s_nPendingByte = cNext;
            nCode = REPLACEMENT;
            break;
        }
        nCode = (nCode << 6) | (cNext & 0x3Fu);
    }
    if (nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF) || (nMore > 0 && nCode < nLeast))
        nCode = REPLACEMENT;
    *pChar = static_cast<wchar_t>(nCode);
    return 1;
}

// libedit keeps the line as wide characters and hands it over converted by
// the locale's character type, dropping what that cannot encode: in the C
// locale every letter beyond ASCII. The tool's texts are UTF-8 throughout
// (ReadCharacter decodes the keys as UTF-8), so the character type becomes
// the person's locale when that is UTF-8, else C.UTF-8. Numbers and messages
// keep the C locale.
void UseUtf8Characters()
{
    auto isUtf8 = []() {
        const std::string strCodeset = FoldedText(nl_langinfo(CODESET));
        return strCodeset == "utf-8" || strCodeset == "utf8";
    };
    if (std::setlocale(LC_CTYPE, "") != nullptr && isUtf8())
        return;
    for (const char* pszLocale : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, pszLocale) != nullptr && isUtf8())
            return;
    }
    std::setlocale(LC_CTYPE, "C");
}

// The length of strText's first nBytes bytes cut back to a whole character:
// a completion never inserts part of one.
std::size_t WholeCharacters(const std::string& strText, std::size_t nBytes)
{
    while (nBytes > 0 && nBytes < strText.size() && (static_cast<unsigned char>(strText[nBytes]) & 0xC0) == 0x80)
        --nBytes;
    return nBytes;
}

// Characters a completed word may hold: those of names and of the session's
// commands.
bool IsWordCharacter(char c)
{
    const auto uc = static_cast<unsigned char>(c);
    return uc >= 0x80 || (uc >= '0' && uc <= '9') || (uc >= 'A' && uc <= 'Z') || (uc >= 'a' && uc <= 'z') ||
           c == '_' || c == '.' || c == ':';
}
#endif

}  // namespace

std::string CLineReader::HistoryFile()
{
    const std::filesystem::path base = XdgBaseDirectory("XDG_STATE_HOME", ".local/state");
    return base.empty() ? std::string() : (base / "formula" / "history").string();
}

std::vector<std::string> CLineReader::Matching(const std::vector<std::string>& candidates,
                                               const std::string& strStart)
{
    std::vector<std::string> matches;
    const std::string strFolded = FoldedText(strStart);
    for (const std::string& strCandidate : candidates) {
        if (strCandidate.size() >= strStart.size() &&
            FoldedText(std::string_view(strCandidate).substr(0, strStart.size())) == strFolded &&
            std::find_if(matches.begin(), matches.end(),
                         [&](const std::string& strKnown) { return SameText(strKnown, strCandidate); }) ==
                matches.end())
            matches.push_back(strCandidate);
    }
    std::sort(matches.begin(), matches.end());
    return matches;
}

#if FORMULA_LINE_EDITING

class CLineReader::CEditor {
public:
    CEditor() : m_pEdit(el_init("formula", stdin, stderr, stderr)), m_pHistory(history_init())
    {
        HistEvent event;
        history(m_pHistory, &event, H_SETSIZE, HISTORY_LINES);
        history(m_pHistory, &event, H_SETUNIQUE, 1);
        m_strHistoryFile = HistoryFile();
        if (!m_strHistoryFile.empty())
            history(m_pHistory, &event, H_LOAD, m_strHistoryFile.c_str());
        el_set(m_pEdit, EL_EDITOR, "emacs");
        el_set(m_pEdit, EL_GETCFN, &ReadCharacter);
        // Ctrl-C interrupts a read instead of ending the program, for as
        // long as the session edits its lines.
        struct sigaction action = {};
        action.sa_handler = &OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousAction);
        el_set(m_pEdit, EL_HIST, history, m_pHistory);
        el_set(m_pEdit, EL_PROMPT, &CEditor::Prompt);
        el_set(m_pEdit, EL_CLIENTDATA, this);
        // The wide form keeps the two texts as given; the narrow one copies
        // them and never frees the copies.
        el_wset(m_pEdit, EL_ADDFN, L"formula-complete", L"complete a name or command", &CEditor::Complete);
        el_set(m_pEdit, EL_BIND, "^I", "formula-complete", nullptr);
    }
    ~CEditor()
    {
        sigaction(SIGINT, &m_previousAction, nullptr);
        history_end(m_pHistory);
        el_end(m_pEdit);
    }
    CEditor(const CEditor&) = delete;
    CEditor& operator=(const CEditor&) = delete;

    READ_RESULT Read(const std::string& strPrompt, std::string& strLine, bool bRemember)
    {
        m_strPrompt = strPrompt;
        // A Ctrl-C during a calculation, which cannot be interrupted, is
        // forgotten.
        s_bInterrupted = 0;
        // The editor prints its prompt before it sets the terminal up; keys
        // typed in between would be read a line at a time, and a Ctrl-D
        // there lost. So the terminal reads key by key before the prompt.
        termios saved = {};
        const bool bSaved = tcgetattr(STDIN_FILENO, &saved) == 0;
        if (bSaved) {
            termios keys = saved;
            keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            keys.c_cc[VMIN] = 1;
            keys.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &keys);
        }
        int nCount = 0;
        const char* pszLine = el_gets(m_pEdit, &nCount);
        if (bSaved)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        if (s_bInterrupted != 0) {
            s_bInterrupted = 0;
            std::fputs("\n", stderr);
            el_reset(m_pEdit);
            return READ_INTERRUPTED;
        }
        if (pszLine == nullptr || nCount <= 0) {
            std::fputs("\n", stderr);
            return READ_END;
        }
        strLine.assign(pszLine, static_cast<std::size_t>(nCount));
        while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r'))
            strLine.pop_back();
        if (bRemember && strLine.find_first_not_of(" \t") != std::string::npos)
            Remember(strLine);
        return READ_LINE;
    }

    void SetWords(std::function<std::vector<std::string>()> words) { m_words = std::move(words); }

private:
    // Keeps the line, and the history file with it, so that a session that
    // ends any way at all has kept what was typed.
    void Remember(const std::string& strLine)
    {
        HistEvent event;
        history(m_pHistory, &event, H_ENTER, strLine.c_str());
        if (m_strHistoryFile.empty())
            return;
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(m_strHistoryFile).parent_path(), error);
        history(m_pHistory, &event, H_SAVE, m_strHistoryFile.c_str());
    }

    static char* Prompt(EditLine* pEdit)
    {
        void* pData = nullptr;
        el_get(pEdit, EL_CLIENTDATA, &pData);
        return static_cast<CEditor*>(pData)->m_strPrompt.data();
    }

    // Tab: completes the word before the cursor, as far as the candidates
    // agree, or lists them when they agree no further.
    static unsigned char Complete(EditLine* pEdit, int)
    {
        void* pData = nullptr;
        el_get(pEdit, EL_CLIENTDATA, &pData);
        const CEditor& editor = *static_cast<CEditor*>(pData);
        const LineInfo* pInfo = el_line(pEdit);
        const char* pStart = pInfo->cursor;
        while (pStart > pInfo->buffer && IsWordCharacter(pStart[-1]))
            --pStart;
        const std::string strWord(pStart, pInfo->cursor);
        if (strWord.empty() || !editor.m_words)
            return CC_ERROR;
        const std::vector<std::string> matches = Matching(editor.m_words(), strWord);
        if (matches.empty())
            return CC_ERROR;
        std::size_t nCommon = matches.front().size();
        for (const std::string& strMatch : matches) {
            std::size_t n = 0;
            while (n < nCommon && n < strMatch.size() &&
                   FoldAscii(static_cast<unsigned char>(strMatch[n])) ==
                       FoldAscii(static_cast<unsigned char>(matches.front()[n])))
                ++n;
            nCommon = n;
        }
        nCommon = WholeCharacters(matches.front(), nCommon);
        if (nCommon > strWord.size()) {
            const std::string strRest = matches.front().substr(strWord.size(), nCommon - strWord.size());
            el_insertstr(pEdit, strRest.c_str());
            return CC_REFRESH;
        }
        if (matches.size() == 1)
            return CC_ERROR;
        std::string strList = "\n";
        for (const std::string& strMatch : matches)
            strList += strMatch + "  ";
        strList += "\n";
        std::fputs(strList.c_str(), stderr);
        return CC_REDISPLAY;
    }

    EditLine* m_pEdit;
    History* m_pHistory;
    std::string m_strPrompt;
    std::string m_strHistoryFile;
    std::function<std::vector<std::string>()> m_words;
    struct sigaction m_previousAction = {};
};

CLineReader::CLineReader(bool bTerminal)
{
    if (bTerminal) {
        UseUtf8Characters();
        m_pEditor = std::make_unique<CEditor>();
    }
}

#else

// Without the library there is nothing to edit with.
class CLineReader::CEditor {
public:
    READ_RESULT Read(const std::string&, std::string&, bool) { return READ_END; }
    void SetWords(std::function<std::vector<std::string>()>) {}
};

CLineReader::CLineReader(bool /*bTerminal*/) {}

#endif

CLineReader::~CLineReader() = default;

bool CLineReader::Edits() const
{
    return m_pEditor != nullptr;
}

void CLineReader::SetWords(std::function<std::vector<std::string>()> words)
{
    if (m_pEditor)
        m_pEditor->SetWords(std::move(words));
}

CLineReader::READ_RESULT CLineReader::Read(const std::string& strPrompt, std::string& strLine, bool bRemember)
{
    if (m_pEditor)
        return m_pEditor->Read(strPrompt, strLine, bRemember);
    if (!strPrompt.empty()) {
        std::fputs(strPrompt.c_str(), stderr);
        std::fflush(stderr);
    }
    if (ReadPlainLine(strLine))
        return READ_LINE;
    if (!strPrompt.empty())
        std::fputs("\n", stderr);
    return READ_END;
}

// The lines a session reads: its formulas and commands, and the answers to
// the questions for missing values.
//
// On a terminal, where the system has the line-editing library, a person
// edits the line with the cursor keys, recalls earlier lines with the arrows
// (kept between sessions in $XDG_STATE_HOME/formula/history, else
// ~/.local/state/formula/history), completes words with Tab, and Ctrl-C
// gives up the line being typed. Otherwise lines are read as they come, with
// the prompt on standard error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CLineReader {
public:
    enum READ_RESULT {
        READ_LINE,         // a line was read
        READ_END,          // the end of the input (Ctrl-D on an empty line)
        READ_INTERRUPTED,  // Ctrl-C: the person gave the line up
    };

    // bTerminal: standard input is a terminal, where lines may be edited.
    explicit CLineReader(bool bTerminal);
    ~CLineReader();
    CLineReader(const CLineReader&) = delete;
    CLineReader& operator=(const CLineReader&) = delete;

    // Reads one line after strPrompt, without its line end. bRemember: the
    // line goes into the history.
    READ_RESULT Read(const std::string& strPrompt, std::string& strLine, bool bRemember);
    // The words Tab completes; asked for at each Tab.
    void SetWords(std::function<std::vector<std::string>()> words);
    // True when lines are edited (a terminal and the library).
    bool Edits() const;

    // The file that keeps the history: $XDG_STATE_HOME/formula/history when
    // that is an absolute path, else $HOME/.local/state/formula/history;
    // empty without either.
    static std::string HistoryFile();
    // The words of candidates that start with strStart (letter case aside),
    // for completion.
    static std::vector<std::string> Matching(const std::vector<std::string>& candidates, const std::string& strStart);

private:
    class CEditor;
    std::unique_ptr<CEditor> m_pEditor;
};

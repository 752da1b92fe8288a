// The formula tool as a person uses it: each case runs the built program in a
// process of its own, with a fresh registry file and home directory, feeds it
// standard input from a file or types at it through a pseudo-terminal, and
// compares what it prints and the status it exits with.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RUN_RESULT {
    int nExit;
    std::string strOut;
    std::string strErr;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& strText)
{
    std::ofstream stream(path, std::ios::binary);
    stream << strText;
}

int ExitStatus(int nWaitStatus)
{
    return WIFEXITED(nWaitStatus) ? WEXITSTATUS(nWaitStatus) : 128 + WTERMSIG(nWaitStatus);
}

// Pointers into strings for argv and envp; the strings must outlive them.
std::vector<char*> CArray(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& str : strings)
        pointers.push_back(str.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string Printable(const RUN_RESULT& result)
{
    return "exit " + std::to_string(result.nExit) + "\n--- stdout\n" + result.strOut + "--- stderr\n" +
           result.strErr;
}

// The program on a pseudo-terminal, so that its standard input is a terminal
// a person types at.
class CTerminal {
public:
    CTerminal(std::vector<std::string> argv, std::vector<std::string> environment)
    {
        std::vector<char*> args = CArray(argv);
        std::vector<char*> envp = CArray(environment);
        m_pid = forkpty(&m_fdMaster, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~CTerminal()
    {
        if (m_fdMaster >= 0)
            close(m_fdMaster);
        if (m_pid > 0 && !m_bReaped)
            waitpid(m_pid, nullptr, 0);
    }
    CTerminal(const CTerminal&) = delete;
    CTerminal& operator=(const CTerminal&) = delete;

    bool Started() const { return m_pid > 0 && m_fdMaster >= 0; }

    // True once strText has appeared in the output after what earlier calls
    // consumed; false at the end of the output. The guard only keeps a hung
    // program from hanging the test.
    bool WaitFor(const std::string& strText)
    {
        for (;;) {
            const std::size_t nFound = m_strTranscript.find(strText, m_nConsumed);
            if (nFound != std::string::npos) {
                m_nConsumed = nFound + strText.size();
                return true;
            }
            if (!ReadMore())
                return false;
        }
    }

    void Type(const std::string& strText)
    {
        ASSERT_EQ(write(m_fdMaster, strText.data(), strText.size()), static_cast<ssize_t>(strText.size()));
    }

    // Reads to the end of the output and returns the exit status.
    int Finish()
    {
        while (ReadMore()) {
        }
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        m_bReaped = true;
        return ExitStatus(nStatus);
    }

    const std::string& Transcript() const { return m_strTranscript; }

private:
    bool ReadMore()
    {
        constexpr int GUARD_MILLISECONDS = 60000;
        pollfd poll_fd{m_fdMaster, POLLIN, 0};
        if (poll(&poll_fd, 1, GUARD_MILLISECONDS) <= 0)
            return false;
        char szBuffer[512];
        const ssize_t nRead = read(m_fdMaster, szBuffer, sizeof szBuffer);
        if (nRead <= 0)
            return false;  // Linux reports the closed terminal as EIO
        m_strTranscript.append(szBuffer, static_cast<std::size_t>(nRead));
        return true;
    }

    pid_t m_pid = -1;
    int m_fdMaster = -1;
    bool m_bReaped = false;
    std::string m_strTranscript;
    std::size_t m_nConsumed = 0;
};

// Just enough JSON to check the tool's objects: null, booleans, numbers,
// strings with escapes, arrays and objects.
struct JSON_VALUE {
    char cKind = 'n';  // n null, b boolean, d number, s string, a array, o object
    bool bValue = false;
    double dValue = 0;
    std::string strValue;
    std::vector<JSON_VALUE> items;
    std::map<std::string, JSON_VALUE> members;
};

class CJsonReader {
public:
    // False unless strText is exactly one JSON value.
    static bool Parse(const std::string& strText, JSON_VALUE& value)
    {
        CJsonReader reader(strText);
        return reader.ReadValue(value) && reader.SkipBlanks() == strText.size();
    }

private:
    explicit CJsonReader(const std::string& strText) : m_strText(strText) {}

    std::size_t SkipBlanks()
    {
        while (m_nPos < m_strText.size() && std::isspace(static_cast<unsigned char>(m_strText[m_nPos])))
            ++m_nPos;
        return m_nPos;
    }

    bool Take(char c)
    {
        SkipBlanks();
        if (m_nPos < m_strText.size() && m_strText[m_nPos] == c) {
            ++m_nPos;
            return true;
        }
        return false;
    }

    bool Word(const char* szWord)
    {
        const std::string strWord(szWord);
        if (m_strText.compare(m_nPos, strWord.size(), strWord) != 0)
            return false;
        m_nPos += strWord.size();
        return true;
    }

    bool ReadString(std::string& strOut)
    {
        if (!Take('"'))
            return false;
        while (m_nPos < m_strText.size()) {
            const char c = m_strText[m_nPos++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                strOut += c;
                continue;
            }
            if (m_nPos >= m_strText.size())
                return false;
            const char cEscape = m_strText[m_nPos++];
            const std::string strPlain = "\"\\/bfnrt";
            const std::string strMeaning = "\"\\/\b\f\n\r\t";
            if (cEscape == 'u') {
                if (m_nPos + 4 > m_strText.size())
                    return false;
                strOut += static_cast<char>(std::stoi(m_strText.substr(m_nPos, 4), nullptr, 16));
                m_nPos += 4;
            } else if (strPlain.find(cEscape) != std::string::npos) {
                strOut += strMeaning[strPlain.find(cEscape)];
            } else {
                return false;
            }
        }
        return false;
    }

    bool ReadValue(JSON_VALUE& value)
    {
        SkipBlanks();
        if (m_nPos >= m_strText.size())
            return false;
        const char c = m_strText[m_nPos];
        if (c == '"') {
            value.cKind = 's';
            return ReadString(value.strValue);
        }
        if (c == '[') {
            value.cKind = 'a';
            ++m_nPos;
            if (Take(']'))
                return true;
            do {
                value.items.emplace_back();
                if (!ReadValue(value.items.back()))
                    return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '{') {
            value.cKind = 'o';
            ++m_nPos;
            if (Take('}'))
                return true;
            do {
                std::string strKey;
                SkipBlanks();
                if (!ReadString(strKey) || !Take(':') || !ReadValue(value.members[strKey]))
                    return false;
            } while (Take(','));
            return Take('}');
        }
        if (Word("null"))
            return true;
        if (Word("true") || Word("false")) {
            value.cKind = 'b';
            value.bValue = m_strText[m_nPos - 1] == 'e' && m_strText[m_nPos - 2] == 'u';
            return true;
        }
        const char* pStart = m_strText.c_str() + m_nPos;
        char* pEnd = nullptr;
        value.dValue = std::strtod(pStart, &pEnd);
        if (pEnd == pStart)
            return false;
        value.cKind = 'd';
        m_nPos += static_cast<std::size_t>(pEnd - pStart);
        return true;
    }

    const std::string& m_strText;
    std::size_t m_nPos = 0;
};

class CCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string strTemplate = (fs::temp_directory_path() / "formula-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_dir = strTemplate;
    }

    void TearDown() override { fs::remove_all(m_dir); }

    // A clean environment: this test's registry and home, nothing of the
    // person running the tests but PATH and the sanitizers' settings.
    std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> environment = {"HOME=" + m_dir.string(),
                                                "FORMULA_REGISTRY=" + (m_dir / "registry").string()};
        for (const char* szName : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* szValue = std::getenv(szName))
                environment.push_back(std::string(szName) + "=" + szValue);
        }
        // An extra NAME=value replaces NAME; a bare NAME removes it.
        for (const std::string& strExtra : extra) {
            const std::string strName = strExtra.substr(0, strExtra.find('='));
            std::erase_if(environment, [&](const std::string& strEntry) { return strEntry.rfind(strName + "=", 0) == 0; });
            if (strExtra.find('=') != std::string::npos)
                environment.push_back(strExtra);
        }
        return environment;
    }

    RUN_RESULT Run(const std::vector<std::string>& args, const std::string& strInput = "",
                   const std::vector<std::string>& extraEnvironment = {},
                   const std::string& strProgram = FORMULA_CLI_PATH) const
    {
        const fs::path inPath = m_dir / "stdin";
        const fs::path outPath = m_stdoutPath.empty() ? m_dir / "stdout" : m_stdoutPath;
        const fs::path errPath = m_dir / "stderr";
        WriteFile(inPath, strInput);
        std::vector<std::string> argv = {strProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = Environment(extraEnvironment);
        std::vector<char*> argvPointers = CArray(argv);
        std::vector<char*> envPointers = CArray(environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        // A pipe whose reader has gone: the parent closes the reading end
        // before the program starts, and its own writing end after.
        int fdPipe[2] = {-1, -1};
        if (m_bClosedPipe) {
            if (pipe(fdPipe) != 0)
                return {-1, "", "cannot make a pipe"};
            close(fdPipe[0]);
            posix_spawn_file_actions_adddup2(&actions, fdPipe[1], 1);
            posix_spawn_file_actions_addclose(&actions, fdPipe[1]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // SIGPIPE as a shell leaves it, whatever the test runner does with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        const int nSpawn =
            posix_spawn(&pid, argvPointers[0], &actions, &attributes, argvPointers.data(), envPointers.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (fdPipe[1] >= 0)
            close(fdPipe[1]);
        if (nSpawn != 0)
            return {-1, "", "cannot start " + strProgram + ": " + std::strerror(nSpawn)};
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        const bool bOutputRead = m_stdoutPath.empty() && !m_bClosedPipe;
        return {ExitStatus(nStatus), bOutputRead ? ReadFile(outPath) : "", ReadFile(errPath)};
    }

    fs::path m_dir;
    fs::path m_stdoutPath;  // where standard output goes, when not to a file of the test's
    bool m_bClosedPipe = false;  // standard output is a pipe nobody reads
};

// A command line and what the tool prints for it. An empty stderr text means
// standard error must stay empty.
struct CLI_CASE {
    std::vector<std::string> args;
    int nExit;
    const char* szStdout;
    const char* szStderrPart;
};

void CheckCase(const CLI_CASE& row, const RUN_RESULT& result)
{
    EXPECT_EQ(result.nExit, row.nExit) << Printable(result);
    EXPECT_EQ(result.strOut, row.szStdout) << Printable(result);
    if (*row.szStderrPart == '\0')
        EXPECT_EQ(result.strErr, "") << Printable(result);
    else
        EXPECT_NE(result.strErr.find(row.szStderrPart), std::string::npos) << Printable(result);
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string strText;
    for (const std::string& strArg : args)
        strText += "[" + strArg + "] ";
    return strText;
}

TEST_F(CCliTest, CalculatesWhatTheCommandLineAsks)
{
    const CLI_CASE rows[] = {
        {{"y = sqrt(a^2 + b^2)", "a=3", "b=4"}, 0, "y = 5\n", ""},
        {{"y = a/b", "a=7", "b=2"}, 0, "y = 3.5\n", ""},
        {{"y = a/3", "a=1"}, 0, "y = 0.333333333333333\n", ""},
        {{"y = a*b", "a=1e20", "b=3"}, 0, "y = 3e+20\n", ""},
        {{"total cost = price * qty", "price=2.5", "QTY = 4"}, 0, "total cost = 10\n", ""},
        // Integer types: the quotient takes the left operand's type.
        {{"y = a/b", "a=7:i4", "b=2"}, 0, "y = 3\n", ""},
        {{"y = bitxor(a, b)", "a=12:i4", "b=10:i2"}, 0, "y = 6\n", ""},
        {{"--int", "y = bitand(a, b)", "a=12", "b=10"}, 0, "y = 8\n", ""},
        // A formula for a variable takes its place, with or without a target.
        {{"y = a * b", "a=2", "b=q = c + 1", "c=4"}, 0, "y = 10\n", ""},
        {{"y = a * b", "b=c + 1", "c=4", "a=2"}, 0, "y = 10\n", ""},
        {{"y = A1:A3", "A1=1", "a2=2.5", "A3=-3"}, 0, "y = [1, 2.5, -3]\n", ""},
        {{"y = sum(A1:A3)", "A1=1", "A2=2", "A3=3"}, 0, "y = 6\n", ""},
        {{"2 * (3 + 4)"}, 0, "14\n", ""},
        {{"y = sin(x)", "x=90"}, 0, "y = 1\n", ""},
        {{"--angle", "rad", "y = cos(x)", "x=0"}, 0, "y = 1\n", ""},
        {{"--angle=grad", "y = sin(x)", "x=100"}, 0, "y = 1\n", ""},
        {{"--names", "2", "y = int(x)", "x=2.5"}, 0, "y = 2\n", ""},
        {{"--solve", "x", "y = a + x"}, 0, "x=(y-a)\n", ""},
        {{"--solve", "x", "y = a + x", "y=10", "a=3"}, 0, "x=(y-a)\nx = 7\n", ""},
        {{"--call", "sqrt", "16"}, 0, "4\n", ""},
        {{"--call", "+", "2", "3"}, 0, "5\n", ""},
        {{"--call", "6", "-4"}, 0, "4\n", ""},
        {{"y = a", "a=1", "z=2"}, 0, "y = 1\n", "no variable z"},
        // A formula brings back a variable that another formula replaced.
        {{"y = a + b", "a=c+1", "b=a*2", "c=1"}, 0, "y = 6\n", ""},
        {{"y = a + b", "b=a*2", "a=c+1", "c=1"}, 0, "y = 6\n", ""},
        {{"y = if(a > 0, b, c)", "a=1", "b=2", "c=d+1"}, 0, "y = 2\n", ""},
    };
    for (const CLI_CASE& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        CheckCase(row, Run(row.args));
    }
}

TEST_F(CCliTest, ExplainsEachFailureWithItsStatus)
{
    const CLI_CASE rows[] = {
        {{"y = a/b", "a=1", "b=0"}, 1, "", "division by zero"},
        {{"y = (a"}, 1, "", "syntax error"},
        {{"y = sqrt(a)", "a=-1"}, 1, "", "outside the function's domain"},
        {{"y = a^b", "a=1e300", "b=2"}, 1, "", "overflow"},
        {{"y = bitand(a, b)", "a=12", "b=10"}, 1, "", "need integers"},
        {{"y = int(x)", "x=2.5"}, 1, "", "not available in this name set"},
        {{"y = sum(a)", "a=1"}, 1, "", "need a range"},
        {{"x = x + 1", "x=1"}, 1, "", "uses its own target"},
        {{"y = a * b", "a=2", "b=c +"}, 1, "", "the value of b: syntax error"},
        // A value that needs the variable it gives a value to has none.
        {{"y = 2 * a", "a=a"}, 1, "", "the value of a uses a itself"},
        {{"y = 2 * a", "a=q = sqrt(A) + 1"}, 1, "", "the value of a uses a itself"},
        {{"y = a + b", "a=b+1", "b=a*2"}, 1, "", "the value of b uses b itself (b -> a -> b)"},
        {{"--solve", "x", "y = x + x"}, 1, "", "must occur exactly once"},
        {{"--solve", "x", "y = a ^ x"}, 1, "", "cannot be undone"},
        {{"--solve", "z", "y = a + x"}, 1, "", "has no variable z"},
        {{"--solve", "x", "y = x + 1" + std::string(400, '9')}, 1, "", "a number too large to write"},
        {{"--call", "nosuch", "1"}, 1, "", "no builtin is called nosuch"},
        {{"--call", "/", "1", "0"}, 1, "", "division by zero"},
        {{"--call", "int", "2.5"}, 1, "", "not available in this name set"},
        // Usage errors are found before the server is asked anything.
        {{"--angle", "turns", "y = 1"}, 2, "", "--angle takes deg, rad or grad"},
        {{"--names", "3", "y = 1"}, 2, "", "--names takes 1 or 2"},
        {{"--frobnicate"}, 2, "", "unknown option --frobnicate"},
        {{"y = a", "a"}, 2, "", "expected NAME=VALUE"},
        {{"y = a", "a=7:i8"}, 2, "", "unknown number type 'i8'"},
        {{"y = a", "a=2.5:i4"}, 2, "", "2.5 is not a 32-bit integer"},
        {{"y = a", "a=40000:i2"}, 2, "", "40000 is not a 16-bit integer"},
        {{"y = a", "a="}, 2, "", "a: no value"},
        {{"--call", "sqrt"}, 2, "", "one or two values"},
        {{"--solve"}, 2, "", "--solve needs a value"},
        {{"--solve", "x", "--call", "sqrt", "4"}, 2, "", "choose one of"},
        // Without a terminal a missing value cannot be asked for.
        {{"y = a + b", "a=1"}, 3, "", "missing value for b (give it as b=VALUE)"},
        // A truncated sequence in a name reaches the engine as one U+FFFD.
        {{"y = x\xe2\x82" "A"}, 3, "", "missing value for x\xef\xbf\xbd" "A (give it as"},
    };
    for (const CLI_CASE& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        CheckCase(row, Run(row.args));
    }
}

TEST_F(CCliTest, HelpVersionAndCatalogue)
{
    const RUN_RESULT help = Run({"--help"});
    EXPECT_EQ(help.nExit, 0);
    EXPECT_EQ(help.strOut.rfind("Usage: formula", 0), 0u) << help.strOut;
    EXPECT_NE(help.strOut.find("FORMULA_SERVER"), std::string::npos) << help.strOut;
    EXPECT_NE(help.strOut.find("4 formula server not available"), std::string::npos) << help.strOut;

    const RUN_RESULT version = Run({"--version"});
    EXPECT_EQ(version.nExit, 0);
    EXPECT_EQ(version.strOut.rfind("formula ", 0), 0u) << version.strOut;

    const RUN_RESULT builtins = Run({"--builtins"});
    EXPECT_EQ(builtins.nExit, 0) << Printable(builtins);
    const char* lines[] = {
        "     1  +         infix     yes\n",
        "    10  sqrt      function  yes\n",
        "    21  ^         infix     no\n",
        "  1000  (         opening   no\n",
        "  1025  mean      function  no\n",
    };
    for (const char* szLine : lines)
        EXPECT_NE(builtins.strOut.find(szLine), std::string::npos) << szLine << builtins.strOut;
    // The prefix minus has no word of its own, and comparison words exist only
    // inside conditionals.
    EXPECT_EQ(builtins.strOut.find("\n     6  "), std::string::npos) << builtins.strOut;
    EXPECT_EQ(builtins.strOut.find("  1002  "), std::string::npos) << builtins.strOut;
}

TEST_F(CCliTest, JsonObjectsCarryTheFields)
{
    struct JSON_CASE {
        std::vector<std::string> args;
        int nExit;
        const char* szKey;  // the member that tells what the object is
        const char* szText;  // its string value, or "" when it is not a string
    };
    const JSON_CASE rows[] = {
        {{"--json", "y = a/b", "a=7", "b=2"}, 0, "target", "y"},
        {{"--json", "y = a + b", "a=1"}, 3, "missing", "b"},
        {{"--json", "y = a/b", "a=1", "b=0"}, 1, "error", "division by zero"},
        {{"--json", "--solve", "x", "y = a + x"}, 0, "solved", "x=(y-a)"},
        {{"--json", "y = a", "a\"b\\c"}, 2, "error",
         "expected NAME=VALUE after the formula, not 'a\"b\\c' (formula --help shows the usage)"},
        {{"--json", "--call", "sqrt", "16"}, 0, "builtin", "sqrt"},
    };
    for (const JSON_CASE& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        const RUN_RESULT result = Run(row.args);
        EXPECT_EQ(result.nExit, row.nExit) << Printable(result);
        EXPECT_EQ(result.strErr, "") << Printable(result);
        ASSERT_EQ(std::count(result.strOut.begin(), result.strOut.end(), '\n'), 1) << Printable(result);
        JSON_VALUE object;
        ASSERT_TRUE(CJsonReader::Parse(result.strOut, object)) << result.strOut;
        ASSERT_EQ(object.cKind, 'o') << result.strOut;
        ASSERT_EQ(object.members.count(row.szKey), 1u) << result.strOut;
        EXPECT_EQ(object.members[row.szKey].strValue, row.szText) << result.strOut;
    }

    JSON_VALUE value;
    ASSERT_TRUE(CJsonReader::Parse(Run({"--json", "y = a/b", "a=7", "b=2"}).strOut, value));
    EXPECT_EQ(value.members["value"].cKind, 'd');
    EXPECT_EQ(value.members["value"].dValue, 3.5);

    ASSERT_TRUE(CJsonReader::Parse(Run({"--json", "y = A1:A2", "A1=1", "A2=-2.5"}).strOut, value = {}));
    ASSERT_EQ(value.members["value"].items.size(), 2u);
    EXPECT_EQ(value.members["value"].items[1].dValue, -2.5);

    ASSERT_TRUE(CJsonReader::Parse(Run({"--json", "y = a/b", "a=1", "b=0"}).strOut, value = {}));
    EXPECT_EQ(value.members["status"].dValue, 2);

    ASSERT_TRUE(CJsonReader::Parse(Run({"--json", "= ln(x)", "x=0"}).strOut, value = {}));
    EXPECT_EQ(value.members["target"].cKind, 'n');
    EXPECT_EQ(value.members["value"].strValue, "-inf");

    ASSERT_TRUE(CJsonReader::Parse(Run({"--json", "--builtins"}).strOut, value = {}));
    const std::vector<JSON_VALUE>& builtins = value.members["builtins"].items;
    const auto sqrt = std::find_if(builtins.begin(), builtins.end(), [](const JSON_VALUE& entry) {
        return entry.members.at("word").strValue == "sqrt";
    });
    ASSERT_NE(sqrt, builtins.end());
    EXPECT_EQ(sqrt->members.at("id").dValue, 10);
    EXPECT_EQ(sqrt->members.at("syntax").strValue, "function");
    EXPECT_TRUE(sqrt->members.at("invertible").bValue);
}

// An engine's error as JSON: the tool's text of the status, the engine's own
// message, and the column and token, null when the error has no place.
struct JSON_ERROR_ROW {
    std::vector<std::string> args;
    const char* szError;
    int nStatus;
    int nPosition;        // 0: null
    const char* szToken;  // null: null
};

void CheckJsonErrors(const JSON_ERROR_ROW* pRows, std::size_t nRows, const std::function<RUN_RESULT(const std::vector<std::string>&)>& run)
{
    for (std::size_t i = 0; i < nRows; ++i) {
        const JSON_ERROR_ROW& row = pRows[i];
        SCOPED_TRACE(Joined(row.args));
        const RUN_RESULT result = run(row.args);
        EXPECT_EQ(result.nExit, 1) << Printable(result);
        JSON_VALUE object;
        ASSERT_TRUE(CJsonReader::Parse(result.strOut, object)) << Printable(result);
        EXPECT_EQ(object.members["error"].strValue, row.szError) << result.strOut;
        EXPECT_EQ(object.members["status"].dValue, row.nStatus) << result.strOut;
        EXPECT_EQ(object.members["message"].cKind, 's') << result.strOut;
        EXPECT_FALSE(object.members["message"].strValue.empty()) << result.strOut;
        ASSERT_EQ(object.members.count("position"), 1u) << result.strOut;
        ASSERT_EQ(object.members.count("token"), 1u) << result.strOut;
        if (row.nPosition == 0) {
            EXPECT_EQ(object.members["position"].cKind, 'n') << result.strOut;
        } else {
            EXPECT_EQ(object.members["position"].dValue, row.nPosition) << result.strOut;
        }
        if (row.szToken == nullptr) {
            EXPECT_EQ(object.members["token"].cKind, 'n') << result.strOut;
        } else {
            EXPECT_EQ(object.members["token"].cKind, 's') << result.strOut;
            EXPECT_EQ(object.members["token"].strValue, row.szToken) << result.strOut;
        }
    }
}

TEST_F(CCliTest, JsonErrorsCarryMessagePositionAndToken)
{
    // Errors of calls that were given no formula text have no place.
    const JSON_ERROR_ROW rows[] = {
        {{"--json", "--call", "/", "1", "0"}, "division by zero", 2, 0, nullptr},
        {{"--json", "--call", "int", "2.5"}, "not available in this name set, or the builtin needs integers (use --int or VALUE:i4)", 6, 0, nullptr},
        {{"--json", "--solve", "x", "y = x + x"}, "cannot be solved for that variable: it must occur exactly once on the right", 1, 0, nullptr},
        {{"--json", "x = x + 1", "x=1"}, "the formula uses its own target", 12, 0, nullptr},
    };
    CheckJsonErrors(rows, std::size(rows), [this](const std::vector<std::string>& args) { return Run(args); });
}

// An error names the column of the text as typed, and its token.
TEST_F(CCliTest, ErrorsNameTheirColumnAndToken)
{
    const CLI_CASE rows[] = {
        {{"y = a + * b"}, 1, "", "formula: syntax error at column 9: "},
        {{"y = (a + * b"}, 1, "", "formula: syntax error at column 10: "},
        // Columns count characters as typed; the engine counts UTF-16 units.
        {{"y = x\xF0\x9F\x98\x80 + * b"}, 1, "", "syntax error at column 10: "},
        {{"gr\xC3\xB6\xC3\x9F" "e = (a + * b"}, 1, "", "syntax error at column 14: "},
        // An expression without a target: the column of what was typed.
        {{"2 * (3 + * 4)"}, 1, "", "syntax error at column 10: "},
        {{"y = a * b", "a=2", "b=c + * d"}, 1, "", "the value of b: syntax error at column 5: "},
        {{"y = a/(b-c)", "a=1", "b=2", "c=2"}, 1, "", "division by zero in "},
        {{"y = a/(b-c)", "a=1", "b=2", "c=2"}, 1, "", " at column 6"},
    };
    for (const CLI_CASE& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        const RUN_RESULT result = Run(row.args);
        CheckCase(row, result);
        // Standard error is a file: no caret.
        EXPECT_EQ(result.strErr.find('^'), std::string::npos) << Printable(result);
    }

    const JSON_ERROR_ROW jsonRows[] = {
        {{"--json", "y = a + * b"}, "syntax error", 7, 9, "*"},
        {{"--json", "y = a * b", "a=2", "b=c + * d"}, "the value of b: syntax error", 7, 5, "*"},
        {{"--json", "y = 2 + floor(a)", "--names", "2"}, "not available in this name set", 6, 9, "floor"},
        {{"--json", "y = a/(b-c)", "a=1", "b=2", "c=2"}, "division by zero", 2, 6, "/"},
        {{"--json", "a/(b-c)", "a=1", "b=2", "c=2"}, "division by zero", 2, 2, "/"},
    };
    CheckJsonErrors(jsonRows, std::size(jsonRows), [this](const std::vector<std::string>& args) { return Run(args); });
}

TEST_F(CCliTest, CaretPointsIntoTheFormulaAtATerminal)
{
    CTerminal command({FORMULA_CLI_PATH, "y = a + * b"}, Environment());
    ASSERT_TRUE(command.Started());
    ASSERT_TRUE(command.WaitFor("formula: syntax error at column 9: ")) << command.Transcript();
    ASSERT_TRUE(command.WaitFor("\n    y = a + * b\r\n            ^\r\n")) << command.Transcript();
    EXPECT_EQ(command.Finish(), 1) << command.Transcript();

    // A session shows the same, and goes on.
    CTerminal session({FORMULA_CLI_PATH}, Environment());
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitFor("> ")) << session.Transcript();
    session.Type("z = 2 ** 3\n");
    ASSERT_TRUE(session.WaitFor("formula: syntax error at column 8: ")) << session.Transcript();
    ASSERT_TRUE(session.WaitFor("\n    z = 2 ** 3\r\n           ^\r\n")) << session.Transcript();
    ASSERT_TRUE(session.WaitFor("> ")) << session.Transcript();
    session.Type(":quit\n");
    EXPECT_EQ(session.Finish(), 0) << session.Transcript();
}

TEST_F(CCliTest, SessionReadFromAPipe)
{
    struct SESSION_CASE {
        const char* szInput;
        int nExit;  // that of the first line that failed
        const char* szStdout;
        const char* szStderrPart;
    };
    const SESSION_CASE rows[] = {
        // Results are kept in their targets; values wait until a formula needs them.
        {":let a=3\ny = a * 2\nz = y + 1\n", 0, "y = 6\nz = 7\n", ""},
        {":let b=c + 1\n:let c=4\ny = 2 * b\n", 0, "y = 10\n", ""},
        // A formula that does not compile leaves the variables as they were.
        {":let a=3\ny = a * 2\ny = (\nz = a + 1\n", 1, "y = 6\nz = 4\n", "syntax error"},
        {"y = a + x\n:solve x\n", 3, "x=(y-a)\n", "missing value for a (give it with :let a=VALUE)"},
        {":angle rad\ny = cos(0)\n:names 2\nz = int(2.5)\n:frobnicate\n", 2, "y = 1\nz = 2\n",
         "not a command: :frobnicate"},
        {"# a comment\n\n3 + 4\n:call sqrt 9\n:quit\n5 + 5\n", 0, "7\n3\n", ""},
        {":let a=1\n:clear\ny = a\n", 3, "", "missing value for a"},
        {":solve x\n", 1, "", "no formula"},
        {":solve\n:let a\n", 2, "", "usage: :let NAME=VALUE"},
        // A formula given after a number replaces it for the formulas that
        // follow, and a number or a result replaces a formula.
        {":let a=3\ny = a + 1\n:let a=b+1\nz = a + 1\n", 3, "y = 4\n", "missing value for b"},
        {":let a=3\ny = a + 1\n:let a=b+1\n:let b=2\nz = a + 1\n:let a=7\nw = a\n", 0,
         "y = 4\nz = 4\nw = 7\n", ""},
        {":let y=b*2\ny = 3\nz = y + 1\n", 0, "y = 3\nz = 4\n", ""},
        {":let a=1\n:let a=a+1\ny = a\n", 1, "y = 1\n", "the value of a uses a itself"},
        {":let a=b+1\n:let b=c*2\n:let c=a\n:let c=2\ny = a\n", 1, "y = 5\n", "(c -> a -> b -> c)"},
    };
    for (const SESSION_CASE& row : rows) {
        SCOPED_TRACE(row.szInput);
        CheckCase({{}, row.nExit, row.szStdout, row.szStderrPart}, Run({}, row.szInput));
    }
}

// A session keeps the last result as ans, lets a formula build on its own
// target's previous value, and knows pi and e until they are given values.
TEST_F(CCliTest, SessionCalculatesLikeACalculator)
{
    struct CALCULATOR_CASE {
        const char* szInput;
        int nExit;
        const char* szStdout;
        const char* szStderrPart;
    };
    const CALCULATOR_CASE rows[] = {
        {"2 * 3\nans + 1\ny = ans * 2\nans\n", 0, "6\n7\ny = 14\n14\n", ""},
        {"x = 1\nx = x + 1\nx = x * 10\n", 0, "x = 1\nx = 2\nx = 20\n", ""},
        {":let x=5\nx = x ^ 2\n", 0, "x = 25\n", ""},
        // Without a previous value the target is missing like any variable.
        {"n = n + 1\n", 3, "", "missing value for n"},
        // The place of an error is in the text as typed.
        {"x = 0\nx = 1 / x\n", 1, "x = 0\n", "division by zero"},
        {"y = 2 * pi\nz = e\n", 0, "y = 6.28318530717959\nz = 2.71828182845905\n", ""},
        {"pi = 3\ny = 2 * pi\n:clear\ny = 2 * pi\n", 0, "pi = 3\ny = 6\ny = 6.28318530717959\n", ""},
        {":let e=1\ny = e + 1\n", 0, "y = 2\n", ""},
        {"x = 2\n:let b=x+1\n3 * 4\n:vars\n", 0,
         "x = 2\n12\nx = 2\nans = 12\nb = x+1  (formula)\npi = 3.14159265358979  (constant until given a value)\n"
         "e = 2.71828182845905  (constant until given a value)\n",
         ""},
        {"pi = 3\n:vars\n", 0, "pi = 3\npi = 3\nans = 3\ne = 2.71828182845905  (constant until given a value)\n", ""},
    };
    for (const CALCULATOR_CASE& row : rows) {
        SCOPED_TRACE(row.szInput);
        CheckCase({{}, row.nExit, row.szStdout, row.szStderrPart}, Run({}, row.szInput));
    }
    // The command line knows pi and e too, unless it is given them.
    CheckCase({{"y = 2 * pi"}, 0, "y = 6.28318530717959\n", ""}, Run({"y = 2 * pi"}));
    CheckCase({{"y = e", "e=2"}, 0, "y = 2\n", ""}, Run({"y = e", "e=2"}));
}

// A file of rows, a command line for it and what the tool prints.
struct CSV_CASE {
    const char* szName;
    std::vector<std::string> args;  // before them: --csv FILE
    std::string strInput;
    int nExit;
    std::string strStdout;
    const char* szStderrPart;  // FILE stands for the input file's name
};

void CheckCsvCases(const CSV_CASE* pRows, std::size_t nRows, const fs::path& input,
                   const std::function<RUN_RESULT(const std::vector<std::string>&)>& run)
{
    for (std::size_t i = 0; i < nRows; ++i) {
        const CSV_CASE& row = pRows[i];
        SCOPED_TRACE(row.szName);
        WriteFile(input, row.strInput);
        std::vector<std::string> args = {"--csv", input.string()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RUN_RESULT result = run(args);
        EXPECT_EQ(result.nExit, row.nExit) << Printable(result);
        EXPECT_EQ(result.strOut, row.strStdout) << Printable(result);
        std::string strPart = row.szStderrPart;
        if (const std::size_t nFile = strPart.find("FILE"); nFile != std::string::npos)
            strPart.replace(nFile, 4, input.string());
        EXPECT_NE(result.strErr.find(strPart), std::string::npos) << strPart << "\n" << Printable(result);
    }
}

// One formula over every row of a CSV file.
TEST_F(CCliTest, CalculatesEveryRowOfACsvFile)
{
    const CSV_CASE rows[] = {
        {"plain", {"y = a * b"}, "a,b\n2,3\n4,5\n", 0, "a,b,y,error\n2,3,6,\n4,5,20,\n", "2 rows read, 0 failed"},
        {"quoting", {"y = a + 1"}, "name,a\n\"Smith, J\",1\n\"say \"\"hi\"\"\",2\n", 0,
         "name,a,y,error\n\"Smith, J\",1,2,\n\"say \"\"hi\"\"\",2,3,\n", ""},
        {"embedded newlines, CRLF kept", {"y = a"}, "note,a\r\n\"two\r\nlines\",7\r\n", 0,
         "note,a,y,error\r\n\"two\r\nlines\",7,7,\r\n", ""},
        {"target column replaced and read", {"Y = y * 2"}, "y,z\n1,a\n2.5,b\n", 0, "y,z,error\n2,a,\n5,b,\n", ""},
        {"failing rows go on", {"y = a / b"}, "a,b\n1,0\n1,x\n1,\n1,2,3\n6,3\n", 1,
         "a,b,y,error\n1,0,,division by zero in (a/b) at column 7\n1,x,,b: 'x' is not a number\n1,,,no value for b\n"
         "1,2,,\"the row has 3 fields, the header 2\"\n6,3,2,\n",
         "5 rows read, 4 failed"},
        {"missing column", {"y = a * c"}, "a,b\n1,2\n", 3, "", "FILE has no column c; its columns: a, b"},
        {"empty file", {"y = a"}, "", 2, "", "FILE is empty"},
        {"header only", {"y = a"}, "a\n", 0, "a,y,error\n", "0 rows read, 0 failed"},
        {"expression and constants", {"a * pi"}, "a\n2\n", 0, "a,result,error\n2,6.283185307179586,\n", ""},
        {"values of the command line", {"y = a * k", "k=10"}, "a\n2\n", 0, "a,y,error\n2,20,\n", ""},
        // --int makes whole fields and arguments integers, as everywhere else.
        {"integers", {"--int", "y = bitand(a, k)", "k=10"}, "a\n12\n-0\n2.5\n", 1,
         "a,y,error\n12,8,\n-0,0,\n2.5,,\"not available for these values: bitwise and shift builtins need integers "
         "(use --int or VALUE:i4) at column 5: bitwise operation on a value that is not an integer in bitand(a,k)\"\n",
         "3 rows read, 1 failed"},
        {"json", {"--json", "y = a / b"}, "a,b,c\n1,2,x y\n1,0,\n", 1,
         "{\"a\":1,\"b\":2,\"c\":\"x y\",\"y\":0.5}\n"
         "{\"a\":1,\"b\":0,\"c\":\"\",\"y\":null,\"error\":\"division by zero in (a/b) at column 7\"}\n",
         ""},
    };
    CheckCsvCases(rows, std::size(rows), m_dir / "rows.csv", [this](const std::vector<std::string>& args) { return Run(args); });
    // Standard input stands for the file.
    CheckCase({{}, 0, "a,y,error\n3,9,\n", "1 row read, 0 failed"}, Run({"--csv", "-", "y = a * 3"}, "a\n3\n"));
    const RUN_RESULT missing = Run({"--csv", "-", "y = q"}, "a\n3\n");
    EXPECT_NE(missing.strErr.find("standard input has no column q"), std::string::npos) << Printable(missing);
}

// A large file streams through, and each row's value is exactly the double
// the formula gives, which the command line shows to 15 digits.
TEST_F(CCliTest, CsvRowsMatchTheRowByRowResults)
{
    constexpr int ROW_COUNT = 1000000;
    constexpr int SAMPLE_EVERY = 99991;
    std::string strInput = "a,b,c,d,e\n";
    std::vector<std::array<double, 5>> values;
    unsigned nState = 12345;
    auto next = [&nState](double dLow, double dHigh) {
        nState = nState * 1103515245u + 12345u;
        return dLow + (dHigh - dLow) * ((nState >> 8) % 100000) / 100000.0;
    };
    for (int i = 0; i < ROW_COUNT; ++i) {
        const std::array<double, 5> row = {next(-100, 100), next(-100, 100), next(-100, 100), next(1, 100),
                                           next(0, 100)};
        values.push_back(row);
        char szLine[160];
        std::snprintf(szLine, sizeof szLine, "%.17g,%.17g,%.17g,%.17g,%.17g\n", row[0], row[1], row[2], row[3], row[4]);
        strInput += szLine;
    }
    // One row that fails, among the others.
    strInput += "1,1,1,0,1\n";
    WriteFile(m_dir / "big.csv", strInput);
    const std::string strFormula = "y = a*b + c/d - sqrt(e)";
    const RUN_RESULT result = Run({"--csv", (m_dir / "big.csv").string(), strFormula});
    EXPECT_EQ(result.nExit, 1) << result.strErr;
    EXPECT_NE(result.strErr.find(std::to_string(ROW_COUNT + 1) + " rows read, 1 failed"), std::string::npos)
        << result.strErr;
    std::istringstream lines(result.strOut);
    std::string strLine;
    ASSERT_TRUE(std::getline(lines, strLine));
    EXPECT_EQ(strLine, "a,b,c,d,e,y,error");
    for (int i = 0; i < ROW_COUNT; ++i) {
        ASSERT_TRUE(std::getline(lines, strLine)) << "row " << i;
        const std::array<double, 5>& row = values[static_cast<std::size_t>(i)];
        const std::size_t nLastComma = strLine.rfind(',');
        const std::size_t nValueStart = strLine.rfind(',', nLastComma - 1) + 1;
        const std::string strValue = strLine.substr(nValueStart, nLastComma - nValueStart);
        const double dExpected = row[0] * row[1] + row[2] / row[3] - std::sqrt(row[4]);
        char* pEnd = nullptr;
        const double dValue = std::strtod(strValue.c_str(), &pEnd);
        ASSERT_TRUE(!strValue.empty() && *pEnd == '\0' && dValue == dExpected)
            << "row " << i << ": " << strLine << ", expected " << std::setprecision(17) << dExpected;
        if (i % SAMPLE_EVERY == 0) {
            char szShown[64];
            std::snprintf(szShown, sizeof szShown, "%.15g", dValue);
            std::vector<std::string> args = {strFormula};
            const char* names[] = {"a", "b", "c", "d", "e"};
            for (std::size_t n = 0; n < 5; ++n) {
                char szValue[40];
                std::snprintf(szValue, sizeof szValue, "%s=%.17g", names[n], row[n]);
                args.emplace_back(szValue);
            }
            EXPECT_EQ(Run(args).strOut, std::string("y = ") + szShown + "\n") << "row " << i;
        }
    }
    ASSERT_TRUE(std::getline(lines, strLine));
    EXPECT_EQ(strLine, "1,1,1,0,1,,division by zero in (c/d) at column 12");
    EXPECT_FALSE(std::getline(lines, strLine));
}

// Output that cannot be written is a failure, whatever produced it: on a
// full disk, and into a pipe whose reader went away (formula ... | head -1),
// which is no death by SIGPIPE.
TEST_F(CCliTest, OutputThatCannotBeWrittenFails)
{
    WriteFile(m_dir / "rows.csv", "a\n1\n2\n");
    const std::pair<std::vector<std::string>, const char*> rows[] = {
        {{"y = 1"}, ""},
        {{"--json", "y = 1"}, ""},
        {{"--json", "y = 1/0"}, ""},
        {{"--solve", "x", "y = a + x"}, ""},
        {{"--call", "sqrt", "4"}, ""},
        {{"--builtins"}, ""},
        {{"--help"}, ""},
        {{"--csv", (m_dir / "rows.csv").string(), "y = a * 2"}, ""},
        {{"--csv", "-", "--json", "y = a * 2"}, "a\n1\n"},
        {{}, "y = 1\nz = 2\n"},
    };
    const struct {
        const char* szSink;
        const char* szCause;
    } sinks[] = {{"/dev/full", "No space left on device"}, {"", "Broken pipe"}};
    for (const auto& sink : sinks) {
        m_stdoutPath = sink.szSink;
        m_bClosedPipe = m_stdoutPath.empty();
        for (const auto& [args, szInput] : rows) {
            SCOPED_TRACE(std::string(sink.szCause) + ": " + Joined(args) + szInput);
            const RUN_RESULT result = Run(args, szInput);
            EXPECT_EQ(result.nExit, 5) << Printable(result);
            EXPECT_NE(result.strErr.find(std::string("formula: cannot write the output: ") + sink.szCause),
                      std::string::npos)
                << Printable(result);
        }
    }
}

// A file exported by a spreadsheet: a byte-order mark, fields separated by
// semicolons (where a comma is the decimal separator) or tabs.
TEST_F(CCliTest, ReadsCsvFromASpreadsheet)
{
    const CSV_CASE rows[] = {
        // The mark names no column and is not written.
        {"byte-order mark", {"y = a + b"}, "\xEF\xBB\xBF" "a,b\r\n1,2\r\n", 0, "a,b,y,error\r\n1,2,3,\r\n", ""},
        {"byte-order mark, a column missing", {"y = a * c"}, "\xEF\xBB\xBF" "a,b\n1,2\n", 3, "",
         "FILE has no column c; its columns: a, b)"},
        {"byte-order mark and JSON", {"--json", "y = a + b"}, "\xEF\xBB\xBF" "a,b\n1,2\n", 0,
         "{\"a\":1,\"b\":2,\"y\":3}\n", ""},
        {"semicolons", {"--delimiter", ";", "y = a * b"}, "a;b;note\n1.5;2;\"x;y\"\n3;4;z,w\n", 0,
         "a;b;note;y;error\n1.5;2;\"x;y\";3;\n3;4;z,w;12;\n", "2 rows read, 0 failed"},
        {"semicolons, given inline", {"--delimiter=;", "y = a"}, "a\n2\n", 0, "a;y;error\n2;2;\n", ""},
        {"a decimal comma", {"--delimiter", ";", "y = a"}, "a\n1,5\n", 1,
         "a;y;error\n1,5;;a: '1,5' is not a number (numbers take a decimal point)\n", "1 row read, 1 failed"},
        {"tabs", {"--tsv", "y = a / b"}, "a\tb\n1\t2\n\"x\ty\"\t4\n", 1,
         "a\tb\ty\terror\n1\t2\t0.5\t\n\"x\ty\"\t4\t\t\"a: 'x\ty' is not a number\"\n", ""},
        {"tabs by name", {"--delimiter", "tab", "y = a"}, "a\tb\n1\t2\n", 0, "a\tb\ty\terror\n1\t2\t1\t\n", ""},
        {"tabs by escape", {"--delimiter", "\\t", "y = b"}, "a\tb\n1\t2\n", 0, "a\tb\ty\terror\n1\t2\t2\t\n", ""},
        {"tabs and JSON", {"--tsv", "--json", "y = a + b"}, "a\tb\n1\t2\n", 0, "{\"a\":1,\"b\":2,\"y\":3}\n", ""},
        {"UTF-16", {"y = a"}, std::string("\xFF\xFE" "a\0\n\0" "1\0\n\0", 10), 2, "",
         "FILE is UTF-16 text; save it as UTF-8"},
    };
    CheckCsvCases(rows, std::size(rows), m_dir / "rows.csv",
                  [this](const std::vector<std::string>& args) { return Run(args); });

    const CLI_CASE usage[] = {
        {{"--delimiter", ";", "y = 1"}, 2, "", "--delimiter and --tsv go with --csv"},
        {{"--tsv", "y = 1"}, 2, "", "--delimiter and --tsv go with --csv"},
        {{"--csv", "-", "--delimiter", ";;", "y = a"}, 2, "", "--delimiter takes one character"},
        {{"--csv", "-", "--delimiter", "\"", "y = a"}, 2, "", "--delimiter takes one character"},
        {{"--csv", "-", "--delimiter", "e", "y = a"}, 2, "", "--delimiter takes one character"},
        {{"--csv", "-", "--delimiter", "", "y = a"}, 2, "", "--delimiter takes one character"},
        {{"--csv", "-", "--tsv=1", "y = a"}, 2, "", "--tsv takes no value"},
    };
    for (const CLI_CASE& row : usage) {
        SCOPED_TRACE(Joined(row.args));
        CheckCase(row, Run(row.args));
    }
}

// What --json and --csv write reads back, through strtod, as the very double
// the engine computed, in its shortest form; the display for people keeps 15
// digits.
TEST_F(CCliTest, MachineReadableNumbersReadBackExactly)
{
    struct NUMBER_CASE {
        const char* szFormula;  // of a and b
        double dA;
        double dB;
        double (*pfnExpected)(double, double);
        const char* szExact;    // the shortest text; null where any exact one will do
    };
    const NUMBER_CASE rows[] = {
        {"y = a / b", 1, 3, [](double a, double b) { return a / b; }, "0.3333333333333333"},
        {"y = a + b", 0.1, 0.2, [](double a, double b) { return a + b; }, "0.30000000000000004"},
        {"y = sqrt(a) + b", 2, 0, [](double a, double b) { return std::sqrt(a) + b; }, "1.4142135623730951"},
        {"y = a - b", 1, 1e-16, [](double a, double b) { return a - b; }, "0.9999999999999999"},
        {"y = a / b", 5e-324, 1, [](double a, double b) { return a / b; }, "5e-324"},
        {"y = a * b", 1.7976931348623157e308, 1, [](double a, double b) { return a * b; }, "1.7976931348623157e+308"},
        {"y = a * b", 123456789.123456789, 1e12, [](double a, double b) { return a * b; }, nullptr},
        {"y = a / b", 5.501921986607941, 7, [](double a, double b) { return a / b; }, nullptr},
        {"y = a * b", 0.1, 3, [](double a, double b) { return a * b; }, "0.30000000000000004"},
        {"y = a", 0.1, 0, [](double a, double) { return a; }, "0.1"},
    };
    auto readDouble = [](const std::string& strText, double& dValue) {
        char* pEnd = nullptr;
        dValue = std::strtod(strText.c_str(), &pEnd);
        return !strText.empty() && *pEnd == '\0';
    };
    auto given = [](const char* szName, double dValue) {
        char szText[64];
        std::snprintf(szText, sizeof szText, "%s=%.17g", szName, dValue);
        return std::string(szText);
    };
    for (const NUMBER_CASE& row : rows) {
        const double dExpected = row.pfnExpected(row.dA, row.dB);
        SCOPED_TRACE(std::string(row.szFormula) + " " + given("a", row.dA) + " " + given("b", row.dB));
        JSON_VALUE object;
        const RUN_RESULT json = Run({"--json", row.szFormula, given("a", row.dA), given("b", row.dB)});
        ASSERT_TRUE(CJsonReader::Parse(json.strOut, object)) << Printable(json);
        EXPECT_EQ(object.members["value"].cKind, 'd') << json.strOut;
        EXPECT_EQ(object.members["value"].dValue, dExpected) << json.strOut;
        if (row.szExact != nullptr) {
            EXPECT_EQ(json.strOut, std::string("{\"target\":\"y\",\"value\":") + row.szExact + "}\n");
        }
        char szShown[64];
        std::snprintf(szShown, sizeof szShown, "y = %.15g\n", dExpected);
        EXPECT_EQ(Run({row.szFormula, given("a", row.dA), given("b", row.dB)}).strOut, szShown);

        // One row in a file, in CSV and in JSON.
        const std::string strRow = given("a", row.dA).substr(2) + "," + given("b", row.dB).substr(2) + "\n";
        WriteFile(m_dir / "one.csv", "a,b\n" + strRow);
        const RUN_RESULT csv = Run({"--csv", (m_dir / "one.csv").string(), row.szFormula});
        // a,b,y,error: the value is the third field of the second line.
        std::istringstream fields(csv.strOut.substr(csv.strOut.find('\n') + 1));
        std::string strValue;
        for (int i = 0; i < 3; ++i)
            std::getline(fields, strValue, ',');
        double dValue = 0;
        EXPECT_TRUE(readDouble(strValue, dValue) && dValue == dExpected) << Printable(csv);
        if (row.szExact != nullptr) {
            EXPECT_EQ(strValue, row.szExact) << Printable(csv);
        }
        const RUN_RESULT csvJson = Run({"--csv", (m_dir / "one.csv").string(), "--json", row.szFormula});
        ASSERT_TRUE(CJsonReader::Parse(csvJson.strOut, object = {})) << Printable(csvJson);
        EXPECT_EQ(object.members["y"].dValue, dExpected) << csvJson.strOut;
        EXPECT_EQ(object.members["a"].dValue, row.dA) << csvJson.strOut;
    }

    // Arrays, and a field that reads as a number in a spelling JSON has not.
    JSON_VALUE array;
    ASSERT_TRUE(CJsonReader::Parse(Run({"--json", "y = A1:A3", "A1=0.1", "A2=1e-7", given("A3", 1.0 / 3)}).strOut,
                                   array));
    const std::vector<JSON_VALUE>& items = array.members["value"].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].dValue, 0.1);
    EXPECT_EQ(items[1].dValue, 1e-7);
    EXPECT_EQ(items[2].dValue, 1.0 / 3);
    EXPECT_EQ(Run({"y = A1:A2", "A1=0.1", given("A2", 1.0 / 3)}).strOut, "y = [0.1, 0.333333333333333]\n");
    WriteFile(m_dir / "spellings.csv", "a,b,c,d\n007,.5,5.,12345678901234567890\n");
    EXPECT_EQ(Run({"--csv", (m_dir / "spellings.csv").string(), "--json", "y = a + b"}).strOut,
              "{\"a\":7,\"b\":0.5,\"c\":5,\"d\":12345678901234567890,\"y\":7.5}\n");
}

// The limits of a CSV file are documented; past one the run ends naming the
// row and column, and no message grows with the file.
TEST_F(CCliTest, CsvLimitsNameTheRowAndColumn)
{
    constexpr std::size_t MAX_COLUMNS = 65536;
    constexpr std::size_t MAX_FIELD_BYTES = 1 << 20;
    std::string strWideHeader;
    for (std::size_t i = 0; i <= MAX_COLUMNS; ++i)
        strWideHeader += (i > 0 ? ",c" : "c") + std::to_string(i);
    const std::string strLongField(MAX_FIELD_BYTES + 1, 'x');
    std::string strLongRow;
    for (int i = 0; i < 17; ++i)
        strLongRow += (i > 0 ? "," : "") + std::string(MAX_FIELD_BYTES - 1, 'r');
    std::string strManyColumns;
    for (int i = 0; i < 10000; ++i)
        strManyColumns += (i > 0 ? ",column" : "column") + std::to_string(i);
    const CSV_CASE rows[] = {
        {"a header past the limit", {"y = c1"}, strWideHeader + "\n1\n", 2, "",
         "FILE: the header has 65537 columns, more than the limit of 65536"},
        {"a header at the limit", {"y = c65535"}, strWideHeader.substr(0, strWideHeader.rfind(',')) + "\n", 0,
         strWideHeader.substr(0, strWideHeader.rfind(',')) + ",y,error\n", "0 rows read, 0 failed"},
        {"a field past the limit", {"y = a"}, "a,note\n1,x\n\n2," + strLongField + "\n3,y\n", 2, "a,note,y,error\n1,x,1,\n",
         "FILE row 3 (line 4), column 2 (note): the field is longer than 1048576 bytes, the limit\n"},
        {"a quote never closed", {"y = a"}, "a,note\n1,\"x\n" + strLongField + "\n2,y\n", 2, "a,note,y,error\n",
         "FILE row 2, column 2 (note): the field is longer than 1048576 bytes, the limit (is a quote not closed?)"},
        {"a row past the limit", {"y = a"}, "a,b\n1," + strLongRow + "\n", 2, "a,b,y,error\n",
         "FILE row 2, column 18: the row is longer than 16777216 bytes, the limit"},
        {"a field past the limit in the header", {"y = a"}, "a," + strLongField + "\n", 2, "",
         "FILE row 1, column 2: the field is longer than 1048576 bytes, the limit"},
    };
    CheckCsvCases(rows, std::size(rows), m_dir / "rows.csv",
                  [this](const std::vector<std::string>& args) { return Run(args); });

    // A message quotes the start of a long field or name, and lists the
    // start of a long header.
    WriteFile(m_dir / "rows.csv", strManyColumns + "\n");
    const RUN_RESULT missing = Run({"--csv", (m_dir / "rows.csv").string(), "y = q"});
    EXPECT_EQ(missing.nExit, 3) << Printable(missing);
    EXPECT_NE(missing.strErr.find("its columns: column0, column1, "), std::string::npos) << missing.strErr;
    EXPECT_NE(missing.strErr.find(" more)"), std::string::npos) << missing.strErr;
    EXPECT_LT(missing.strErr.size(), 400u) << missing.strErr;
    const std::string strLongName(5000, 'n');
    WriteFile(m_dir / "rows.csv", strLongName + "\n" + std::string(100000, 'v') + "\n");
    const RUN_RESULT notNumber = Run({"--csv", (m_dir / "rows.csv").string(), "y = " + strLongName});
    EXPECT_EQ(notNumber.nExit, 1) << notNumber.strErr;
    const std::string strErrorColumn = notNumber.strOut.substr(notNumber.strOut.rfind(',') + 1);
    EXPECT_EQ(strErrorColumn, std::string(60, 'n') + "...: '" + std::string(60, 'v') + "...' is not a number\n");
}

// A session of a million values, and a command line of as many as the
// system lets it have, take time in proportion: a table searched name by
// name would take the better part of an hour for the session and minutes
// for the command line.
TEST_F(CCliTest, AMillionValuesInASession)
{
    constexpr int VALUE_COUNT = 1000000;
    // A formula is held first, so that every value is offered to the engine too.
    std::string strInput = "x = 1\n";
    for (int i = 0; i < VALUE_COUNT; ++i)
        strInput += ":let v" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    strInput += ":let V5=7\ny = v5 + v" + std::to_string(VALUE_COUNT - 1) + "\nz = x + y\n";
    CheckCase({{}, 0, "x = 1\ny = 1000006\nz = 1000007\n", ""}, Run({}, strInput));
}

TEST_F(CCliTest, ManyValuesOnACommandLine)
{
    // Linux keeps arguments to a quarter of the stack's limit, and to 6 MiB
    // whatever that limit: room for some 300,000 short values.
    constexpr int VALUE_COUNT = 300000;
    constexpr rlim_t STACK_BYTES = rlim_t(32) << 20;
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < STACK_BYTES)
        GTEST_SKIP() << "the stack limit is at most " << stack.rlim_max << " bytes: too few for the arguments";
    std::vector<std::string> args = {"y = a + b + v299999"};
    for (int i = 0; i < VALUE_COUNT; ++i)
        args.push_back("v" + std::to_string(i) + "=" + std::to_string(i % 10));
    args.insert(args.begin() + VALUE_COUNT / 2, {"A=1", "b=2"});
    rlimit raised = stack;
    raised.rlim_cur = STACK_BYTES;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &raised), 0);
    const RUN_RESULT result = Run(args);
    setrlimit(RLIMIT_STACK, &stack);
    EXPECT_EQ(result.nExit, 0) << Printable(result).substr(0, 2000);
    EXPECT_EQ(result.strOut, "y = 12\n");
    // The values the formula does not use are warned of in a few lines.
    EXPECT_EQ(std::count(result.strErr.begin(), result.strErr.end(), '\n'), 11) << result.strErr.substr(0, 2000);
    EXPECT_NE(result.strErr.find("formula: warning: the formula has no variable v0; its value is not used\n"),
              std::string::npos)
        << result.strErr.substr(0, 2000);
    EXPECT_NE(result.strErr.find("formula: warning: and 299989 more values for variables the formula does not have "
                                 "are not used\n"),
              std::string::npos)
        << result.strErr.substr(0, 2000);
}

TEST_F(CCliTest, AsksForAMissingValueAtATerminal)
{
    CTerminal terminal({FORMULA_CLI_PATH, "y = sqrt(a^2 + b^2)", "a=3"}, Environment());
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitFor("b? ")) << terminal.Transcript();
    // A formula that does not compile is refused and the question repeated.
    terminal.Type("c +\n");
    ASSERT_TRUE(terminal.WaitFor("the value of b: syntax error")) << terminal.Transcript();
    ASSERT_TRUE(terminal.WaitFor("b? ")) << terminal.Transcript();
    terminal.Type("4\n");
    ASSERT_TRUE(terminal.WaitFor("y = 5")) << terminal.Transcript();
    EXPECT_EQ(terminal.Finish(), 0) << terminal.Transcript();
}

TEST_F(CCliTest, InteractiveSessionAtATerminal)
{
    CTerminal terminal({FORMULA_CLI_PATH}, Environment());
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitFor("> ")) << terminal.Transcript();
    terminal.Type("y = a * b\n");
    ASSERT_TRUE(terminal.WaitFor("a? ")) << terminal.Transcript();
    terminal.Type("3\n");
    ASSERT_TRUE(terminal.WaitFor("b? ")) << terminal.Transcript();
    terminal.Type("q = c + 1\n");
    ASSERT_TRUE(terminal.WaitFor("c? ")) << terminal.Transcript();
    terminal.Type("1\n");
    ASSERT_TRUE(terminal.WaitFor("y = 6")) << terminal.Transcript();
    ASSERT_TRUE(terminal.WaitFor("> ")) << terminal.Transcript();
    terminal.Type("z = y / 4\n");
    ASSERT_TRUE(terminal.WaitFor("z = 1.5")) << terminal.Transcript();
    ASSERT_TRUE(terminal.WaitFor("> ")) << terminal.Transcript();
    terminal.Type(":quit\n");
    EXPECT_EQ(terminal.Finish(), 0) << terminal.Transcript();
}

// A session at a terminal edits its lines: history with the arrows and in a
// file, Tab completion, Ctrl-C and Ctrl-D that give up a line or a formula
// and keep the variables.
TEST_F(CCliTest, SessionEditsLinesAtATerminal)
{
    const std::vector<std::string> environment =
        Environment({"TERM=xterm", "XDG_STATE_HOME=" + (m_dir / "state").string()});
    {
        CTerminal terminal({FORMULA_CLI_PATH}, environment);
        ASSERT_TRUE(terminal.Started());
        // Each step but the answers to value prompts waits for the main
        // prompt, so that its keys reach the editor.
        const struct {
            bool bAtMainPrompt;
            const char* szKeys;
            const char* szExpected;
        } steps[] = {
            {true, "x = 1\r", "x = 1\r\n"},
            {true, "x = x + 1\r", "x = 2\r\n"},
            {true, "ans * 10\r", "20\r\n"},
            {true, "y = 2 * pi\r", "y = 6.28318530717959\r\n"},
            {true, "width = 3\r", "width = 3\r\n"},
            // Ctrl-C gives up the line being typed.
            {true, "zzz\x03", "\n"},
            {true, "x\r", "2\r\n"},
            // Ctrl-C and Ctrl-D at a value prompt give up the formula.
            {true, "w = a * b\r", "a? "},
            {false, "\x03", "the formula is given up"},
            {true, "w = c\r", "c? "},
            {false, "\x04", "the formula is given up"},
            // The Up arrow brings back the last line.
            {true, "\x1b[A\r", "c? "},
            {false, "5\r", "w = 5\r\n"},
            // Tab completes a builtin word, a variable and a command.
            {true, "sqr\t(16)\r", "4\r\n"},
            {true, "wi\t * 2\r", "6\r\n"},
            {true, ":va\t\r", "e = 2.71828182845905  (constant until given a value)\r\n"},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.szKeys);
            if (step.bAtMainPrompt) {
                ASSERT_TRUE(terminal.WaitFor("> ")) << terminal.Transcript();
            }
            terminal.Type(step.szKeys);
            ASSERT_TRUE(terminal.WaitFor(step.szExpected)) << terminal.Transcript();
        }
        // The variables outlived every Ctrl-C and Ctrl-D.
        EXPECT_NE(terminal.Transcript().find("x = 2\r\nans = 6\r\n"), std::string::npos) << terminal.Transcript();
        EXPECT_EQ(terminal.Transcript().find("zzz?"), std::string::npos) << terminal.Transcript();
        // Ctrl-D on an empty line ends the session.
        ASSERT_TRUE(terminal.WaitFor("> ")) << terminal.Transcript();
        terminal.Type("\x04");
        EXPECT_EQ(terminal.Finish(), 0) << terminal.Transcript();
    }
    const fs::path history = m_dir / "state" / "formula" / "history";
    ASSERT_TRUE(fs::exists(history));
    EXPECT_NE(ReadFile(history).find("sqrt(16)"), std::string::npos) << ReadFile(history);

    // The next session recalls the last line of this one.
    CTerminal next({FORMULA_CLI_PATH}, environment);
    ASSERT_TRUE(next.WaitFor("> ")) << next.Transcript();
    next.Type("\x1b[A\r");
    ASSERT_TRUE(next.WaitFor(":vars")) << next.Transcript();
    ASSERT_TRUE(next.WaitFor("> ")) << next.Transcript();
    next.Type("\x1b[A\x1b[A\r");
    ASSERT_TRUE(next.WaitFor("width? ")) << next.Transcript();
    next.Type("\x03");
    ASSERT_TRUE(next.WaitFor("> ")) << next.Transcript();
    next.Type("\x04");
    EXPECT_EQ(next.Finish(), 0) << next.Transcript();
}

// Letters beyond ASCII typed at a terminal reach the engine, the screen and
// the history whole, whatever locale the session starts in; completion and
// the caret count characters.
TEST_F(CCliTest, SessionKeepsLettersBeyondAscii)
{
    for (const char* szLocale : {"LANG=C.UTF-8", "LANG", "LC_ALL=C"}) {
        SCOPED_TRACE(szLocale);
        const fs::path state = m_dir / "state" / szLocale;
        const std::vector<std::string> environment =
            Environment({"TERM=xterm", "XDG_STATE_HOME=" + state.string(), "LC_ALL", szLocale});
        {
            CTerminal terminal({FORMULA_CLI_PATH}, environment);
            ASSERT_TRUE(terminal.Started());
            const struct {
                const char* szKeys;
                const char* szExpected;
                const char* szThen = "";  // after szExpected
            } steps[] = {
                {"gr\xC3\xB6\xC3\x9F" "e = 3\r", "gr\xC3\xB6\xC3\x9F" "e = 3\r\n"},
                {"gr\xC3\xBCn = 2\r", "gr\xC3\xBCn = 2\r\n"},
                // Tab completes a name with the letters beyond ASCII...
                {"gr\xC3\xB6\t * 2\r", "6\r\n"},
                // ...and, where two names part inside a character, fills in
                // no part of it: it lists them.
                {"gr\t", "gr\xC3\xB6\xC3\x9F" "e  gr\xC3\xBCn  "},
                {"\x03", "\n"},
                // The caret stands under the fourteenth character.
                {"y = (gr\xC3\xB6\xC3\x9F" "e + * 2\r", "syntax error at column 14: unexpected '*'",
                 "\n    y = (gr\xC3\xB6\xC3\x9F" "e + * 2\r\n                 ^\r\n"},
                // A byte that is no UTF-8 reads as U+FFFD, and the session goes on.
                {"x\xFF = 2\r", "x\xEF\xBF\xBD = 2\r\n"},
                {"gr\xC3\xB6\xC3\x9F" "e + gr\xC3\xBCn\r", "5\r\n"},
            };
            for (const auto& step : steps) {
                SCOPED_TRACE(step.szKeys);
                ASSERT_TRUE(terminal.WaitFor("> ")) << terminal.Transcript();
                terminal.Type(step.szKeys);
                ASSERT_TRUE(terminal.WaitFor(step.szExpected)) << terminal.Transcript();
                ASSERT_TRUE(terminal.WaitFor(step.szThen)) << terminal.Transcript();
            }
            ASSERT_TRUE(terminal.WaitFor("> ")) << terminal.Transcript();
            terminal.Type("\x04");
            EXPECT_EQ(terminal.Finish(), 0) << terminal.Transcript();
        }
        const std::string strHistory = ReadFile(state / "formula" / "history");
        EXPECT_NE(strHistory.find("gr\xC3\xB6\xC3\x9F" "e"), std::string::npos) << strHistory;

        // The next session recalls the last line as it was typed.
        CTerminal next({FORMULA_CLI_PATH}, environment);
        ASSERT_TRUE(next.WaitFor("> ")) << next.Transcript();
        next.Type("\x1b[A\r");
        ASSERT_TRUE(next.WaitFor("gr\xC3\xB6\xC3\x9F" "e? ")) << next.Transcript();
        next.Type("\x03");
        ASSERT_TRUE(next.WaitFor("> ")) << next.Transcript();
        next.Type("\x04");
        EXPECT_EQ(next.Finish(), 0) << next.Transcript();
    }
}

// The names of everything under directory, for a message.
std::string Listing(const fs::path& directory)
{
    std::string strList;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        strList += entry.path().string() + "\n";
    return strList;
}

TEST_F(CCliTest, UsesTheServerBesideItWithoutTheRegistry)
{
    const CLI_CASE pythagoras = {{"y = sqrt(a^2 + b^2)", "a=3", "b=4"}, 0, "y = 5\n", ""};
    // The program beside the library uses it and writes no registry.
    CheckCase(pythagoras, Run(pythagoras.args));
    EXPECT_FALSE(fs::exists(m_dir / "registry"));
    const RUN_RESULT version = Run({"--version"});
    EXPECT_NE(version.strOut.find("server: " + fs::canonical(FORMULA_SERVER_PATH).string() + "\n"), std::string::npos)
        << Printable(version);

    // A copy of the program with no library beside it, and nothing registered.
    const fs::path lonely = m_dir / "formula";
    fs::copy_file(FORMULA_CLI_PATH, lonely);
    RUN_RESULT result = Run(pythagoras.args, "", {}, lonely.string());
    EXPECT_EQ(result.nExit, 4) << Printable(result);
    EXPECT_NE(result.strErr.find("is not registered"), std::string::npos) << Printable(result);
    EXPECT_FALSE(fs::exists(m_dir / "registry"));

    // FORMULA_SERVER names the library to use; using it registers nothing.
    const std::string strNamed = std::string("FORMULA_SERVER=") + FORMULA_SERVER_PATH;
    CheckCase(pythagoras, Run(pythagoras.args, "", {strNamed}, lonely.string()));
    EXPECT_FALSE(fs::exists(m_dir / "registry"));
    result = Run(pythagoras.args, "", {"FORMULA_SERVER=" + (m_dir / "missing.so").string()}, lonely.string());
    EXPECT_EQ(result.nExit, 4) << Printable(result);
    EXPECT_NE(result.strErr.find("cannot load the formula server"), std::string::npos) << Printable(result);

    // Registering is asked for; then the lonely program finds the server
    // through the registry, until it is unregistered.
    result = Run({"--register"}, "", {strNamed}, lonely.string());
    EXPECT_EQ(result.nExit, 0) << Printable(result);
    EXPECT_NE(result.strOut.find("registered "), std::string::npos) << Printable(result);
    ASSERT_TRUE(fs::exists(m_dir / "registry"));
    EXPECT_NE(ReadFile(m_dir / "registry").find(FORMULA_SERVER_PATH), std::string::npos);
    CheckCase(pythagoras, Run(pythagoras.args, "", {}, lonely.string()));
    EXPECT_NE(Run({"--version"}, "", {}, lonely.string()).strOut.find("server: Formula.Engine from the registry"),
              std::string::npos);
    result = Run({"--unregister"}, "", {strNamed}, lonely.string());
    EXPECT_EQ(result.nExit, 0) << Printable(result);
    EXPECT_EQ(Run(pythagoras.args, "", {}, lonely.string()).nExit, 4);

    // A registry that names another library does not change which library
    // the program beside its own uses.
    const fs::path kit = m_dir / "kit";
    fs::create_directory(kit);
    fs::copy_file(FORMULA_CLI_PATH, kit / "formula");
    fs::copy_file(FORMULA_SERVER_PATH, kit / fs::path(FORMULA_SERVER_PATH).filename());
    ASSERT_EQ(Run({"--register"}, "", {}, (kit / "formula").string()).nExit, 0);
    WriteFile(kit / fs::path(FORMULA_SERVER_PATH).filename(), "not a library any more");
    CheckCase(pythagoras, Run(pythagoras.args));
    result = Run(pythagoras.args, "", {}, (kit / "formula").string());
    EXPECT_EQ(result.nExit, 4) << Printable(result);
    EXPECT_NE(result.strErr.find("cannot load the formula server " + (kit / "lib").string()), std::string::npos)
        << Printable(result);
}

// A run that is not an interactive session leaves the home directory, and
// every place the XDG rules give a program, as it found them.
TEST_F(CCliTest, FirstRunsWriteNothingInAFreshHome)
{
    const fs::path home = m_dir / "home";
    fs::create_directories(home);
    WriteFile(m_dir / "rows.csv", "a,b\n1,2\n");
    const std::vector<std::string> environment = {
        "HOME=" + home.string(), "FORMULA_REGISTRY", "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string()};
    const std::pair<std::vector<std::string>, const char*> runs[] = {
        {{"y = a * b", "a=2", "b=3"}, ""},
        {{"--solve", "x", "y = a + x"}, ""},
        {{"--builtins"}, ""},
        {{"--version"}, ""},
        {{"--csv", (m_dir / "rows.csv").string(), "y = a * b"}, ""},
        {{}, "x = 1\nx = x + 1\n:vars\n"},
    };
    for (const auto& [args, szInput] : runs) {
        SCOPED_TRACE(Joined(args) + szInput);
        const RUN_RESULT result = Run(args, szInput, environment);
        EXPECT_EQ(result.nExit, 0) << Printable(result);
        EXPECT_TRUE(fs::is_empty(home)) << Listing(home);
    }

    // A session at a terminal keeps its history file, and nothing else.
    std::vector<std::string> terminalEnvironment = Environment(environment);
    terminalEnvironment.emplace_back("TERM=xterm");
    CTerminal session({FORMULA_CLI_PATH}, terminalEnvironment);
    ASSERT_TRUE(session.WaitFor("> ")) << session.Transcript();
    session.Type("x = 1\r");
    ASSERT_TRUE(session.WaitFor("> ")) << session.Transcript();
    session.Type("\x04");
    EXPECT_EQ(session.Finish(), 0) << session.Transcript();
    std::vector<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_directory())
            written.push_back(entry.path());
    }
    EXPECT_EQ(written, std::vector<fs::path>{home / "state" / "formula" / "history"}) << Listing(home);
}

// A registry that cannot be written is named with the cause.
TEST_F(CCliTest, RegistryFailuresNameTheFileAndTheCause)
{
    WriteFile(m_dir / "plain", "a file, not a directory");
    const std::string strBelowFile = (m_dir / "plain" / "registry").string();
    const struct {
        std::vector<std::string> environment;
        std::vector<std::string> expected;  // in the message
    } rows[] = {
        {{"FORMULA_REGISTRY=" + strBelowFile}, {strBelowFile, "not a directory"}},
        // sysfs refuses new files even to the administrator.
        {{"FORMULA_REGISTRY=/sys/formula-registry"}, {"/sys/formula-registry", "permission denied"}},
        {{"FORMULA_REGISTRY", "HOME"}, {"no home directory"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.environment.front());
        const RUN_RESULT result = Run({"--register"}, "", row.environment);
        EXPECT_EQ(result.nExit, 4) << Printable(result);
        for (const std::string& strExpected : row.expected)
            EXPECT_NE(result.strErr.find(strExpected), std::string::npos) << strExpected << "\n" << Printable(result);
        // A calculation does not need the registry at all.
        CheckCase({{"y = 1"}, 0, "y = 1\n", ""}, Run({"y = 1"}, "", row.environment));
    }
}

// A name is read one way wherever it comes from: the formula's text and the
// NAME=VALUE arguments alike, bytes that are not UTF-8 included (each
// ill-formed piece as U+FFFD); a name with a control character is refused,
// the character shown escaped.
TEST_F(CCliTest, NamesReadOneWayWhereverTheyComeFrom)
{
    const CLI_CASE rows[] = {
        {{"y = a\xff\xfe + 1", "a\xff\xfe=2"}, 0, "y = 3\n", ""},
        {{"y = a\xff\xfe + 1", "A\xff\xfe = 2"}, 0, "y = 3\n", ""},
        {{"y = 2 * b", "b=a\xff + 1", "a\xff=1"}, 0, "y = 4\n", ""},
        {{"y = a", "a\x01=1"}, 2, "", "the name 'a\\u0001' holds a control character"},
        {{"y = a\x01" "b + 1"}, 1, "", "unknown token 'a\\u0001b': it holds a control character"},
    };
    for (const CLI_CASE& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        CheckCase(row, Run(row.args));
    }
    CheckCase({{}, 2, "y = 1\n", "the name 'a\\u0007' holds a control character"},
              Run({}, ":let a\x07=1\ny = 1\n"));
}

}  // namespace

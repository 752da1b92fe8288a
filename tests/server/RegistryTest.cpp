// Registration of the server, the registry file behind it, and clients that
// create engines by ProgID.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include <sys/stat.h>

#include "tests/server/ServerClient.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a directory of its own and points the registry there; the
// user's own registry is never read or written.
class CRegistryTest : public ::testing::Test {
protected:
    // Stops the test at once when the server library could not be loaded, since every entry point
    // is then null; otherwise it gives the test a fresh directory and aims FORMULA_REGISTRY at a
    // file inside it.
    void SetUp() override
    {
        ASSERT_NE(Server().pfnRegisterServer, nullptr) << "cannot load " << ServerPath();
        std::random_device random;
        // A random suffix keeps repeated or parallel runs from sharing a directory and so from
        // reading each other's registry.
        m_dir = fs::temp_directory_path() / ("formula-registry-test-" + std::to_string(random()));
        fs::create_directories(m_dir);
        m_file = m_dir / "registry";
        // Saved so that TearDown can put back whatever the test program had set.
        if (const char* psz = std::getenv("FORMULA_REGISTRY"))
            m_strSaved = psz;
        // The last argument 1 overwrites any existing value, so the library reads and writes only
        // this test's file.
        setenv("FORMULA_REGISTRY", m_file.c_str(), 1);
    }
    void TearDown() override
    {
        // The test program always sets it (ServerTestMain.cpp).
        setenv("FORMULA_REGISTRY", m_strSaved.c_str(), 1);
        // The error_code overload keeps a failed cleanup from throwing and hiding the test's own
        // result.
        std::error_code error;
        fs::remove_all(m_dir, error);
    }

    static std::string ReadFile(const fs::path& path)
    {
        // A file that cannot be opened yields an empty string, because both iterators are then
        // already at the end.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteFile(const fs::path& path, const std::string& strText)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next line reads it.
        std::ofstream(path, std::ios::binary) << strText;
    }

    // The default value (with a name: that value) of HKEY_CLASSES_ROOT\key,
    // or "(absent)".
    static std::string Query(const char* pszKey, const char* pszName = nullptr)
    {
        HKEY hKey = nullptr;
        // A missing key and a missing value both report "(absent)", so a test cannot tell the two
        // apart.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(pszKey).c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return "(absent)";
        // A null name becomes the empty name, which selects the key's default value.
        const std::basic_string<OLECHAR> strName = Wide(pszName ? pszName : "");
        OLECHAR szData[512];
        // cbData counts bytes, not characters; a value longer than 511 characters and its NUL does
        // not fit, gets a non-success status and so reads as "(absent)".
        DWORD cbData = sizeof szData;
        DWORD dwType = REG_NONE;
        const LSTATUS nStatus = RegQueryValueExW(hKey, strName.c_str(), nullptr, &dwType,
                                                 reinterpret_cast<BYTE*>(szData), &cbData);
        RegCloseKey(hKey);
        if (nStatus != ERROR_SUCCESS)
            return "(absent)";
        // A value that is not a string is shown by its type number, so a wrong type shows up in
        // the test failure.
        return dwType == REG_SZ ? Narrow(szData) : "(type " + std::to_string(dwType) + ")";
    }

    static LSTATUS Set(const char* pszKey, const char* pszName, const char* pszData)
    {
        HKEY hKey = nullptr;
        // Returns the first failing status unchanged, so a test can compare it with a Win32 error
        // code.
        LSTATUS nStatus = RegCreateKeyExW(HKEY_CLASSES_ROOT, Wide(pszKey).c_str(), 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &hKey, nullptr);
        if (nStatus != ERROR_SUCCESS)
            return nStatus;
        const std::basic_string<OLECHAR> strName = Wide(pszName);
        const std::basic_string<OLECHAR> strData = Wide(pszData);
        // The size is in bytes and includes the terminating NUL: "abc" is sent as (3 + 1) *
        // sizeof(OLECHAR) bytes.
        nStatus = RegSetValueExW(hKey, strName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(strData.c_str()),
                                 static_cast<DWORD>((strData.size() + 1) * sizeof(OLECHAR)));
        RegCloseKey(hKey);
        return nStatus;
    }

    // The per-test directory; TearDown removes it together with everything inside it.
    fs::path m_dir;
    fs::path m_file;
    std::string m_strSaved;
};

// The class key of TEST_ENGINE_CLSID, in the braced text form the registry stores.
constexpr const char* CLASS_KEY = "CLSID\\{147CA07F-3B20-429C-A351-BA994EDA8F6A}";

TEST_F(CRegistryTest, RegistrationWritesTheClassKeysAndIsRepeatable)
{
    ASSERT_EQ(Server().pfnRegisterServer(), S_OK);
    const std::string strFirst = ReadFile(m_file);
    // A second registration must leave the file byte for byte as the first one wrote it.
    ASSERT_EQ(Server().pfnRegisterServer(), S_OK);
    EXPECT_EQ(ReadFile(m_file), strFirst);

    const std::string strClassKey = CLASS_KEY;
    // The ProgID, its link to the CLSID, the class name, the class's link back to the ProgID, and
    // the library path, resolved by fs::canonical just as registration writes it.
    const std::pair<std::string, std::string> rows[] = {
        {"Formula.Engine", "Formula.Engine"},
        {"Formula.Engine\\CLSID", "{147CA07F-3B20-429C-A351-BA994EDA8F6A}"},
        {strClassKey, "Formula.Engine"},
        {strClassKey + "\\ProgID", "Formula.Engine"},
        {strClassKey + "\\InProcServer32", fs::canonical(ServerPath()).string()},
    };
    for (const auto& [strKey, strValue] : rows) {
        SCOPED_TRACE(strKey);
        EXPECT_EQ(Query(strKey.c_str()), strValue);
    }
    // No threading model: the class runs on whatever thread calls it.
    EXPECT_EQ(Query((strClassKey + "\\InProcServer32").c_str(), "ThreadingModel"), "(absent)");
    // Keys are written as on Windows, one line per value.
    std::istringstream lines(strFirst);
    int nValueLines = 0;
    // Blank lines and lines starting with '#' are comments; every other line is one value.
    for (std::string strLine; std::getline(lines, strLine);) {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        ++nValueLines;
        // rfind with position 0 can only match at the start, so this is a prefix check.
        EXPECT_EQ(strLine.rfind("HKEY_CLASSES_ROOT\\", 0), 0u) << strLine;
    }
    EXPECT_EQ(nValueLines, 5);
}

// The names are left to whoever changed them; the links are brought up to
// date.
TEST_F(CRegistryTest, RegistrationKeepsNamesAndReplacesLinks)
{
    // The names are renamed and both links point somewhere wrong before registration runs.
    ASSERT_EQ(Set("Formula.Engine", "", "Formula Engine, renamed"), ERROR_SUCCESS);
    ASSERT_EQ(Set(CLASS_KEY, "", "Engine class, renamed"), ERROR_SUCCESS);
    ASSERT_EQ(Set((std::string(CLASS_KEY) + "\\InProcServer32").c_str(), "", "/nowhere/libformula.so"),
              ERROR_SUCCESS);
    ASSERT_EQ(Set("Formula.Engine\\CLSID", "", "{00000000-0000-0000-0000-000000000000}"), ERROR_SUCCESS);
    ASSERT_EQ(Server().pfnRegisterServer(), S_OK);
    EXPECT_EQ(Query("Formula.Engine"), "Formula Engine, renamed");
    EXPECT_EQ(Query(CLASS_KEY), "Engine class, renamed");
    EXPECT_EQ(Query((std::string(CLASS_KEY) + "\\InProcServer32").c_str()), fs::canonical(ServerPath()).string());
    EXPECT_EQ(Query("Formula.Engine\\CLSID"), "{147CA07F-3B20-429C-A351-BA994EDA8F6A}");
}

// The full client path: register, enter an apartment, look up the CLSID by ProgID, then create the
// object through COM rather than through the exported factory.
TEST_F(CRegistryTest, ClientCreatesTheEngineByProgId)
{
    ASSERT_EQ(Server().pfnRegisterServer(), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CLSID clsid = {};
    ASSERT_EQ(CLSIDFromProgID(Wide("Formula.Engine").c_str(), &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, TEST_ENGINE_CLSID));
    IDispatch* pDispatch = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&pDispatch)),
              S_OK);
    {
        CEngineClient engine(pDispatch);
        // "y = 6 / 4" gives 1.5 as R8, not an integer quotient; status I4 0 from both Compile and
        // Calculate means success.
        EXPECT_EQ(engine.Call("Compile", {Val(Text("y = 6 / 4"))}), "I4 0");
        std::vector<ARG> result = {Ref(Empty())};
        EXPECT_EQ(engine.Call("Calculate", result), "I4 0");
        EXPECT_EQ(Describe(result[0].value), "R8 1.5");
    }
    EXPECT_EQ(Server().pfnCanUnloadNow(), S_OK);
    CoUninitialize();
}

TEST_F(CRegistryTest, ClientFailuresHaveTheirOwnCodes)
{
    // Broken.Missing leads to a library file that does not exist.
    ASSERT_EQ(Set("Broken.Missing\\CLSID", "", "{00000000-0000-0000-0000-0000000000A1}"), ERROR_SUCCESS);
    ASSERT_EQ(Set("CLSID\\{00000000-0000-0000-0000-0000000000A1}\\InProcServer32", "",
                  (m_dir / "missing.so").c_str()),
              ERROR_SUCCESS);
    ASSERT_EQ(Set("Broken.NoEntry\\CLSID", "", "{00000000-0000-0000-0000-0000000000A2}"), ERROR_SUCCESS);
    // Broken.NoEntry leads to a library that loads but lacks the server entry points.
    ASSERT_EQ(Set("CLSID\\{00000000-0000-0000-0000-0000000000A2}\\InProcServer32", "", "libm.so.6"), ERROR_SUCCESS);
    // Broken.Unregistered has a CLSID with no class key behind it; Broken.BadClsid has text that
    // is not a GUID.
    ASSERT_EQ(Set("Broken.Unregistered\\CLSID", "", "{00000000-0000-0000-0000-0000000000A3}"), ERROR_SUCCESS);
    ASSERT_EQ(Set("Broken.BadClsid\\CLSID", "", "{not a clsid}"), ERROR_SUCCESS);

    struct ROW {
        const char* pszProgId;
        HRESULT hrFromProgId;
        HRESULT hrCreate;
    };
    // Only rows whose lookup succeeds go on to check hrCreate; the S_OK values in the other rows
    // are never used.
    const ROW rows[] = {
        {"No.Such.ProgId", CO_E_CLASSSTRING, S_OK},
        {"Broken.BadClsid", CO_E_CLASSSTRING, S_OK},
        {"Broken.Unregistered", S_OK, REGDB_E_CLASSNOTREG},
        {"Broken.Missing", S_OK, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"Broken.NoEntry", S_OK, CO_E_ERRORINDLL},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.pszProgId);
        CLSID clsid = {};
        EXPECT_EQ(CLSIDFromProgID(Wide(row.pszProgId).c_str(), &clsid), row.hrFromProgId);
        if (row.hrFromProgId != S_OK)
            continue;
        void* pObject = &pObject;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &pObject), row.hrCreate);
        EXPECT_EQ(pObject, nullptr);
    }
}

TEST_F(CRegistryTest, GuidsTravelAsBracedText)
{
    OLECHAR szText[39];
    // 38 characters plus the NUL make 39; the returned count includes the NUL, and a 38-character
    // buffer is too small and gives 0.
    ASSERT_EQ(StringFromGUID2(TEST_ENGINE_CLSID, szText, 39), 39);
    EXPECT_EQ(Narrow(szText), "{147CA07F-3B20-429C-A351-BA994EDA8F6A}");
    EXPECT_EQ(StringFromGUID2(TEST_ENGINE_CLSID, szText, 38), 0);

    // Lower-case hex is accepted; a trailing character, a missing dash, a short last group and a
    // non-hex digit are each rejected.
    const std::pair<const char*, HRESULT> rows[] = {
        {"{147CA07F-3B20-429C-A351-BA994EDA8F6A}", S_OK},
        {"{147ca07f-3b20-429c-a351-ba994eda8f6a}", S_OK},
        {"{147CA07F-3B20-429C-A351-BA994EDA8F6A}x", CO_E_CLASSSTRING},
        {"{147CA07F-3B20-429C-A351BA994EDA8F6A}", CO_E_CLASSSTRING},
        {"{147CA07F-3B20-429C-A351-BA994EDA8F6}", CO_E_CLASSSTRING},
        {"{147CA07F-3B20-429C-A351-BA994EDA8F6G}", CO_E_CLASSSTRING},
    };
    for (const auto& [pszText, hrExpected] : rows) {
        SCOPED_TRACE(pszText);
        CLSID clsid = {};
        EXPECT_EQ(CLSIDFromString(Wide(pszText).c_str(), &clsid), hrExpected);
        if (hrExpected == S_OK) {
            EXPECT_TRUE(IsEqualGUID(clsid, TEST_ENGINE_CLSID));
        }
    }
}

// A damaged or foreign line costs only itself: the lines around it are read,
// and nothing is read from it.
TEST_F(CRegistryTest, MalformedLinesAreSkipped)
{
    struct ROW {
        const char* pszLine;
        const char* pszKey;
        const char* pszExpected;
    };
    // Each row gives a line, the key to look up, and what the lookup must find; "%" escapes hold
    // two hex digits, "%25" stands for a percent sign, a trailing "\r" is dropped, and key paths
    // match whatever the case of their letters.
    const ROW rows[] = {
        {"HKEY_CLASSES_ROOT\\Good\t\tgood", "Good", "good"},
        {"HKEY_CLASSES_ROOT\\Named\tName\tnamed", "Named", "(absent)"},
        {"HKEY_CLASSES_ROOT\\TwoFields\tdata", "TwoFields", "(absent)"},
        {"HKEY_CLASSES_ROOT\\FourFields\t\ta\tb", "FourFields", "(absent)"},
        {"HKEY_CLASSES_ROOT\\BadEscape\t\tbad %zz", "BadEscape", "(absent)"},
        {"HKEY_CLASSES_ROOT\\CutEscape\t\tcut %2", "CutEscape", "(absent)"},
        {"HKEY_CLASSES_ROOT\\\\EmptyPart\t\tx", "EmptyPart", "(absent)"},
        {"HKEY_CLASSES_ROOT\\Trailing\\\t\tx", "Trailing", "(absent)"},
        {"HKEY_CLASSES_ROOT\\BadUtf8\t\t\xC3\x28", "BadUtf8", "(absent)"},
        {"HKEY_CLASSES_ROOT\\Escaped\t\ttab%09line%0Aper%25cent", "Escaped", "tab\tline\nper%cent"},
        {"HKEY_CLASSES_ROOT\\WindowsLine\t\tcrlf\r", "WindowsLine", "crlf"},
        {"HKEY_CLASSES_ROOT\\Upper\\Lower\t\tnested", "upper\\LOWER", "nested"},
        {"# HKEY_CLASSES_ROOT\\Comment\t\tc", "Comment", "(absent)"},
        {"garbage \x01\x02 without tabs or meaning", "garbage \x01\x02 without tabs or meaning", "(absent)"},
        {"Formula.Engine\t\tno root", "Formula.Engine", "(absent)"},
        {"HKEY_CLASSES_ROOT\\Last\t\tno newline at the end", "Last", "no newline at the end"},
    };
    std::string strText;
    for (const ROW& row : rows)
        strText += std::string(row.pszLine) + "\n";
    // Removing the final newline leaves the "Last" row without one, so a line cut off at the end
    // of the file must still be read.
    strText.pop_back();
    WriteFile(m_file, strText);
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.pszLine);
        EXPECT_EQ(Query(row.pszKey), row.pszExpected);
    }
    // The value "Name" was written under a name, so only a named query finds it, whatever the case
    // of its letters.
    EXPECT_EQ(Query("Named", "NAME"), "named");
}

TEST_F(CRegistryTest, ValuesKeepEveryCharacterAndTheFileItsShape)
{
    // Tabs, newlines, returns, percent signs, the empty string, non-ASCII text and backslashes
    // must all come back exactly as they were written.
    const char* rows[] = {
        "plain",
        "",
        "tab\there, newline\nthere, return\rand per%cent %09",
        "größe \xE2\x82\xAC \xF0\x9F\x98\x80",
        "back\\slash",
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i]);
        const std::string strKey = "Values\\Key" + std::to_string(i);
        ASSERT_EQ(Set(strKey.c_str(), "", rows[i]), ERROR_SUCCESS);
        EXPECT_EQ(Query(strKey.c_str()), rows[i]);
    }
    // One comment line and one line per value; no temporary file is left.
    const std::string strText = ReadFile(m_file);
    // The file ends up with one comment line plus one line per value (6 here), so a value's
    // newline or tab can never split its line.
    EXPECT_EQ(std::count(strText.begin(), strText.end(), '\n'), 1 + static_cast<long>(std::size(rows)));
    // Two entries, the registry and its lock file, show that no temporary file is left behind
    // after the rewrites.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2)
        << "only the registry and its lock file";
}

TEST_F(CRegistryTest, KeysAndValuesAreFoundWhateverTheCaseOfTheirLetters)
{
    ASSERT_EQ(Set("Case\\Key", "Value", "first"), ERROR_SUCCESS);
    // The same key in other letter case: the second Set overwrites the first value instead of
    // adding a key.
    ASSERT_EQ(Set("CASE\\KEY", "VALUE", "second"), ERROR_SUCCESS);
    EXPECT_EQ(Query("case\\key", "value"), "second");
    // Neither Set wrote a default value.
    EXPECT_EQ(Query("case\\key"), "(absent)");
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide("Case\\Missing").c_str(), 0, KEY_READ, &hKey),
              ERROR_FILE_NOT_FOUND);
    // A failed open leaves the handle null.
    EXPECT_EQ(hKey, nullptr);
}

TEST_F(CRegistryTest, KeysOpenedForReadingCannotBeWritten)
{
    ASSERT_EQ(Set("Access", "", "before"), ERROR_SUCCESS);
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide("Access").c_str(), 0, KEY_READ, &hKey), ERROR_SUCCESS);
    const std::basic_string<OLECHAR> strData = Wide("after");
    // A handle opened with KEY_READ must refuse writes.
    EXPECT_EQ(RegSetValueExW(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(strData.c_str()),
                             static_cast<DWORD>((strData.size() + 1) * sizeof(OLECHAR))),
              ERROR_ACCESS_DENIED);
    // Two bytes cannot hold "before", so the query fails with ERROR_MORE_DATA and cbData is set to
    // the size the value needs.
    DWORD cbData = 2;
    OLECHAR szSmall[1];
    EXPECT_EQ(RegQueryValueExW(hKey, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(szSmall), &cbData),
              ERROR_MORE_DATA);
    EXPECT_EQ(cbData, 7 * sizeof(OLECHAR));  // "before" and its NUL
    RegCloseKey(hKey);
    EXPECT_EQ(Query("Access"), "before");
}

// Without FORMULA_REGISTRY the file lives in the user's data directory; the
// test points both candidates into its own directory.
TEST_F(CRegistryTest, FilePlaceFollowsTheDataDirectory)
{
    const char* pszHome = std::getenv("HOME");
    const char* pszXdg = std::getenv("XDG_DATA_HOME");
    // Presence is saved apart from the value, so an unset variable is unset again at the end
    // rather than set to "".
    const bool bHadHome = pszHome != nullptr;
    const bool bHadXdg = pszXdg != nullptr;
    const std::string strHome = bHadHome ? pszHome : "";
    const std::string strXdg = bHadXdg ? pszXdg : "";
    // With FORMULA_REGISTRY unset the library must fall back to the data directory; TearDown sets
    // it again.
    unsetenv("FORMULA_REGISTRY");
    setenv("HOME", (m_dir / "home").c_str(), 1);

    struct ROW {
        std::string strXdg;  // empty: unset
        fs::path expected;
    };
    // An unset or relative XDG_DATA_HOME falls back to HOME/.local/share; only an absolute one is
    // used.
    const ROW rows[] = {
        {"", m_dir / "home/.local/share/formula-engine/registry"},
        {"relative/data", m_dir / "home/.local/share/formula-engine/registry"},
        {(m_dir / "xdg").string(), m_dir / "xdg/formula-engine/registry"},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.strXdg);
        if (!row.strXdg.empty())
            setenv("XDG_DATA_HOME", row.strXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code error;
        fs::remove_all(m_dir / "home", error);
        fs::remove_all(m_dir / "xdg", error);
        EXPECT_EQ(Set("Placed", "", "here"), ERROR_SUCCESS);
        EXPECT_TRUE(fs::exists(row.expected));
        EXPECT_EQ(Query("Placed"), "here");
    }

    // Restores HOME and XDG_DATA_HOME, or leaves them unset as they were before the test.
    if (bHadHome)
        setenv("HOME", strHome.c_str(), 1);
    else
        unsetenv("HOME");
    if (bHadXdg)
        setenv("XDG_DATA_HOME", strXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

// Lines the registry cannot read, each kept byte for byte by every rewrite.
constexpr const char* FOREIGN_LINES[] = {
    "# a comment",
    "",
    "HKEY_CLASSES_ROOT\\BadEscape\t\tbad %zz",
    "HKEY_CLASSES_ROOT\\BadUtf8\t\t\xC3\x28",
    "HKEY_CLASSES_ROOT\\TwoFields\tdata",
    "HKEY_CLASSES_ROOT\\FourFields\t\ta\tb",
    "HKEY_CLASSES_ROOT\\\\EmptyPart\t\tx",
    "Formula.Engine\t\tno root",
    "HKEY_CLASSES_ROOT\\CutEscape\t\tcut %2\r",
};

// Foreign lines among entries that are not the server's.
std::string ForeignFile()
{
    // Foreign lines sit between a valid first entry and a foreign class entry, followed by a final
    // line with no tab-separated fields.
    std::string strText = "HKEY_CLASSES_ROOT\\Alpha.Other\t\talpha\n";
    for (const char* pszLine : FOREIGN_LINES)
        strText += std::string(pszLine) + "\n";
    strText += "HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-0000000000B1}\\InProcServer32\t\tother.so\n"
               "HKEY_CLASSES_ROOT\\Zulu.Other\n";
    return strText;
}

TEST_F(CRegistryTest, UnregistrationRemovesExactlyWhatRegistrationWrote)
{
    ASSERT_NE(Server().pfnUnregisterServer, nullptr);
    // Nothing registered: success, and no file appears.
    EXPECT_EQ(Server().pfnUnregisterServer(), S_OK);
    EXPECT_FALSE(fs::exists(m_file));

    const std::string strBefore = ForeignFile();
    WriteFile(m_file, strBefore);
    ASSERT_EQ(Server().pfnRegisterServer(), S_OK);
    const std::string strRegistered = ReadFile(m_file);
    EXPECT_NE(strRegistered, strBefore);
    EXPECT_EQ(Server().pfnUnregisterServer(), S_OK);
    // Unregistration must give back the file exactly as it was before registration, and a second
    // run must change nothing.
    EXPECT_EQ(ReadFile(m_file), strBefore);
    EXPECT_EQ(Server().pfnUnregisterServer(), S_OK);
    EXPECT_EQ(ReadFile(m_file), strBefore);
    ASSERT_EQ(Server().pfnRegisterServer(), S_OK);
    // Registering again after unregistering must write the same bytes as the first registration.
    EXPECT_EQ(ReadFile(m_file), strRegistered);
    EXPECT_EQ(Query("Formula.Engine\\CLSID"), "{147CA07F-3B20-429C-A351-BA994EDA8F6A}");
}

TEST_F(CRegistryTest, UnregistrationLeavesWhatOthersAddedToTheServersKeys)
{
    ASSERT_EQ(Server().pfnRegisterServer(), S_OK);
    // A value and a subkey added by others under the server's class key.
    ASSERT_EQ(Set(CLASS_KEY, "AppID", "someone else's"), ERROR_SUCCESS);
    ASSERT_EQ(Set((std::string(CLASS_KEY) + "\\Implemented Categories").c_str(), "", "theirs"), ERROR_SUCCESS);
    EXPECT_EQ(Server().pfnUnregisterServer(), S_OK);
    // Every value registration wrote is gone, while the subkey that others added under the class
    // key is kept.
    const std::pair<std::string, std::string> rows[] = {
        {"Formula.Engine", "(absent)"},
        {"Formula.Engine\\CLSID", "(absent)"},
        {std::string(CLASS_KEY) + "\\InProcServer32", "(absent)"},
        {std::string(CLASS_KEY) + "\\ProgID", "(absent)"},
        {CLASS_KEY, "(absent)"},
        {std::string(CLASS_KEY) + "\\Implemented Categories", "theirs"},
    };
    for (const auto& [strKey, strValue] : rows) {
        SCOPED_TRACE(strKey);
        EXPECT_EQ(Query(strKey.c_str()), strValue);
    }
    EXPECT_EQ(Query(CLASS_KEY, "AppID"), "someone else's");
}

TEST_F(CRegistryTest, ForeignLinesSurviveEveryRewrite)
{
    // Both an added key and a changed one cause rewrites of the file.
    WriteFile(m_file, ForeignFile());
    ASSERT_EQ(Set("Middle.Other", "", "new"), ERROR_SUCCESS);
    ASSERT_EQ(Set("Alpha.Other", "", "changed"), ERROR_SUCCESS);
    const std::string strText = ReadFile(m_file);
    std::size_t nPos = 0;
    for (const char* pszLine : FOREIGN_LINES) {
        SCOPED_TRACE(::testing::PrintToString(std::string(pszLine)));
        // Each line is searched with a newline on both sides so only a whole line matches; nPos =
        // nFound + 1 lets the next line share this newline and checks that the lines keep their
        // order.
        const std::size_t nFound = strText.find("\n" + std::string(pszLine) + "\n", nPos);
        ASSERT_NE(nFound, std::string::npos) << strText;
        nPos = nFound + 1;
    }
    EXPECT_EQ(Query("Middle.Other"), "new");
    EXPECT_EQ(Query("Alpha.Other"), "changed");
}

TEST_F(CRegistryTest, ALinkedRegistryIsWrittenThroughItsLink)
{
    const struct {
        const char* pszWhat;
        fs::path target;      // where the link leads
        fs::path linkTarget;  // what the link says
    } rows[] = {
        {"absolute", m_dir / "real" / "registry", m_dir / "real" / "registry"},
        {"relative", m_dir / "real" / "relative", fs::path("real") / "relative"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszWhat);
        fs::create_directories(row.target.parent_path());
        WriteFile(row.target, "# kept\n");
        // create_symlink fails if the path exists, so the file or link from the earlier row is
        // removed first.
        fs::remove(m_file);
        // A relative link target is resolved against the link's own directory, so "real/relative"
        // leads into m_dir.
        fs::create_symlink(row.linkTarget, m_file);
        ASSERT_EQ(Set("Linked", "", row.pszWhat), ERROR_SUCCESS);
        // The write must go through the link to its target and leave m_file a link, not replace it
        // with a plain file.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(m_file)));
        EXPECT_EQ(ReadFile(row.target), std::string("# kept\nHKEY_CLASSES_ROOT\\Linked\t\t") + row.pszWhat + "\n");
        EXPECT_EQ(Query("Linked"), row.pszWhat);
    }
}

// Every failure carries its cause, for the tool to name with the file.
TEST_F(CRegistryTest, FailuresCarryTheirCause)
{
    WriteFile(m_dir / "plain", "a file, not a directory");
    fs::create_directories(m_dir / "directory");
    struct ROW {
        const char* pszWhat;
        std::string strRegistry;  // empty: no FORMULA_REGISTRY and no home
        LSTATUS nExpected;
    };
    // Each row is a file location the library cannot use; its status must come back from a direct
    // write and, wrapped by HRESULT_FROM_WIN32, from registration.
    const ROW rows[] = {
        {"below a file", (m_dir / "plain" / "registry").string(), ERROR_DIRECTORY},
        {"a directory", (m_dir / "directory").string(), ERROR_DIRECTORY_NOT_SUPPORTED},
        // sysfs refuses new files even to the administrator.
        {"permission denied", "/sys/formula-registry", ERROR_ACCESS_DENIED},
        {"no home directory", "", ERROR_ENVVAR_NOT_FOUND},
    };
    const char* pszHome = std::getenv("HOME");
    const std::string strHome = pszHome != nullptr ? pszHome : "";
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.pszWhat);
        // With neither variable set the library has no place for the file at all.
        if (row.strRegistry.empty()) {
            unsetenv("FORMULA_REGISTRY");
            unsetenv("HOME");
        } else {
            setenv("FORMULA_REGISTRY", row.strRegistry.c_str(), 1);
        }
        EXPECT_EQ(Set("Anything", "", "x"), row.nExpected);
        EXPECT_EQ(Server().pfnRegisterServer(), HRESULT_FROM_WIN32(row.nExpected));
    }
    // Only HOME is restored here; TearDown restores FORMULA_REGISTRY.
    if (pszHome != nullptr)
        setenv("HOME", strHome.c_str(), 1);
}

// A file replaced or edited behind the reader's back is read again.
TEST_F(CRegistryTest, ChangesByOthersAreSeen)
{
    const char* rows[] = {"first", "second, longer", "third!", "fourth"};
    for (const char* pszData : rows) {
        SCOPED_TRACE(pszData);
        const fs::path next = m_dir / "next";
        // The file is written beside the registry and renamed over it, so each reader sees either
        // the old file or the new one; "third!" and "fourth" have the same length, so a change of
        // the same size must be seen too.
        WriteFile(next, std::string("HKEY_CLASSES_ROOT\\Changing\t\t") + pszData + "\n");
        fs::rename(next, m_file);
        EXPECT_EQ(Query("Changing"), pszData);
    }
}

}  // namespace

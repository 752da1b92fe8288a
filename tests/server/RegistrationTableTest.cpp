// The registration table's names and values, as both of its writers see
// them: the server's own registration and the installer's generated rows.
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf16.h"
#include "server/RegistrationTable.h"

namespace {

// Converts to UTF-8 so results compare with narrow literals and failures print as readable text.
std::string Narrow(const COleString& strText)
{
    return Utf16ToUtf8Replacing(strText.data(), strText.size());
}

// "major.minor", as it appears in TypeLib key paths and as the DATA_VERSION value.
const std::string VERSION = std::to_string(FORMULA_VERSION_MAJOR) + "." + std::to_string(FORMULA_VERSION_MINOR);

TEST(RegistrationTableTest, KeyPathsFillInTheirNames)
{
    struct CASE {
        const OLECHAR* pszPrefix;
        const char* pszTemplate;
        bool bWin64;
        std::string strExpected;
    };
    // %P, %C, %I, %L and %V are replaced by the server's names. %W gives win64 or win32 according
    // to bWin64, and the prefix is prepended unchanged.
    const CASE cases[] = {
        {OLESTR(""), "%P", true, "Formula.Engine"},
        {OLESTR(""), "%P\\CLSID", false, "Formula.Engine\\CLSID"},
        {OLESTR(""), "CLSID\\%C\\InProcServer32", true, "CLSID\\{147CA07F-3B20-429C-A351-BA994EDA8F6A}\\InProcServer32"},
        {OLESTR("Software\\Classes\\"), "Interface\\%I", true,
         "Software\\Classes\\Interface\\{1705BEEC-1DCA-4A6B-A949-272B8340FAC5}"},
        {OLESTR(""), "TypeLib\\%L\\%V\\0\\%W", true,
         "TypeLib\\{5D379D44-87CB-410A-A0B6-A7949FFB5530}\\" + VERSION + "\\0\\win64"},
        {OLESTR("Software\\Classes\\"), "TypeLib\\%L\\%V\\0\\%W", false,
         "Software\\Classes\\TypeLib\\{5D379D44-87CB-410A-A0B6-A7949FFB5530}\\" + VERSION + "\\0\\win32"},
        // A % at the end names nothing and stays.
        {OLESTR(""), "100%", true, "100%"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.pszTemplate) + (c.bWin64 ? " (64 bits)" : " (32 bits)"));
        EXPECT_EQ(Narrow(RegistrationKeyPath(c.pszPrefix, c.pszTemplate, c.bWin64)), c.strExpected);
    }
}

TEST(RegistrationTableTest, ValuesAreTheNamesOfTheServer)
{
    struct CASE {
        EData eData;
        std::string strExpected;
    };
    const CASE cases[] = {
        {DATA_PROGID, "Formula.Engine"},
        {DATA_CLSID, "{147CA07F-3B20-429C-A351-BA994EDA8F6A}"},
        {DATA_MODULE, "C:\\Formula Engine\\formula.dll"},
        {DATA_MODULE_DIR, "C:\\Formula Engine"},
        {DATA_LIBID, "{5D379D44-87CB-410A-A0B6-A7949FFB5530}"},
        {DATA_VERSION, VERSION},
        {DATA_LIBRARY_TITLE, "Formula Engine Type Library"},
        {DATA_LIBRARY_FLAGS, "0"},
        {DATA_INTERFACE_NAME, "IFormulaEngine"},
        {DATA_DISPATCH_PROXY, "{00020420-0000-0000-C000-000000000046}"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.strExpected);
        // The module path and directory are passed in; DATA_MODULE and DATA_MODULE_DIR return them
        // as given.
        EXPECT_EQ(Narrow(RegistrationData(c.eData, OLESTR("C:\\Formula Engine\\formula.dll"), OLESTR("C:\\Formula Engine"))),
                  c.strExpected);
    }
}

TEST(RegistrationTableTest, AServerWithoutTypeLibraryWritesTheClassRowsAlone)
{
    int nClassRows = 0;
    for (const REG_ROW& row : REG_ROWS) {
        SCOPED_TRACE(row.pszKey);
        // With a type library every row applies; without one, only rows in SCOPE_CLASS apply.
        EXPECT_TRUE(RowApplies(row, true));
        EXPECT_EQ(RowApplies(row, false), row.eScope == SCOPE_CLASS);
        nClassRows += row.eScope == SCOPE_CLASS ? 1 : 0;
    }
    // The table must hold exactly five class rows.
    EXPECT_EQ(nClassRows, 5);
}

}  // namespace

// The type library's source against the dispatch table: every member with
// its DISPID, name, result and parameters, in both directions. (The compiled
// library is compared with the table under Wine, by tests/wine/TypeLibClient.)
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "server/DispatchTable.h"
#include "tests/server/ServerClient.h"

namespace {

// Maps a result kind to the IDL type text that IdlMethods produces. A value outside the switch
// gives "?", which matches no IDL text and so fails the comparison.
std::string IdlResult(EResult eResult)
{
    switch (eResult) {
    case RESULT_NONE: return "void";
    case RESULT_LONG: return "long";
    case RESULT_BOOL: return "VARIANT_BOOL";
    case RESULT_TEXT: return "BSTR";
    case RESULT_VARIANT: return "VARIANT";
    }
    return "?";
}

// Maps a parameter kind to its IDL attribute and type in the form IdlMethods writes them;
// PARAM_NONE is not a parameter and falls through to "?".
std::string IdlParam(EParam eParam)
{
    switch (eParam) {
    case PARAM_TEXT: return "[in] BSTR";
    case PARAM_VARIANT: return "[in] VARIANT";
    case PARAM_SHORT: return "[in] short";
    case PARAM_LONG: return "[in] long";
    case PARAM_OUT_VARIANT: return "[out] VARIANT*";
    case PARAM_OUT_LONG: return "[out] long*";
    case PARAM_NONE: break;
    }
    return "?";
}

// "long Compile([in] BSTR)": a member without its parameters' names.
std::string Signature(const DISPATCH_MEMBER& member)
{
    std::string strText = IdlResult(member.eResult) + " " + member.pszName + "(";
    // Only the first ParamCount(member) entries of params are written, separated by ", ".
    for (UINT i = 0; i < ParamCount(member); ++i)
        strText += (i == 0 ? "" : ", ") + IdlParam(member.params[i]);
    return strText + ")";
}

// The methods the IDL declares, by DISPID, in the same form.
std::map<DISPID, std::string> IdlMethods()
{
    std::ifstream in(FORMULA_IDL_PATH);
    std::stringstream text;
    text << in.rdbuf();
    const std::string strIdl = text.str();
    // Matches "[id(N) ...] type name(params);" and captures the DISPID, result type, name and
    // parameter list. The param pattern keeps the attribute and type and drops the parameter's
    // name, so "[in] BSTR bstrText" becomes "[in] BSTR".
    const std::regex method(R"(\[id\((\d+)\)[^\]]*\]\s*(\w+)\s+(\w+)\(([^)]*)\);)");
    const std::regex param(R"(\s*(\[\w+\])\s*(\w+\*?)\s*\w+\s*)");
    std::map<DISPID, std::string> methods;
    for (auto it = std::sregex_iterator(strIdl.begin(), strIdl.end(), method); it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        std::string strText = match[2].str() + " " + match[3].str() + "(";
        const std::string strParams = match[4].str();
        std::size_t nStart = 0;
        // Parameters are split on commas. An empty list skips the loop and yields "()", and the
        // loop ends at the last piece, the one with no comma after it.
        for (bool bFirst = true; !strParams.empty() && nStart <= strParams.size(); bFirst = false) {
            const std::size_t nComma = strParams.find(',', nStart);
            const std::string strParam = strParams.substr(nStart, nComma - nStart);
            std::smatch parts;
            strText += (bFirst ? "" : ", ") +
                       (std::regex_match(strParam, parts, param) ? parts[1].str() + " " + parts[2].str() : "?" + strParam);
            if (nComma == std::string::npos)
                break;
            nStart = nComma + 1;
        }
        // Two declarations with one DISPID count once, because the later one overwrites the
        // earlier in the map.
        methods[std::stoi(match[1].str())] = strText + ")";
    }
    return methods;
}

TEST(CTypeLibraryTest, IdlDeclaresEveryMemberOfTheDispatchTable)
{
    const std::map<DISPID, std::string> methods = IdlMethods();
    // Each table member is looked up below; with equal counts, this also means the IDL declares no
    // method the table lacks, which covers the other direction.
    EXPECT_EQ(methods.size(), std::size(DISPATCH_MEMBERS)) << "methods in the IDL";
    for (const DISPATCH_MEMBER& member : DISPATCH_MEMBERS) {
        SCOPED_TRACE(member.pszName);
        const auto it = methods.find(member.dispid);
        EXPECT_EQ(it == methods.end() ? "(none)" : it->second, Signature(member));
    }
}

// What clients were compiled against never moves: each published name keeps
// its DISPID in the table and in the IDL, and new members only follow.
TEST(CTypeLibraryTest, PublishedNamesKeepTheirDispids)
{
    const char* const published[] = {
        "Compile",       "GetMissingVariable", "AssignVariable",     "ClearFormula",   "SetAngleMode",
        "CallBuiltin",   "SetBuiltinNameSet",  "GetBuiltinId",       "Calculate",      "GetBuiltinNameById",
        "GetSyntaxClass", "GetBuiltinInvertible", "SolveFor",        "GetErrorText",   "GetErrorPosition",
    };
    // A table longer or shorter than the published list stops the test here, so this list must
    // grow together with the table.
    ASSERT_EQ(std::size(published), std::size(DISPATCH_MEMBERS));
    const std::map<DISPID, std::string> methods = IdlMethods();
    for (std::size_t i = 0; i < std::size(published); ++i) {
        // The i-th published name must have DISPID i + 1 at index i of the table: Compile is 1 and
        // GetErrorPosition is 15.
        const auto dispid = static_cast<DISPID>(i + 1);
        SCOPED_TRACE(published[i]);
        EXPECT_EQ(DISPATCH_MEMBERS[i].dispid, dispid);
        EXPECT_STREQ(DISPATCH_MEMBERS[i].pszName, published[i]);
        const auto it = methods.find(dispid);
        // The IDL method with that DISPID must contain " Name(", which is the name placed between
        // the result type and the parameters.
        EXPECT_NE(it == methods.end() ? std::string::npos : it->second.find(std::string(" ") + published[i] + "("),
                  std::string::npos);
    }
}

// The result column of the table is what Invoke returns.
TEST(CTypeLibraryTest, ResultsHaveTheTypesTheTableDeclares)
{
    CEngineClient engine;
    ASSERT_NE(engine.Get(), nullptr);
    for (const DISPATCH_MEMBER& member : DISPATCH_MEMBERS) {
        SCOPED_TRACE(member.pszName);
        std::vector<ARG> args;
        // Each parameter kind gets a value of its own type, and each out parameter gets a
        // reference for the call to write into.
        for (UINT i = 0; i < ParamCount(member); ++i) {
            switch (member.params[i]) {
            case PARAM_TEXT: args.push_back(Val(Text("y = 1 + x"))); break;
            case PARAM_VARIANT: args.push_back(Val(Long(2))); break;
            case PARAM_SHORT: args.push_back(Val(Short(1))); break;
            case PARAM_LONG: args.push_back(Val(Long(1))); break;
            case PARAM_OUT_VARIANT: args.push_back(Ref(Empty())); break;
            case PARAM_OUT_LONG: args.push_back(TypedRef(Long(0))); break;
            case PARAM_NONE: break;
            }
        }
        CVar result;
        // Every member must succeed with these arguments; otherwise there is no result whose type
        // could be checked.
        ASSERT_EQ(engine.Invoke(member.dispid, args, &result), S_OK);
        // Indexed by eResult, so the array follows the enum's order for the four fixed results.
        // RESULT_VARIANT may come back as any type and is not checked.
        const VARTYPE vtExpected[] = {VT_EMPTY, VT_I4, VT_BOOL, VT_BSTR};
        if (member.eResult != RESULT_VARIANT) {
            EXPECT_EQ(result.vt, vtExpected[member.eResult]) << Describe(result);
        }
    }
}

}  // namespace

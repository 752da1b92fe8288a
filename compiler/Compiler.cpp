// A precedence parser with two explicit stacks.
//
// Tokens are read left to right. Names, numbers and ranges become leaf nodes
// on the operand stack. Catalogue words go on the operator stack; before a
// word is pushed, every word of equal or higher precedence on top of it is
// reduced: popped together with its one or two operands into a builtin node
// that goes back on the operand stack. So words of equal precedence group to
// the left, and a function word (above every infix word) applies to the
// operand that follows it. The prefix minus is pushed without reducing. An
// opening parenthesis has the lowest precedence of all and stays until its
// closing parenthesis reduces back to it. The statement's head is parsed like
// the rest: the target is the first operand and the assignment word, the
// lowest word after the parenthesis, is reduced last, so it becomes the root.
//
// The catalogue decides everything about a word but six ids: the minus (2),
// which becomes the prefix minus (6) after another word; the assignment (5);
// both parentheses; and the conditional word, which reads its own arguments.
// A comma is allowed once directly inside the parentheses that follow a
// two-operand function word: `f(a, b)` compiles as `(a)f(b)` does. Empty
// parentheses stand only after a function word whose traits say it reads no
// operand (`rand()`); a text that is not valid UTF-8 is refused whole, so that
// every name compiled is one a client can send back.
//
// The conditional `if(a > b, then, else)` is cut into four pieces on the
// tokens already read (CConditionalSplitter), and each piece is parsed by a
// frame of its own, as the expression of a statement `result = piece` in the
// first name set would be; the name "result" joins the variables first, as
// the target of those statements. Every piece is parsed even after one has
// failed: the conditional then fails with FERR_SYNTAX, unless a piece went
// beyond the limits. Nodes and cells of every piece count against the one
// text's limits.
//
// Every error names its fault and its place: tokens carry their byte offsets
// in the client's text (the default target, which the text does not hold,
// has none), so an error inside a piece of a conditional points into the
// whole text. A piece's error becomes the conditional's, with the status
// FERR_SYNTAX. Where the stacks run short of operands only at the end, the
// parse has noted on its way the first place that could not give one.
//
// Nothing here recurses on the text but a conditional inside a conditional,
// whose nesting is bounded; the depth and size of the tree being built are
// tracked and bounded too.
#include "compiler/Compiler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "builtins/BuiltinCatalogue.h"
#include "builtins/BuiltinIds.h"
#include "builtins/BuiltinTable.h"
#include "compiler/CompileLimits.h"
#include "compiler/TokenClassifier.h"
#include "compiler/Tokenizer.h"
#include "platform/Utf16.h"
#include "tree/BuiltinNode.h"
#include "tree/ConditionalNode.h"
#include "tree/ConstantNode.h"
#include "tree/RangeNode.h"
#include "tree/VariableNode.h"
#include "values/FormulaError.h"
#include "variables/VariableTable.h"

namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";
// The head of the statement `result = piece` that a piece of a conditional
// is parsed as; the text holds neither.
constexpr CToken PIECE_TARGET_TOKEN{LEX_WORD, COMPILER_DEFAULT_TARGET, 0};
constexpr CToken PIECE_ASSIGN_TOKEN{LEX_WORD, "=", 0};
// Room for the tokens of a text reserved at once.
constexpr std::size_t COMPILER_FIRST_TOKENS = 32;

// A new entry of that name, without a value, added to the table.
[[gnu::noinline]] CVariableEntry* AddVariable(CVariableTable& table, std::string_view strName)
{
    auto pEntry = std::make_unique<CVariableEntry>(CString(strName));
    CVariableEntry* pAdded = pEntry.get();
    table.Add(std::move(pEntry));
    return pAdded;
}

// The table's entry of that name, created (without a value) when new.
// Inline: every name of a text is looked up, and nearly all are found.
inline CVariableEntry* FindOrAddVariable(CVariableTable& table, std::string_view strName)
{
    if (CVariableEntry* pEntry = table.Find(strName)) [[likely]]
        return pEntry;
    return AddVariable(table, strName);
}

bool IsTwoOperandFunction(const CBuiltinEntry* pEntry)
{
    return pEntry && pEntry->m_nSyntaxClass == SYNTAX_FUNCTION && pEntry->m_nOperands == 2;
}

bool ReadsNoOperand(const CBuiltinEntry* pEntry)
{
    return pEntry && pEntry->m_nSyntaxClass == SYNTAX_FUNCTION && BuiltinTraits(pEntry->m_nId).nReads == READS_NOTHING;
}

CString Number(std::uint64_t n)
{
    return CString(std::to_string(n));
}

// Whether the token's text is the one character c.
bool IsText(const CToken& token, char c)
{
    return token.m_strText.size() == 1 && token.m_strText.front() == c;
}

// A syntax error at a token of the text.
CFormulaError SyntaxError(CString strMessage, const CToken& token)
{
    return CFormulaError(FERR_SYNTAX, std::move(strMessage), token.m_nOffset, CString(token.m_strText));
}

// A token that would be a name but for a control character: the message
// shows the character escaped, since it cannot be seen or typed as it is.
CFormulaError ControlCharacterError(const CToken& token)
{
    return SyntaxError("unknown token " + QuotedText(token.m_strText) +
                           ": it holds a control character, which no name may hold",
                       token);
}

// The 1-based offset of the first byte that is no part of well-formed UTF-8.
std::size_t FirstIllFormed(std::string_view strText)
{
    std::size_t nPos = 0;
    while (nPos < strText.size()) {
        const std::size_t nStart = nPos;
        bool bWellFormed = true;
        DecodeUtf8(strText, nPos, bWellFormed);
        if (!bWellFormed)
            return nStart + 1;
    }
    return 0;
}

// The tokens of the text, appended to tokens, up to its end or to an empty
// quoted token with nothing but white space after it; whether the text holds
// no quoted token and its parentheses balance. Throws the tokenizer's error
// for a quote left open, the tokens before it appended. Apart from the
// compile's state, so that the loop keeps its own in registers.
bool AppendTokens(std::string_view strText, std::vector<CToken>& tokens)
{
    std::size_t nPosition = 0;
    std::size_t nOpen = 0;
    bool bBalanced = true;
    for (;;) {
        const CToken token = CTokenizer::Next(strText, nPosition);
        if (token.m_nKind == LEX_END)
            break;
        if (token.m_nKind == LEX_DELIMITER) {
            if (token.m_strText.front() == '(') {
                ++nOpen;
            } else if (token.m_strText.front() == ')') {
                bBalanced = bBalanced && nOpen > 0;
                nOpen -= nOpen > 0 ? 1 : 0;
            }
        } else if (token.m_nKind == LEX_QUOTED) {
            bBalanced = false;
            if (token.m_strText.empty() && strText.find_first_not_of(WHITE_SPACE, nPosition) == std::string_view::npos)
                return false;
        }
        tokens.push_back(token);
    }
    return bBalanced && nOpen == 0;
}

// A word found only in other name sets than nNameSet: FERR_NOT_AVAILABLE
// naming the set that has it, or saying where a comparison belongs.
[[noreturn]] void ThrowOtherSets(std::int32_t nOtherSets, std::int32_t nNameSet, std::uint32_t nNesting,
                                 const CToken& token)
{
    CString strMessage;
    if ((nOtherSets & NAMESET_USER) == 0) {
        strMessage = "the comparison " + QuotedText(token.m_strText) +
                     " is allowed only in the condition of a conditional, as in if(a " +
                     CString(token.m_strText) + " b, 1, 2)";
    } else {
        const std::int32_t nOther = (nOtherSets & NAMESET_FIRST) != 0 ? NAMESET_FIRST : NAMESET_SECOND;
        strMessage = QuotedText(token.m_strText) + " is a word of name set " +
                     Number(static_cast<std::uint64_t>(nOther)) +
                     ", not of name set " + Number(static_cast<std::uint64_t>(nNameSet));
        if (nNesting > 0)
            strMessage += " (the pieces of a conditional are read in name set 1)";
    }
    throw CFormulaError(FERR_NOT_AVAILABLE, std::move(strMessage), token.m_nOffset, CString(token.m_strText));
}

}  // namespace

CCompiler::CFrame::~CFrame()
{
    while (m_operands.GetCount() > 0)
        delete m_operands.Pop();
}

CCompiler::CCompiler(CVariableTable& variables, std::int32_t nNameSet)
    : m_variables(variables), m_nNameSet(nNameSet), m_tokens(m_ownTokens)
{
}

CCompiler::CCompiler(CVariableTable& variables, std::int32_t nNameSet, std::vector<CToken>& tokenRoom)
    : m_variables(variables), m_nNameSet(nNameSet), m_tokens(tokenRoom)
{
    m_tokens.clear();
}

// Inline: every token of the text is looked up, nearly always to be found or not at all.
inline BUILTIN_LOOKUP CCompiler::LookUpWord(std::int32_t nNameSet, std::uint32_t nNesting, const CToken& token)
{
    const BUILTIN_LOOKUP lookup = g_catalogue.LookUpName(token.m_strText, nNameSet);
    if (lookup.nOutcome == LOOKUP_OTHER_SETS) [[unlikely]]
        ThrowOtherSets(lookup.nOtherSets, nNameSet, nNesting, token);
    return lookup;
}

// statement -> NAME '=' expression | '=' expression
void CCompiler::PrepareStatement()
{
    auto tokenAt = [&](std::size_t nIndex) -> CToken {
        if (nIndex < m_tokens.size())
            return m_tokens[nIndex];
        if (m_openQuote)
            throw *m_openQuote;
        return CToken{LEX_END, {}, m_nEndOffset};
    };
    auto kindOf = [&](const CToken& token, BUILTIN_LOOKUP& lookup) {
        lookup = LookUpWord(m_nNameSet, 0, token);
        return lookup.nOutcome == LOOKUP_FOUND ? TOKEN_BUILTIN : CTokenClassifier::ClassifyLiteral(token.m_strText);
    };

    BUILTIN_LOOKUP lookup;
    const CToken first = tokenAt(0);
    const ETokenKind nFirstKind = kindOf(first, lookup);
    if (nFirstKind == TOKEN_NAME) {
        const CToken second = tokenAt(1);
        if (kindOf(second, lookup) != TOKEN_BUILTIN || lookup.pEntry->m_nId != BUILTIN_ASSIGN) {
            CString strMessage = "expected '=' after the target " + QuotedText(first.m_strText);
            if (second.m_nKind != LEX_END)
                strMessage = "unexpected " + QuotedText(second.m_strText) + ": " + strMessage;
            throw SyntaxError(std::move(strMessage), second);
        }
    } else if (nFirstKind == TOKEN_BUILTIN && lookup.pEntry->m_nId == BUILTIN_ASSIGN) {
        m_tokens.insert(m_tokens.begin(), CToken{LEX_WORD, COMPILER_DEFAULT_TARGET, 0});
    } else if (first.m_nKind == LEX_END) {
        throw SyntaxError("the formula is empty: expected a target and '='", first);
    } else if (HasControlCharacter(first.m_strText)) {
        throw ControlCharacterError(first);
    } else {
        throw SyntaxError("unexpected " + QuotedText(first.m_strText) +
                              ": a formula starts with its target's name and '=', or with '='",
                          first);
    }
}

std::unique_ptr<CExprNode> CCompiler::Compile(std::string_view strText)
{
    if (strText.size() > LIMIT_TEXT_LENGTH)
        throw CFormulaError(FERR_OUT_OF_MEMORY,
                            "the formula is longer than the limit of " + Number(LIMIT_TEXT_LENGTH) + " bytes");
    // Clients see names in UTF-16: a name with bytes that decode to nothing
    // would come back from GetMissingVariable as another name.
    if (!IsUtf8(strText))
        throw CFormulaError(FERR_SYNTAX, "the text is not valid UTF-8", FirstIllFormed(strText));

    m_nEndOffset = strText.size() + 1;
    ReadTokens(strText);
    PrepareStatement();
    try {
        if (!m_bBalanced)
            CTokenizer::CheckParentheses(strText);
    } catch (const CFormulaError& unbalanced) {
        ThrowFirstFault(unbalanced);
    }
    // A text that names many cells is parsed dry first, so that one failing
    // beyond a limit or on its syntax costs no cells at all.
    if (!m_bDryRun && strText.find(':') != std::string_view::npos && CountNamedCells() > COMPILER_DRY_RUN_CELLS) {
        m_bDryRun = true;
        ParseStatement();
        m_bDryRun = false;
        m_nNodes = 0;
        m_nCells = 0;
    }
    return ParseStatement();
}

void CCompiler::Check(std::string_view strText)
{
    m_bDryRun = true;
    Compile(strText);
}

void CCompiler::ThrowFirstFault(const CFormulaError& unbalanced)
{
    // The balance is checked before anything is built, but a reader going
    // from left to right meets a syntax fault that lies before it first: a
    // '(' never closed shows only at the end of the text, a ')' without its
    // '(' where it stands. A dry parse finds that fault; the status stays
    // the one the unbalanced text has always had.
    const FORMULA_ERROR_DETAIL* pDetail = unbalanced.GetDetail();
    if (!pDetail)
        throw unbalanced;
    const std::size_t nMet = pDetail->strToken == "(" ? m_nEndOffset : pDetail->nOffset;
    m_bDryRun = true;
    try {
        ParseStatement();
    } catch (const CFormulaError& error) {
        const FORMULA_ERROR_DETAIL* pFound = error.GetDetail();
        // The parse's own view of the same unbalanced parenthesis is no
        // earlier fault.
        if (error.m_nCode == FERR_SYNTAX && pFound && pFound->nOffset != 0 && pFound->nOffset < nMet &&
            pFound->strMessage != pDetail->strMessage)
            throw;
    } catch (const CStackUnderflow&) {
    }
    throw unbalanced;
}

std::uint64_t CCompiler::CountNamedCells() const
{
    std::uint64_t nCells = 0;
    CString strPrefix;
    for (const CToken& token : m_tokens) {
        std::int32_t nFirst = 0;
        std::int32_t nLast = 0;
        if (token.m_strText.find(':') != std::string_view::npos &&
            CTokenClassifier::ParseRange(token.m_strText, strPrefix, nFirst, nLast))
            nCells += static_cast<std::uint64_t>(nLast) - static_cast<std::uint64_t>(nFirst) + 1;
    }
    return nCells;
}

std::unique_ptr<CExprNode> CCompiler::ParseStatement()
{
    // Taken once here, the table's lock costs each name's lookup and addition
    // only a re-entrant take.
    CLockGuard tableHeld(m_variables.GetLock());
    CFrame frame(m_nNameSet, 0);
    Parse(frame, m_tokens);
    // A quote left open is found where the parse reaches it.
    if (m_openQuote)
        throw *m_openQuote;

    ReduceAll(frame, CToken{LEX_END, {}, m_nEndOffset});
    std::uint32_t nDepth = 0;
    std::unique_ptr<CExprNode> pRoot = PopOperand(frame, nDepth);
    if (frame.m_operands.GetCount() > 0) {
        if (frame.m_adjacentOperands)
            throw *frame.m_adjacentOperands;
        throw CFormulaError(FERR_SYNTAX, "two operands follow each other without an operator between them");
    }
    if (!pRoot || pRoot->GetKind() != NODE_BUILTIN)
        throw CFormulaError(FERR_SYNTAX, "the formula is no statement 'target = expression'");
    const auto* pAssign = static_cast<const CBuiltinNode*>(pRoot.get());
    if (pAssign->GetBuiltinId() != BUILTIN_ASSIGN || !pAssign->GetLeft() ||
        pAssign->GetLeft()->GetKind() != NODE_VARIABLE)
        throw CFormulaError(FERR_SYNTAX, "the formula is no statement 'target = expression'");
    return pRoot;
}

void CCompiler::ReduceAll(CFrame& frame, const CToken& end)
{
    const std::size_t nEndOffset = end.m_nOffset;
    try {
        if (!frame.m_missingOperand && frame.m_sequence.m_nPrevKind == TOKEN_BUILTIN && !frame.m_sequence.EndsOperand())
            NoteSuspects(frame, CToken{LEX_END, end.m_strText, nEndOffset}, true, TOKEN_OTHER, 0);
        while (frame.m_operators.GetCount() > 0)
            ReduceTop(frame);
        if (frame.m_operands.GetCount() == 0)
            throw CStackUnderflow();
    } catch (const CStackUnderflow&) {
        if (frame.m_missingOperand)
            throw *frame.m_missingOperand;
        throw CFormulaError(FERR_SYNTAX, "an operator lacks an operand", nEndOffset);
    }
}

// The tokens are read before the parse; an error of the tokenizer is kept
// for the moment the parse reaches it. An empty quoted token (`&&`) with
// nothing but white space after it ends the statement as the end of the
// text does.
//
// Outside quoted tokens every parenthesis of the text is a token of its own,
// so the tokens of a text without quotes tell whether its parentheses
// balance, and the text need not be read again for it.
void CCompiler::ReadTokens(std::string_view strText)
{
    // A statement has at most a token per byte and the default target; an
    // ordinary one fits the first reservation.
    m_tokens.reserve(std::min<std::size_t>(strText.size() + 1, COMPILER_FIRST_TOKENS));
    try {
        m_bBalanced = AppendTokens(strText, m_tokens);
    } catch (const CFormulaError& error) {
        m_openQuote = error;
    }
}

// Inline: every token passes here, and nearly none is a suspect; the notes
// themselves are written out of line.
inline void CCompiler::NoteSuspects(CFrame& frame, const CToken& token, bool bEndsExpression, ETokenKind nKind,
                                    std::int32_t nClass)
{
    const CTokenSequence& sequence = frame.m_sequence;
    if (bEndsExpression && sequence.m_nPrevKind == TOKEN_BUILTIN && !frame.m_missingOperand &&
        (sequence.m_nPrevClass == SYNTAX_INFIX || sequence.m_nPrevClass == SYNTAX_OPENING ||
         sequence.m_nPrevClass == SYNTAX_FUNCTION) &&
        !IsText(sequence.PreviousToken(), '(')) {
        NoteMissingOperand(frame, token);
        return;
    }
    if (!sequence.EndsOperand() || frame.m_adjacentOperands)
        return;
    const bool bStartsOperand = nKind == TOKEN_NAME || nKind == TOKEN_NUMBER || nKind == TOKEN_RANGE ||
                                (nKind == TOKEN_BUILTIN && (nClass == SYNTAX_FUNCTION || IsText(token, '(')));
    if (bStartsOperand)
        NoteAdjacentOperands(frame, token);
}

void CCompiler::NoteMissingOperand(CFrame& frame, const CToken& token)
{
    const CTokenSequence& sequence = frame.m_sequence;
    const CToken& previous = sequence.PreviousToken();
    CString strMessage;
    if (sequence.m_nPrevClass == SYNTAX_FUNCTION) {
        strMessage = "the function " + QuotedText(previous.m_strText) +
                     " is not followed by its operand in parentheses, as in " + CString(previous.m_strText) + "(x)";
        frame.m_missingOperand = SyntaxError(std::move(strMessage), previous);
        return;
    }
    strMessage =
        token.m_strText.empty() ? CString("expected an operand") : "unexpected " + QuotedText(token.m_strText);
    if (previous.m_nKind != LEX_END)
        strMessage += " after " + QuotedText(previous.m_strText);
    if (!token.m_strText.empty())
        strMessage += ": expected an operand";
    frame.m_missingOperand = SyntaxError(std::move(strMessage), token);
}

void CCompiler::NoteAdjacentOperands(CFrame& frame, const CToken& token)
{
    const CTokenSequence& sequence = frame.m_sequence;
    const CToken& previous = sequence.PreviousToken();
    CString strMessage;
    if (sequence.m_nPrevKind == TOKEN_NAME && token.m_strText == "(")
        strMessage = "unknown function " + QuotedText(previous.m_strText) + ": '(' cannot follow a variable name";
    else
        strMessage =
            "expected an operator between " + QuotedText(previous.m_strText) + " and " +
            QuotedText(token.m_strText);
    frame.m_adjacentOperands = SyntaxError(std::move(strMessage), token);
}

void CCompiler::Parse(CFrame& frame, CTokenSpan tokens)
{
    try {
        for (std::size_t nIndex = 0; nIndex < tokens.size(); ++nIndex) {
            const CToken& token = tokens[nIndex];
            m_pCurrent = &token;
            if (IsText(token, ',')) {
                NoteSuspects(frame, token, true, TOKEN_OTHER, 0);
                HandleComma(frame, token);
                continue;
            }
            ETokenKind nKind = TOKEN_OTHER;
            const CBuiltinEntry* pEntry = nullptr;
            if (!token.m_strText.empty()) {
                const BUILTIN_LOOKUP lookup = LookUpWord(frame.m_nNameSet, frame.m_nNesting, token);
                pEntry = lookup.pEntry;
                nKind = pEntry ? TOKEN_BUILTIN : CTokenClassifier::ClassifyLiteral(token.m_strText);
            }
            // Neither the end nor a comma comes here.
            const std::int32_t nClass = pEntry ? pEntry->m_nSyntaxClass : 0;
            NoteSuspects(frame, token, nKind == TOKEN_BUILTIN && nClass == SYNTAX_CLOSING, nKind, nClass);
            switch (nKind) {
            case TOKEN_NAME:
                frame.m_sequence.Check(TOKEN_NAME, 0, 0, token);
                PushName(frame, token.m_strText);
                break;
            case TOKEN_NUMBER:
                frame.m_sequence.Check(TOKEN_NUMBER, 0, 0, token);
                PushNumber(frame, token.m_strText);
                break;
            case TOKEN_RANGE:
                frame.m_sequence.Check(TOKEN_RANGE, 0, 0, token);
                PushRange(frame, token);
                break;
            case TOKEN_BUILTIN:
                HandleBuiltin(frame, tokens, nIndex, pEntry);
                break;
            default:
                if (token.m_strText.empty())
                    throw SyntaxError("an empty quoted word '&&' is no operand", token);
                if (HasControlCharacter(token.m_strText))
                    throw ControlCharacterError(token);
                throw SyntaxError("unknown token " + QuotedText(token.m_strText) +
                                      ": not a number, a variable name, a range or a word of the name set",
                                  token);
            }
        }
    } catch (const CStackUnderflow&) {
        if (frame.m_missingOperand)
            throw *frame.m_missingOperand;
        ThrowAtCurrent(FERR_SYNTAX, "an operator lacks an operand");
    }
}

void CCompiler::ThrowAtCurrent(std::int32_t nCode, CString strMessage) const
{
    throw CFormulaError(nCode, std::move(strMessage), m_pCurrent->m_nOffset, CString(m_pCurrent->m_strText));
}

[[gnu::always_inline]] inline void CCompiler::HandleBuiltin(CFrame& frame, CTokenSpan tokens, std::size_t& nIndex,
                                                              const CBuiltinEntry* pEntry)
{
    const CToken& token = tokens[nIndex];
    const std::int32_t nNameSet = frame.m_nNameSet;
    if (frame.m_sequence.IsUnaryMinus(pEntry->m_nId)) {
        pEntry = g_catalogue.LookUpId(BUILTIN_NEGATE, nNameSet).pEntry;
        if (!pEntry)
            throw SyntaxError("the prefix minus is not available in this name set", token);
    }
    const std::int32_t nPrevId = frame.m_sequence.m_nPrevId;
    frame.m_sequence.Check(TOKEN_BUILTIN, pEntry->m_nSyntaxClass, pEntry->m_nId, token);

    switch (pEntry->m_nId) {
    case BUILTIN_OPEN:
        frame.m_operators.Push(pEntry, OPERATOR_NOTE{token.m_nOffset, false});
        break;
    case BUILTIN_CLOSE:
        // `rand()`: an empty pair of parentheses is the absent operand of a
        // function word whose evaluation reads none, and nowhere else allowed.
        if (nPrevId == BUILTIN_OPEN) {
            frame.m_operators.Pop();
            if (frame.m_operators.GetCount() == 0 || !ReadsNoOperand(frame.m_operators.Peek()))
                throw SyntaxError("empty parentheses: only a function that takes no operand, such as rand(), "
                                  "may have them",
                                  token);
            PushOperand(frame, nullptr, 0);
            break;
        }
        HandleClose(frame);
        break;
    case BUILTIN_CONDITIONAL:
        HandleConditional(frame, tokens, nIndex);
        frame.m_sequence.SetPrevious(TOKEN_BUILTIN, SYNTAX_CLOSING, BUILTIN_CLOSE, tokens[nIndex]);
        break;
    default:
        if (pEntry->m_nId != BUILTIN_NEGATE) {
            while (frame.m_operators.GetCount() > 0 &&
                   frame.m_operators.Peek()->m_nPrecedence >= pEntry->m_nPrecedence)
                ReduceTop(frame);
        }
        frame.m_operators.Push(pEntry, OPERATOR_NOTE{token.m_nOffset, false});
        break;
    }
}

// conditional -> 'if' '(' condition ',' expression ',' expression { ',' skipped } ')'
// condition   -> '(' condition ')' | piece comparison piece
void CCompiler::HandleConditional(CFrame& frame, CTokenSpan tokens, std::size_t& nIndex)
{
    const CToken& word = tokens[nIndex];
    const std::size_t nOpen = nIndex + 1;
    if (nOpen >= tokens.size() || tokens[nOpen].m_strText != "(")
        throw SyntaxError("the conditional " + QuotedText(word.m_strText) +
                              " is not followed by its arguments in parentheses, as in if(a > b, 1, 2)",
                          word);
    if (frame.m_nNesting >= LIMIT_CONDITIONAL_NESTING)
        throw CFormulaError(FERR_OUT_OF_MEMORY,
                            "conditionals nest deeper than the limit of " + Number(LIMIT_CONDITIONAL_NESTING),
                            word.m_nOffset, CString(word.m_strText));
    std::size_t nClose = 0;
    const std::array<CTokenSpan, 3> arguments = CConditionalSplitter::ReadArguments(tokens, nOpen, nClose);

    std::vector<CToken> left;
    CTokenSpan right;
    const CTokenSpan condition = CConditionalSplitter::StripParentheses(arguments[0]);
    const CBuiltinEntry* pComparison = CConditionalSplitter::SplitCondition(condition, left, right);
    if (!pComparison)
        throw SyntaxError("the conditional's condition has no comparison (=, <, > or <>)",
                          condition.empty() ? arguments[0].front() : condition.front());
    // The comparison word ends just before the right side starts.
    const CToken& comparison = right.empty() ? condition.back() : right.data()[-1];
    if (left.empty() || right.empty())
        throw SyntaxError("the comparison " + QuotedText(pComparison->m_strName) + " has no " +
                              (left.empty() ? "left" : "right") + " side",
                          comparison);
    // `a < > b`: a side never starts with a comparison; `<>` is one word
    // only when written as one.
    if (g_catalogue.LookUpName(right.front().m_strText, NAMESET_CONDITION).nOutcome == LOOKUP_FOUND)
        throw SyntaxError("unexpected " + QuotedText(right.front().m_strText) + " after the comparison " +
                              QuotedText(pComparison->m_strName) + ": expected its right side" +
                              (pComparison->m_nId == BUILTIN_LESS && right.front().m_strText == ">"
                                   ? " ('<>' is written with nothing between '<' and '>')"
                                   : ""),
                          right.front());

    if (!m_bDryRun)
        FindOrAddVariable(m_variables, COMPILER_DEFAULT_TARGET);
    const std::array<CTokenSpan, 4> pieces = {left, right, arguments[1], arguments[2]};
    // The token that ends each piece: the comparison, what follows the
    // condition (a stripped ')' or the comma), and the separators.
    const std::array<CToken, 4> ends = {comparison, condition.data()[condition.size()],
                                        arguments[1].data()[arguments[1].size()],
                                        arguments[2].data()[arguments[2].size()]};
    std::array<std::unique_ptr<CExprNode>, 4> trees;
    std::array<std::uint32_t, 4> depths{};
    std::optional<CFormulaError> firstFailure;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        try {
            trees[i] = CompilePiece(pieces[i], ends[i], frame.m_nNesting + 1, depths[i]);
        } catch (const CFormulaError& error) {
            if (error.m_nCode == FERR_OUT_OF_MEMORY)
                throw;
            if (!firstFailure)
                firstFailure = error;
        } catch (const CStackUnderflow&) {
            if (!firstFailure)
                firstFailure = SyntaxError("an operator lacks an operand", word);
        }
    }
    if (firstFailure) {
        CFormulaError failure(FERR_SYNTAX);
        if (const FORMULA_ERROR_DETAIL* pDetail = firstFailure->GetDetail())
            failure.SetDetail(pDetail->strMessage, pDetail->nOffset, pDetail->strToken);
        throw failure;
    }

    auto pCondition = std::make_unique<CBuiltinNode>(pComparison);
    pCondition->SetWordOffset(comparison.m_nOffset);
    pCondition->SetLeft(std::move(trees[0]));
    pCondition->SetRight(std::move(trees[1]));
    auto pConditional = std::make_unique<CConditionalNode>();
    pConditional->SetCondition(std::move(pCondition));
    pConditional->SetThen(std::move(trees[2]));
    pConditional->SetElse(std::move(trees[3]));
    CountNodes(2);
    const std::uint32_t nConditionDepth = std::max(depths[0], depths[1]) + 1;
    PushOperand(frame, std::move(pConditional), std::max({nConditionDepth, depths[2], depths[3]}) + 1);
    nIndex = nClose;
    m_pCurrent = &tokens[nClose];
}

// A piece is parsed as the expression of `result = piece` in the first name
// set: after the assignment word, which it may not repeat, and one level
// below the root.
std::unique_ptr<CExprNode> CCompiler::CompilePiece(CTokenSpan tokens, const CToken& end, std::uint32_t nNesting,
                                                   std::uint32_t& nDepth)
{
    CFrame frame(NAMESET_FIRST, nNesting);
    const CBuiltinEntry* pAssign = g_catalogue.LookUpId(BUILTIN_ASSIGN, NAMESET_FIRST).pEntry;
    if (!pAssign)
        throw CFormulaError(FERR_SYNTAX, "the assignment word is not available");
    frame.m_sequence.Check(TOKEN_NAME, 0, 0, PIECE_TARGET_TOKEN);
    frame.m_sequence.Check(TOKEN_BUILTIN, pAssign->m_nSyntaxClass, BUILTIN_ASSIGN, PIECE_ASSIGN_TOKEN);
    frame.m_sequence.ForgetPreviousToken();
    Parse(frame, tokens);
    ReduceAll(frame, end);

    // The assignment would take the top operand and the one below it, the
    // target when there is none.
    const std::size_t nCount = frame.m_operands.GetCount();
    const std::uint32_t nBelow = nCount >= 2 ? frame.m_operands.NoteBelowTop(1) : 1;
    if (std::max(frame.m_operands.NoteBelowTop(0), nBelow) + 1 > LIMIT_TREE_DEPTH)
        ThrowTooDeep();
    std::unique_ptr<CExprNode> pTree = PopOperand(frame, nDepth);
    if (frame.m_operands.GetCount() > 0) {
        if (frame.m_adjacentOperands)
            throw *frame.m_adjacentOperands;
        throw SyntaxError("two operands follow each other without an operator between them", end);
    }
    return pTree;
}

// call -> FUNCTION2 '(' expression ',' expression ')'
void CCompiler::HandleComma(CFrame& frame, const CToken& token)
{
    if (!frame.m_sequence.EndsOperand()) {
        CString strMessage = "unexpected ','";
        if (frame.m_sequence.PreviousToken().m_nKind != LEX_END)
            strMessage += " after " + QuotedText(frame.m_sequence.PreviousToken().m_strText);
        throw SyntaxError(strMessage + ": expected an operand", token);
    }
    while (frame.m_operators.GetCount() > 0 && frame.m_operators.Peek()->m_nId != BUILTIN_OPEN)
        ReduceTop(frame);
    // Every open parenthesis on the stack carries its comma's note.
    if (frame.m_operators.GetCount() == 0)
        throw SyntaxError("unexpected ',': a comma only separates the two operands of a function, as in atan2(y, x)",
                          token);
    if (frame.m_operators.PeekNote().bHasComma)
        throw SyntaxError("unexpected second ',': a function takes two operands at most", token);
    // The first operand is complete: close its parenthesis, leaving the
    // function word on top, and open one for the second operand.
    OPERATOR_NOTE openNote{};
    const CBuiltinEntry* pOpen = frame.m_operators.Pop(openNote);
    if (frame.m_operators.GetCount() == 0 || !IsTwoOperandFunction(frame.m_operators.Peek())) {
        // `f(1, 2)` with f no function word: the name before '(' is the fault.
        if (frame.m_adjacentOperands)
            throw *frame.m_adjacentOperands;
        CString strMessage = "unexpected ','";
        if (frame.m_operators.GetCount() > 0 && frame.m_operators.Peek()->m_nSyntaxClass == SYNTAX_FUNCTION)
            strMessage += ": the function " + QuotedText(frame.m_operators.Peek()->m_strName) + " takes one operand";
        else
            strMessage += ": a comma only separates the two operands of a function, as in atan2(y, x)";
        throw SyntaxError(std::move(strMessage), token);
    }
    openNote.bHasComma = true;
    frame.m_operators.Push(pOpen, openNote);
    frame.m_sequence.SetPrevious(TOKEN_BUILTIN, SYNTAX_OPENING, -1, token);
}

void CCompiler::HandleClose(CFrame& frame)
{
    for (;;) {
        const CBuiltinEntry* pTop = frame.m_operators.Peek();
        if (pTop->m_nId == BUILTIN_OPEN) {
            frame.m_operators.Pop();
            return;
        }
        ReduceTop(frame);
    }
}

// Inline: a name is the most common token.
[[gnu::always_inline]] inline void CCompiler::PushName(CFrame& frame, std::string_view strToken)
{
    CVariableEntry* pEntry = m_bDryRun ? nullptr : FindOrAddVariable(m_variables, strToken);
    CountNodes(1);
    PushOperand(frame, std::make_unique<CVariableNode>(strToken, pEntry), 1);
}

void CCompiler::PushNumber(CFrame& frame, std::string_view strToken)
{
    CValue value;
    value.SetDouble(CTokenClassifier::NumberValue(strToken));
    CountNodes(1);
    PushOperand(frame, std::make_unique<CConstantNode>(value), 1);
}

void CCompiler::PushRange(CFrame& frame, const CToken& token)
{
    const std::string_view strToken = token.m_strText;
    CString strPrefix;
    std::int32_t nFirst = 0;
    std::int32_t nLast = 0;
    if (!CTokenClassifier::ParseRange(strToken, strPrefix, nFirst, nLast))
        throw SyntaxError("invalid range " + QuotedText(strToken), token);
    const std::uint64_t nCells = static_cast<std::uint64_t>(nLast) - static_cast<std::uint64_t>(nFirst) + 1;
    m_nCells += nCells;
    if (m_nCells > LIMIT_RANGE_CELLS)
        throw CFormulaError(FERR_OUT_OF_MEMORY,
                            "the ranges of the formula name more than the limit of " + Number(LIMIT_RANGE_CELLS) +
                                " cells",
                            token.m_nOffset, CString(strToken));
    CountNodes(nCells + 1);

    auto pRange = std::make_unique<CRangeNode>(CString(strToken));
    if (m_bDryRun) {
        PushOperand(frame, std::move(pRange), 2);
        return;
    }
    // The table finds the cells that exist and makes the others in blocks.
    std::vector<CVariableEntry*> cells;
    m_variables.FindOrAddCells(strPrefix, nFirst, nLast, cells);
    pRange->SetPlainCells(std::move(cells));
    PushOperand(frame, std::move(pRange), 2);
}

// Inline, with the limits' refusals out of line: every token passes here.
inline void CCompiler::PushOperand(CFrame& frame, std::unique_ptr<CExprNode> pNode, std::uint32_t nDepth)
{
    if (nDepth > LIMIT_TREE_DEPTH) [[unlikely]]
        ThrowTooDeep();
    frame.m_operands.Push(pNode.get(), nDepth);
    pNode.release();
}

inline std::unique_ptr<CExprNode> CCompiler::PopOperand(CFrame& frame, std::uint32_t& nDepth)
{
    return std::unique_ptr<CExprNode>(frame.m_operands.Pop(nDepth));
}

inline void CCompiler::CountNodes(std::uint64_t nNodes)
{
    m_nNodes += nNodes;
    if (m_nNodes > LIMIT_TREE_NODES) [[unlikely]]
        ThrowTooManyNodes();
}

void CCompiler::ThrowTooManyNodes() const
{
    ThrowAtCurrent(FERR_OUT_OF_MEMORY, "the formula has more nodes than the limit of " + Number(LIMIT_TREE_NODES));
}

void CCompiler::ThrowTooDeep() const
{
    ThrowAtCurrent(FERR_OUT_OF_MEMORY,
                   "the formula nests deeper than the limit of " + Number(LIMIT_TREE_DEPTH) + " levels");
}

[[gnu::always_inline]] inline void CCompiler::ReduceTop(CFrame& frame)
{
    OPERATOR_NOTE note{};
    const CBuiltinEntry* pEntry = frame.m_operators.Pop(note);
    const std::size_t nWordOffset = note.nWordOffset;
    // A parenthesis left open here was smuggled in as a quoted token.
    if (pEntry->m_nId == BUILTIN_OPEN)
        throw CFormulaError(FERR_SYNTAX, "'(' is never closed", nWordOffset, "(");
    auto pNode = std::make_unique<CBuiltinNode>(pEntry);
    pNode->SetWordOffset(nWordOffset);
    std::uint32_t nRightDepth = 0;
    std::uint32_t nLeftDepth = 0;
    pNode->SetRight(PopOperand(frame, nRightDepth));
    if (pEntry->m_nOperands == 2)
        pNode->SetLeft(PopOperand(frame, nLeftDepth));
    CountNodes(1);
    PushOperand(frame, std::move(pNode), std::max(nLeftDepth, nRightDepth) + 1);
}

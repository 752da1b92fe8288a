// Refuses a token that cannot follow the one before it, by token kind and by
// the syntax class of the catalogue words.
#pragma once

#include <cstdint>

#include "builtins/BuiltinIds.h"
#include "compiler/Token.h"
#include "compiler/TokenClassifier.h"

class CTokenSequence {
public:
    // Accepts the token and records it as the previous one, or throws
    // FERR_SYNTAX naming it and what was expected. nClass and nId matter only
    // for catalogue words. Inline: every token of a formula passes here, and
    // only a refusal needs more than a few comparisons.
    // The token must outlive its place as the previous one.
    void Check(ETokenKind nKind, std::int32_t nClass, std::int32_t nId, const CToken& token)
    {
        switch (nKind) {
        case TOKEN_NAME:
        case TOKEN_NUMBER:
            if (!((m_nPrevKind == TOKEN_OTHER || m_nPrevKind == TOKEN_BUILTIN) && m_nPrevClass != SYNTAX_CLOSING))
                Refuse(token, "expected an operator");
            break;
        case TOKEN_RANGE:
            break;
        case TOKEN_BUILTIN:
            if (nId == BUILTIN_ASSIGN) {
                if (m_bAssignSeen)
                    Refuse(token, "a formula has one '=', and comparisons belong in a conditional");
                m_bAssignSeen = 1;
            }
            if (m_nPrevKind == TOKEN_BUILTIN) {
                if ((m_nPrevClass == SYNTAX_INFIX || m_nPrevClass == SYNTAX_OPENING) && nClass == SYNTAX_INFIX)
                    Refuse(token, "expected an operand");
                // `x(3*)`: the closing word would take the operand before the
                // parentheses as the missing one. Only `(` itself may stand
                // right before it, as the empty parentheses of `rand()`.
                if ((m_nPrevClass == SYNTAX_INFIX || (m_nPrevClass == SYNTAX_OPENING && m_nPrevId != BUILTIN_OPEN)) &&
                    nClass == SYNTAX_CLOSING)
                    Refuse(token, "expected an operand");
                if (m_nPrevClass == SYNTAX_FUNCTION && nId != BUILTIN_OPEN)
                    RefuseFunction();
            }
            break;
        default:
            Refuse(token, "expected an operand or an operator");
        }
        m_nPrevKind = nKind;
        m_nPrevClass = nKind == TOKEN_BUILTIN ? nClass : 0;
        m_nPrevId = nKind == TOKEN_BUILTIN ? nId : -1;
        m_pPrevToken = &token;
    }
    // Whether the minus word read now is the prefix minus; asked before Check
    // for the same token, so it sees the previous one.
    bool IsUnaryMinus(std::int32_t nId) const
    {
        return nId == BUILTIN_SUBTRACT && m_nPrevKind == TOKEN_BUILTIN && m_nPrevClass != SYNTAX_CLOSING;
    }
    // Records a token that went through no Check (the conditional, the comma).
    void SetPrevious(ETokenKind nKind, std::int32_t nClass, std::int32_t nId, const CToken& token)
    {
        m_nPrevKind = nKind;
        m_nPrevClass = nClass;
        m_nPrevId = nId;
        m_pPrevToken = &token;
    }
    // The previous token as the text holds it; a LEX_END token before the
    // first and after ForgetPreviousToken.
    const CToken& PreviousToken() const { return *m_pPrevToken; }
    // Keeps the previous token's kind and class but no text of it.
    void ForgetPreviousToken() { m_pPrevToken = &NO_TOKEN; }
    // Whether the previous token ends an operand: a name, a number, a range
    // or a closing word.
    bool EndsOperand() const
    {
        return m_nPrevKind == TOKEN_NAME || m_nPrevKind == TOKEN_NUMBER || m_nPrevKind == TOKEN_RANGE ||
               (m_nPrevKind == TOKEN_BUILTIN && m_nPrevClass == SYNTAX_CLOSING);
    }

    std::int32_t m_bAssignSeen = 0;
    ETokenKind m_nPrevKind = TOKEN_OTHER;  // none before the first token
    std::int32_t m_nPrevClass = 0;
    std::int32_t m_nPrevId = -1;           // the previous catalogue word's id, -1 after others

private:
    static constexpr CToken NO_TOKEN{};
    // Kept by its address: the tokens of a parse outlive it, and every token
    // read would otherwise be copied here.
    const CToken* m_pPrevToken = &NO_TOKEN;

    // Throw Check's refusals: the token is unexpected after the previous
    // one, or the previous one is a function word without its parentheses.
    [[noreturn]] void Refuse(const CToken& token, const char* szExpected) const;
    [[noreturn]] void RefuseFunction() const;
};

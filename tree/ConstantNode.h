// A literal value of a formula.
#pragma once

#include "tree/ExprNode.h"

class CConstantNode : public CExprNode {
public:
    CConstantNode() : CExprNode(NODE_CONSTANT) {}
    explicit CConstantNode(const CValue& value);

    std::unique_ptr<CExprNode> CopyNode() const override;
    CValue Evaluate(int nAngleMode) const override;
    EReference FindReference(std::string_view strName) const override;
    // The value's text, in plain decimal digits where the conversion would use
    // an exponent, so that the text compiles back to the same number.
    CString GetText() const override;

    const CValue& GetValue() const { return m_value; }

private:
    CValue m_value;
};

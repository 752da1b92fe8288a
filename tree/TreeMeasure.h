// Measures a tree without evaluating it: how deep it is, how many nodes it has
// and how often a variable occurs in it. The engine checks its size limits
// with these before it builds or grows a tree.
#pragma once

#include <cstdint>
#include <string_view>

class CExprNode;

class CTreeMeasure {
public:
    // Levels from pNode down to its deepest leaf (a leaf is 1, no node is 0).
    static std::uint32_t Depth(const CExprNode* pNode);
    // Nodes of the tree, range cells included.
    static std::uint64_t CountNodes(const CExprNode* pNode);
    // Variable nodes named strName (ASCII case folded), range cells included.
    static std::uint64_t CountOccurrences(const CExprNode* pNode, std::string_view strName);
};

// The search for the first variable, in evaluation order, that has no value:
// depth first through the children in their order, a conditional searched in
// its condition and then only in the branch its condition selects now.
//
// The search keeps its own stack, so it can stop at an unset variable and go
// on from there when asked again: the variable (a node, or a range's plain
// cell) holds its place until it is given a value. That makes a client's
// fill loop (ask for the missing variable, give it a value, ask again) linear
// in the tree. Going on is right as long as nothing the search has passed
// could now lead it elsewhere. A variable, once set, stays set while the tree
// stays, so only a condition can: a condition the search has decided read
// only variables that were set, and giving an unset variable a value changes
// none of them, but a new value for a variable that had one, or another angle
// mode, may make it select the other branch. Such a change therefore sends
// the search back to the root (ValuesChanged) once it has decided a
// condition, and never before.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class CExprNode;
class CVariableEntry;

// An unset variable found: its entry and its name as the formula spells it.
struct UNSET_VARIABLE {
    CVariableEntry* pEntry;     // null when every variable has a value
    std::string_view strName;  // valid while the tree stays
};

class CUnsetSearch {
public:
    // Searches the tree at pRoot (none: nothing is unset) from its start.
    void Start(const CExprNode* pRoot);
    // The first unset variable from where the last answer stopped, as the
    // search from the root would find it now. Throws what a condition's
    // evaluation throws; the search then starts over on the next call.
    UNSET_VARIABLE Next(int nAngleMode);
    // A variable that had a value got another, or the angle mode changed.
    void ValuesChanged()
    {
        if (m_bDecided)
            Start(m_pRoot);
    }

private:
    // A node being searched and the next of its children to search.
    struct FRAME {
        const CExprNode* pNode;
        std::size_t nNext;
    };
    const CExprNode* m_pRoot = nullptr;
    std::vector<FRAME> m_stack;
    bool m_bDecided = false;  // a condition was decided since the start
};

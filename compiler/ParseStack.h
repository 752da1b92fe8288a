// The two stacks of a compile: a last-in-first-out list of pointers, each
// with a note beside it (a word's offset in the text, an operand's depth),
// every operation under the stack's own lock. The stack never owns what it
// points to.
//
// A formula's stacks are shallow, so the first cells live inside the stack
// and a compile of an ordinary formula allocates none; deeper stacks move to
// the heap and grow by doubling. The operations are reached only through a
// CHeld, which takes the stack's lock for as long as it lives: a parse holds
// it once for its whole length instead of taking it for each operation.
//
// A stack belongs to the thread that makes it: that thread holds the lock
// from the stack's construction to its destruction, taken as the lock is
// made, before any other thread can see it, and so without an atomic
// operation; a CHeld of that thread takes it again as re-entrant locks are
// taken. Another thread's CHeld would wait as long as the stack lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Assert.h"
#include "platform/CriticalSection.h"

// Raised by Pop and Peek on an empty stack: the formula lacks an operand or a
// closing parenthesis has no opening one. Only the compile catches it.
class CStackUnderflow {
public:
    std::int32_t m_nCode = 1;
};

template <class T, class TNote = std::uint32_t>
class CParseStack {
public:
    CParseStack() = default;
    virtual ~CParseStack() = default;
    CParseStack(const CParseStack&) = delete;
    CParseStack& operator=(const CParseStack&) = delete;

    // The stack's operations under its lock, held from construction to
    // destruction; the stack must outlive it.
    class CHeld {
    public:
        explicit CHeld(CParseStack& stack) : m_stack(stack), m_guard(stack.m_lock) {}
        CHeld(const CHeld&) = delete;
        CHeld& operator=(const CHeld&) = delete;

        void Push(T* p, TNote note = TNote()) { m_stack.PushHeld(p, note); }
        T* Pop()
        {
            TNote note;
            return m_stack.PopHeld(note);
        }
        // Pop, giving the note pushed with the pointer.
        T* Pop(TNote& note) { return m_stack.PopHeld(note); }
        T* Peek() const { return m_stack.CellBelowTop(0).p; }
        // The note of the pointer on top, to read or change.
        TNote& PeekNote() { return m_stack.CellBelowTop(0).note; }
        // The note nBelow places under the top (0: the top's).
        TNote NoteBelowTop(std::uint32_t nBelow) const { return m_stack.CellBelowTop(nBelow).note; }
        std::uint32_t GetCount() const { return m_stack.m_nCount; }

    private:
        CParseStack& m_stack;
        CLockGuard<> m_guard;
    };

private:
    static constexpr std::uint32_t STACK_INLINE_CELLS = 16;

    struct CELL {
        T* p;
        TNote note;
    };

    // The operations themselves, for a caller that holds the lock.
    void PushHeld(T* p, TNote note)
    {
        FORMULA_ASSERT(m_lock.IsHeldByCaller());
        if (m_nCount == m_nCapacity)
            Grow();
        m_pCells[m_nCount++] = CELL{p, note};
    }
    T* PopHeld(TNote& note)
    {
        FORMULA_ASSERT(m_lock.IsHeldByCaller());
        if (m_nCount == 0)
            throw CStackUnderflow();
        const CELL& cell = m_pCells[--m_nCount];
        note = cell.note;
        return cell.p;
    }
    CELL& CellBelowTop(std::uint32_t nBelow) const
    {
        FORMULA_ASSERT(m_lock.IsHeldByCaller());
        if (nBelow >= m_nCount)
            throw CStackUnderflow();
        return m_pCells[m_nCount - 1 - nBelow];
    }

    // Doubles the room, moving the cells to the heap.
    void Grow()
    {
        FORMULA_ASSERT(m_lock.IsHeldByCaller());
        const std::uint32_t nCapacity = m_nCapacity * 2;
        auto pCells = std::make_unique<CELL[]>(nCapacity);
        for (std::uint32_t i = 0; i < m_nCount; ++i)
            pCells[i] = m_pCells[i];
        m_pHeapCells = std::move(pCells);
        m_pCells = m_pHeapCells.get();
        m_nCapacity = nCapacity;
    }

    CELL m_inlineCells[STACK_INLINE_CELLS];
    std::unique_ptr<CELL[]> m_pHeapCells;
    CELL* m_pCells = m_inlineCells;
    std::uint32_t m_nCount = 0;
    std::uint32_t m_nCapacity = STACK_INLINE_CELLS;
    mutable CCriticalSection m_lock{LOCK_CREATOR_HOLDS};
};

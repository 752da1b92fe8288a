// The two stacks of a compile: a last-in-first-out list of pointers, each
// operation under the stack's own lock. The stack never owns what it points
// to; its destructor frees only its cells.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/CriticalSection.h"

// Raised by Pop and Peek on an empty stack: the formula lacks an operand or a
// closing parenthesis has no opening one. Only the compile catches it.
class CStackUnderflow {
public:
    std::int32_t m_nCode = 1;
};

template <class T>
class CParseStack {
public:
    CParseStack() = default;
    virtual ~CParseStack()
    {
        CLockGuard guard(m_lock);
        while (m_pTop)
            m_pTop = std::move(m_pTop->m_pBelow);
    }
    CParseStack(const CParseStack&) = delete;
    CParseStack& operator=(const CParseStack&) = delete;

    void Push(T* p)
    {
        CLockGuard guard(m_lock);
        auto pCell = std::make_unique<CCell>();
        pCell->m_pItem = p;
        pCell->m_pBelow = std::move(m_pTop);
        m_pTop = std::move(pCell);
        ++m_nCount;
    }

    T* Pop()
    {
        CLockGuard guard(m_lock);
        if (!m_pTop)
            throw CStackUnderflow();
        T* p = m_pTop->m_pItem;
        m_pTop = std::move(m_pTop->m_pBelow);
        --m_nCount;
        return p;
    }

    T* Peek() const
    {
        CLockGuard guard(m_lock);
        if (!m_pTop)
            throw CStackUnderflow();
        return m_pTop->m_pItem;
    }

    std::uint32_t GetCount() const
    {
        CLockGuard guard(m_lock);
        return m_nCount;
    }

private:
    struct CCell {
        T* m_pItem = nullptr;
        std::unique_ptr<CCell> m_pBelow;
    };

    std::unique_ptr<CCell> m_pTop;
    std::uint32_t m_nCount = 0;
    mutable CCriticalSection m_lock;
};

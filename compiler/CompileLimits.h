// The bounds that keep any text from crashing the engine or exhausting the
// machine. Evaluation, copying, rendering and destruction of a tree recurse
// once per level, so depth is what protects the stack; the node and cell
// counts protect memory. A formula beyond a bound fails with
// FERR_OUT_OF_MEMORY before anything that could overflow runs.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t LIMIT_TEXT_LENGTH = 1u << 20;         // bytes of one formula text (1 MiB)
constexpr std::uint32_t LIMIT_TREE_DEPTH = 1000;            // levels of nodes from the root down
constexpr std::uint64_t LIMIT_TREE_NODES = 1u << 23;        // nodes of one tree, range cells included
constexpr std::uint64_t LIMIT_RANGE_CELLS = 1u << 22;       // cells of the ranges of one text
constexpr std::uint32_t LIMIT_CONDITIONAL_NESTING = 32;     // conditionals inside conditionals

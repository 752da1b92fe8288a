// Whole-column evaluation over the columns Python hands over as they are:
// float64 read in place, other numeric types and strided views converted one
// chunk of rows at a time into a buffer that is reused, so that no column is
// ever copied whole. The rows are cut into chunks here, and each chunk goes
// through Engine::evaluate_columns; a chunk is also the unit that threads
// will share out, each with a chunk_reader (and buffers) of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <formula/formula.hpp>

namespace python_columns {

// The element types a column may hold, read in the machine's byte order.
enum class element_type {
    float64,
    float32,
    int8,
    int16,
    int32,
    int64,
    uint8,
    uint16,
    uint32,
    uint64,
    boolean,  // one byte, any byte but 0 is true
};

// One column as the caller's array holds it: the variable it gives, where
// row 0 starts, and the distance in bytes from one row to the next (negative
// for a reversed view). The memory stays the caller's.
struct column_source {
    std::string name;
    const char* data = nullptr;
    std::ptrdiff_t stride = 0;
    element_type type = element_type::float64;
};

// Rows per chunk: large enough that the per-call cost of evaluate_columns
// does not show, small enough that a converted chunk of each column stays in
// the processor's caches.
inline constexpr std::size_t CHUNK_ROWS = 16384;

// The columns of one chunk of rows as evaluate_columns reads them. Holds a
// reference to the sources, which must outlive it.
class chunk_reader {
public:
    explicit chunk_reader(const std::vector<column_source>& sources);

    // The columns for rows [first, first + count), count at most
    // CHUNK_ROWS; valid until the next call.
    const std::vector<formula::Column>& read(std::size_t first, std::size_t count);

private:
    const std::vector<column_source>& m_sources;
    std::vector<formula::Column> m_columns;
    std::vector<std::vector<double>> m_buffers;  // per source; empty for one read in place
};

// True when source can be read in place: contiguous, aligned float64.
bool reads_in_place(const column_source& source);

// The held formula of engine over rows rows of sources, chunk by chunk, into
// results and statuses (both rows long): what one evaluate_columns over
// whole float64 columns gives. False, with error set, when the call fails
// before any row (no formula, a variable without a column or a value).
bool evaluate_chunks(formula::Engine& engine, const std::vector<column_source>& sources, std::size_t rows,
                     double* results, std::int32_t* statuses, formula::Error& error);

}  // namespace python_columns

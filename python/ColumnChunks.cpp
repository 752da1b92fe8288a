#include "ColumnChunks.h"

#include <algorithm>
#include <cstring>

namespace python_columns {

namespace {

// count values of T, stride bytes apart from data, as doubles into out. The
// bytes are copied rather than dereferenced, since a NumPy view need not be
// aligned for its type.
template <class T>
void convert(const char* data, std::ptrdiff_t stride, std::size_t count, double* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, data + static_cast<std::ptrdiff_t>(i) * stride, sizeof value);
        out[i] = static_cast<double>(value);
    }
}

void convert_boolean(const char* data, std::ptrdiff_t stride, std::size_t count, double* out)
{
    // Read as a byte, not as bool: a bool holding a byte other than 0 or 1 has no defined value.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = data[static_cast<std::ptrdiff_t>(i) * stride] != 0 ? 1.0 : 0.0;
}

void convert_any(const column_source& source, const char* data, std::size_t count, double* out)
{
    switch (source.type) {
    case element_type::float64:
        return convert<double>(data, source.stride, count, out);
    case element_type::float32:
        return convert<float>(data, source.stride, count, out);
    case element_type::int8:
        return convert<std::int8_t>(data, source.stride, count, out);
    case element_type::int16:
        return convert<std::int16_t>(data, source.stride, count, out);
    case element_type::int32:
        return convert<std::int32_t>(data, source.stride, count, out);
    case element_type::int64:
        return convert<std::int64_t>(data, source.stride, count, out);
    case element_type::uint8:
        return convert<std::uint8_t>(data, source.stride, count, out);
    case element_type::uint16:
        return convert<std::uint16_t>(data, source.stride, count, out);
    case element_type::uint32:
        return convert<std::uint32_t>(data, source.stride, count, out);
    case element_type::uint64:
        return convert<std::uint64_t>(data, source.stride, count, out);
    case element_type::boolean:
        return convert_boolean(data, source.stride, count, out);
    }
}

}  // namespace

bool reads_in_place(const column_source& source)
{
    return source.type == element_type::float64 && source.stride == static_cast<std::ptrdiff_t>(sizeof(double)) &&
           reinterpret_cast<std::uintptr_t>(source.data) % alignof(double) == 0;
}

chunk_reader::chunk_reader(const std::vector<column_source>& sources)
    : m_sources(sources), m_columns(sources.size()), m_buffers(sources.size())
{
    for (std::size_t i = 0; i < sources.size(); ++i) {
        m_columns[i].name = sources[i].name;
        if (!reads_in_place(sources[i]))
            m_buffers[i].resize(CHUNK_ROWS);
    }
}

const std::vector<formula::Column>& chunk_reader::read(std::size_t first, std::size_t count)
{
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        const column_source& source = m_sources[i];
        const char* start = source.data + static_cast<std::ptrdiff_t>(first) * source.stride;
        if (m_buffers[i].empty()) {
            m_columns[i].values = reinterpret_cast<const double*>(start);
        } else {
            convert_any(source, start, std::min(count, CHUNK_ROWS), m_buffers[i].data());
            m_columns[i].values = m_buffers[i].data();
        }
    }
    return m_columns;
}

bool evaluate_chunks(formula::Engine& engine, const std::vector<column_source>& sources, std::size_t rows,
                     double* results, std::int32_t* statuses, formula::Error& error)
{
    chunk_reader reader(sources);
    // At least one call, so that a table of no rows still fails as a call
    // over columns fails (no formula, a variable without a column).
    std::size_t first = 0;
    do {
        const std::size_t count = std::min(CHUNK_ROWS, rows - first);
        const std::vector<formula::Column>& columns = reader.read(first, count);
        if (!engine.evaluate_columns(columns.data(), columns.size(), count, results + first, statuses + first, error))
            return false;
        first += count;
    } while (first < rows);
    return true;
}

}  // namespace python_columns

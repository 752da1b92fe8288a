// Whole-column evaluation: every row gives, bit for bit, the value and the
// status that set() and calculate() give for it, failing rows included; the
// C form gives the same; bad calls fail before any row.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <formula/formula.h>
#include <formula/formula.hpp>

namespace {

using formula::Column;
using formula::Engine;
using formula::Error;
using formula::ErrorCode;
using formula::Value;

// Random rows that often hit the edges: zero divisors, negative roots, huge
// powers.
std::vector<std::vector<double>> RandomColumns(std::size_t count, std::size_t rows, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    const double edges[] = {0.0, -1.0, 2.0, 1e300, -0.0};
    std::vector<std::vector<double>> columns(count, std::vector<double>(rows));
    for (std::vector<double>& column : columns) {
        for (double& value : column) {
            const std::uint32_t pick = random() % 8;
            value = pick < 5 ? edges[pick] : uniform(random);
        }
    }
    return columns;
}

struct ROW_RESULT {
    double value;
    std::int32_t status;
};

// What a client calculating row by row gets: NaN and the code for a failing
// row, bad_value for a result that is no number.
ROW_RESULT RowByRow(Engine& engine, const std::vector<std::string>& names,
                    const std::vector<std::vector<double>>& columns, std::size_t row)
{
    Error error;
    for (std::size_t i = 0; i < names.size(); ++i)
        engine.set(names[i], columns[i][row]);
    const Value value = engine.calculate(error);
    if (error)
        return {std::numeric_limits<double>::quiet_NaN(), static_cast<std::int32_t>(error.code())};
    if (value.kind() != formula::ValueKind::number && value.kind() != formula::ValueKind::int16 &&
        value.kind() != formula::ValueKind::int32)
        return {std::numeric_limits<double>::quiet_NaN(), static_cast<std::int32_t>(ErrorCode::bad_value)};
    return {value.as_number(), 0};
}

struct COLUMNS_CASE {
    const char* formula;
    std::vector<std::string> names;  // the columns
    const char* preset;              // a variable set before, without a column (or null)
    std::vector<std::int32_t> statuses_seen;  // statuses the random rows must hit
};

const COLUMNS_CASE COLUMNS_CASES[] = {
    {"y = a * b + c / d - sqrt(e)", {"a", "b", "c", "d", "e"}, nullptr, {0, 1, 2}},
    {"y = if(a > b, a / c, sqrt(c)) + k", {"a", "b", "c"}, "k", {0, 1, 2}},
    {"y = a ^ b * c", {"a", "b", "c"}, nullptr, {0, 3}},
    {"y = mod(a, b) + ln(c)", {"A", "B", "C"}, nullptr, {0, 1}},
    {"y = sum(A1:A3) / A2", {"A1", "A2", "A3"}, nullptr, {0, 2}},
    {"y = A1:A2", {"A1", "A2"}, nullptr, {8}},
    {"y = a + b", {"a"}, nullptr, {0}},  // b, never given a value, reads as calculate reads it
};

TEST(ColumnsTest, EachRowIsWhatSetAndCalculateGive)
{
    constexpr std::size_t ROWS = 400;
    for (const COLUMNS_CASE& c : COLUMNS_CASES) {
        SCOPED_TRACE(c.formula);
        const std::vector<std::vector<double>> values = RandomColumns(c.names.size(), ROWS, 14);
        Engine engine;
        Engine reference;
        engine.compile(c.formula);
        reference.compile(c.formula);
        if (c.preset != nullptr) {
            engine.set(c.preset, 0.5);
            reference.set(c.preset, 0.5);
        }
        std::vector<Column> columns;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            columns.push_back({c.names[i], values[i].data()});
        std::vector<double> results(ROWS);
        std::vector<std::int32_t> statuses(ROWS, -1);
        engine.evaluate_columns(columns.data(), columns.size(), ROWS, results.data(), statuses.data());

        std::vector<std::int32_t> seen;
        for (std::size_t row = 0; row < ROWS; ++row) {
            const ROW_RESULT expected = RowByRow(reference, c.names, values, row);
            ASSERT_EQ(statuses[row], expected.status) << "row " << row;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(results[row]), std::bit_cast<std::uint64_t>(expected.value))
                << "row " << row << ": " << results[row] << " against " << expected.value;
            seen.push_back(statuses[row]);
        }
        for (std::int32_t status : c.statuses_seen)
            EXPECT_NE(std::find(seen.begin(), seen.end(), status), seen.end()) << "no row had status " << status << "; the first had " << seen.front();
    }
}

TEST(ColumnsTest, TheCFormGivesTheSameRows)
{
    constexpr std::size_t ROWS = 200;
    const COLUMNS_CASE& c = COLUMNS_CASES[0];
    const std::vector<std::vector<double>> values = RandomColumns(c.names.size(), ROWS, 7);
    std::vector<const char*> names;
    std::vector<const double*> columns;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        names.push_back(c.names[i].c_str());
        columns.push_back(values[i].data());
    }
    formula_engine* engine = formula_engine_new();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(formula_compile(engine, c.formula), FORMULA_OK);
    std::vector<double> results(ROWS);
    std::vector<std::int32_t> statuses(ROWS, -1);
    EXPECT_EQ(formula_evaluate_columns(engine, names.data(), columns.data(), names.size(), ROWS, results.data(),
                                       statuses.data()),
              FORMULA_OK);
    EXPECT_EQ(formula_error_code(engine), FORMULA_OK);

    Engine reference;
    reference.compile(c.formula);
    for (std::size_t row = 0; row < ROWS; ++row) {
        const ROW_RESULT expected = RowByRow(reference, c.names, values, row);
        ASSERT_EQ(statuses[row], expected.status) << "row " << row;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(results[row]), std::bit_cast<std::uint64_t>(expected.value))
            << "row " << row;
    }

    const char* unknown[] = {"a", "q"};
    EXPECT_EQ(formula_evaluate_columns(engine, unknown, columns.data(), 2, ROWS, results.data(), nullptr),
              FORMULA_ERROR_INVALID);
    EXPECT_EQ(formula_evaluate_columns(engine, nullptr, columns.data(), 2, ROWS, results.data(), nullptr),
              FORMULA_ERROR_INVALID);
    formula_engine_free(engine);
}

TEST(ColumnsTest, BadCallsFailBeforeAnyRow)
{
    const double values[] = {1.0, 2.0};
    struct CASE {
        const char* what;
        const char* formula;  // null: no formula held
        std::vector<Column> columns;
        ErrorCode code;
    };
    const CASE cases[] = {
        {"no formula", nullptr, {{"a", values}}, ErrorCode::no_formula},
        {"a name the formula lacks", "y = a + b", {{"a", values}, {"c", values}}, ErrorCode::invalid},
        {"a column without values", "y = a + b", {{"a", nullptr}}, ErrorCode::invalid},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        if (c.formula != nullptr)
            engine.compile(c.formula);
        double results[2] = {-7.0, -7.0};
        std::int32_t statuses[2] = {-7, -7};
        Error error;
        EXPECT_FALSE(engine.evaluate_columns(c.columns.data(), c.columns.size(), 2, results, statuses, error));
        EXPECT_EQ(error.code(), c.code) << error.what();
        EXPECT_EQ(results[0], -7.0);
        EXPECT_EQ(statuses[0], -7);
        EXPECT_THROW(engine.evaluate_columns(c.columns.data(), c.columns.size(), 2, results), Error);
    }
}

TEST(ColumnsTest, VariablesListTheInputsWithoutTheTarget)
{
    struct CASE {
        const char* formula;
        std::vector<std::string> expected;
    };
    const CASE cases[] = {
        {"y = b + a * b", {"b", "a"}},
        {"= 2 + 3", {}},
        {"Total = Rate * hours", {"Rate", "hours"}},
        {"y = if(a > 0, b, c)", {"a", "b", "c"}},
        {"y = b1 + sum(A1:A3) + a2 + sum(A2:A4)", {"b1", "A1", "A2", "A3", "A4"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.formula);
        Engine engine;
        engine.compile(c.formula);
        EXPECT_EQ(engine.variables(), c.expected);
    }
    EXPECT_TRUE(Engine().variables().empty());

    Engine substituted;
    substituted.compile("y = a * b");
    substituted.set("b", std::string_view("= c + a"));
    EXPECT_EQ(substituted.variables(), (std::vector<std::string>{"a", "c"}));

    Engine cells;
    cells.compile("y = sum(A1:A4)");
    cells.set("A2", std::string_view("= c + A4"));
    EXPECT_EQ(cells.variables(), (std::vector<std::string>{"A1", "c", "A4", "A3"}));
}

}  // namespace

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

// A result's bits, every NaN as one: which NaN an operation on two NaNs
// gives (the sign of -a + abs(b) with both NaN) is the machine's choice of
// operand order, which the compiler may make differently in a vector loop
// and in the calculation of one row. Every other value compares bit for bit.
std::uint64_t ResultBits(double d)
{
    return std::isnan(d) ? std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())
                         : std::bit_cast<std::uint64_t>(d);
}

// Random rows that often hit the edges: zero divisors, negative roots, huge
// powers; with ieee, also NaN, the infinities and a subnormal number.
std::vector<std::vector<double>> RandomColumns(std::size_t count, std::size_t rows, std::uint32_t seed,
                                               bool ieee = false)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    const double edges[] = {0.0,
                            -1.0,
                            2.0,
                            1e300,
                            -0.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            4.9e-320};
    const std::uint64_t edge_count = ieee ? 9 : 5;
    std::vector<std::vector<double>> columns(count, std::vector<double>(rows));
    for (std::vector<double>& column : columns) {
        for (double& value : column) {
            const std::uint64_t pick = random() % (edge_count + 3);
            value = pick < edge_count ? edges[pick] : uniform(random);
        }
    }
    return columns;
}

struct ROW_RESULT {
    double value;
    std::int32_t status;
};

// What a client's calculate gives: NaN and the code for a failing row,
// bad_value for a result that is no number.
ROW_RESULT Calculated(Engine& engine)
{
    Error error;
    const Value value = engine.calculate(error);
    if (error)
        return {std::numeric_limits<double>::quiet_NaN(), static_cast<std::int32_t>(error.code())};
    if (value.kind() != formula::ValueKind::number && value.kind() != formula::ValueKind::int16 &&
        value.kind() != formula::ValueKind::int32)
        return {std::numeric_limits<double>::quiet_NaN(), static_cast<std::int32_t>(ErrorCode::bad_value)};
    return {value.as_number(), 0};
}

// What a client calculating row by row gets.
ROW_RESULT RowByRow(Engine& engine, const std::vector<std::string>& names,
                    const std::vector<std::vector<double>>& columns, std::size_t row)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        engine.set(names[i], columns[i][row]);
    return Calculated(engine);
}

struct COLUMNS_CASE {
    const char* formula;
    std::vector<std::string> names;  // the columns
    const char* preset;              // a variable set before, without a column (or null)
    std::vector<std::int32_t> statuses_seen;  // statuses the random rows must hit
    bool ieee = false;                        // NaN, infinities and subnormals among the values
    formula::AngleMode angle = formula::AngleMode::degrees;
    bool integer_preset = false;  // the preset is the integer 3, not 0.5
};

const COLUMNS_CASE COLUMNS_CASES[] = {
    {"y = a * b + c / d - sqrt(e)", {"a", "b", "c", "d", "e"}, nullptr, {0, 1, 2}},
    {"y = if(a > b, a / c, sqrt(c)) + k", {"a", "b", "c"}, "k", {0, 1, 2}},
    {"y = a ^ b * c", {"a", "b", "c"}, nullptr, {0, 3}},
    {"y = mod(a, b) + ln(c)", {"A", "B", "C"}, nullptr, {0, 1}},
    {"y = sum(A1:A3) / A2", {"A1", "A2", "A3"}, nullptr, {0, 2}},
    {"y = A1:A2", {"A1", "A2"}, nullptr, {8}},
    {"y = a + b", {"a"}, "b", {0}},  // b keeps the value given before
    // Each builtin that raises, on its own and with NaN and the infinities.
    {"y = a * b", {"a", "b"}, nullptr, {0, 3}, true},
    {"y = a / b", {"a", "b"}, nullptr, {0, 2}, true},
    {"y = a ^ b", {"a", "b"}, nullptr, {0, 3}, true},
    {"y = recip(a)", {"a"}, nullptr, {0, 2}, true},
    {"y = square(a)", {"a"}, nullptr, {0, 3}, true},
    {"y = sqrt(a)", {"a"}, nullptr, {0, 1}, true},
    {"y = ln(a) - log(b)", {"a", "b"}, nullptr, {0, 1}, true},
    // The builtins that never raise, in each angle mode.
    {"y = -a + abs(b) + sign(c)", {"a", "b", "c"}, nullptr, {0}, true},
    {"y = acos(a / 10) + asin(b / 10) + atan(c) + atan2(a, b)", {"a", "b", "c"}, nullptr, {0}, true},
    {"y = acos(a / 10) + asin(b / 10) + atan(c) + atan2(a, b)", {"a", "b", "c"}, nullptr, {0}, true,
     formula::AngleMode::radians},
    {"y = cos(a) - sin(b) + tan(c)", {"a", "b", "c"}, nullptr, {0}, true, formula::AngleMode::grads},
    {"y = sinh(a) - cosh(b) + tanh(c)", {"a", "b", "c"}, nullptr, {0}, true, formula::AngleMode::radians},
    {"y = exp(a) - exp10(b) + fact(c) - mod(a, c)", {"a", "b", "c"}, nullptr, {0}, true},
    {"y = floor(a) - frac(b) + ceil(c) - trunc(a) + round(b)", {"a", "b", "c"}, nullptr, {0}, true},
    // Conditionals: each comparison; a failing branch the row does not
    // take; a failing condition; nested conditionals failing in each branch;
    // a branch that is a column or a number.
    {"y = if(a = b, 1, 2) + if(a < b, a, b) - if(a <> b, c, -c) * if(a > c, 3, b)", {"a", "b", "c"}, nullptr,
     {0, 3}, true},
    {"y = if(b <> 0, a / b, ln(c))", {"a", "b", "c"}, nullptr, {0, 1}},
    {"y = if(a / b > 1, c, -c)", {"a", "b", "c"}, nullptr, {0, 2}},
    {"y = if(a > 0, if(b > 0, sqrt(a * b), a / b), if(c < 1, recip(c), square(a))) + 1", {"a", "b", "c"}, nullptr,
     {0, 2, 3}},
    {"y = if(a > b, a, 2)", {"a", "b"}, nullptr, {0}, true},
    // A column or a number as the whole value; no column at all.
    {"y = a", {"a"}, nullptr, {0}, true},
    {"= 2 + 3", {}, nullptr, {0}},
    // The same variable named twice (the last column counts), and a preset
    // integer, which only the tree reads.
    {"y = a - b", {"a", "A", "b"}, nullptr, {0}},
    {"y = a / k", {"a"}, "k", {0}, false, formula::AngleMode::degrees, true},
};

TEST(ColumnsTest, EachRowIsWhatSetAndCalculateGive)
{
    // None, one, one whole block of the column program, and whole blocks
    // with a shorter one after them.
    constexpr std::size_t ROW_COUNTS[] = {0, 1, 512, 1300};
    for (const COLUMNS_CASE& c : COLUMNS_CASES) {
        SCOPED_TRACE(c.formula);
        std::vector<std::int32_t> seen;
        for (const std::size_t rows : ROW_COUNTS) {
            SCOPED_TRACE("rows: " + std::to_string(rows));
            // A column always has values, even for no rows.
            const std::vector<std::vector<double>> values =
                RandomColumns(c.names.size(), std::max<std::size_t>(rows, 1), 14, c.ieee);
            Engine engine;
            Engine reference;
            for (Engine* e : {&engine, &reference}) {
                e->set_angle_mode(c.angle);
                e->compile(c.formula);
                if (c.preset != nullptr && c.integer_preset)
                    e->set_int32(c.preset, 3);
                else if (c.preset != nullptr)
                    e->set(c.preset, 0.5);
            }
            std::vector<Column> columns;
            for (std::size_t i = 0; i < c.names.size(); ++i)
                columns.push_back({c.names[i], values[i].data()});
            std::vector<double> results(rows);
            std::vector<std::int32_t> statuses(rows, -1);
            engine.evaluate_columns(columns.data(), columns.size(), rows, results.data(), statuses.data());

            ROW_RESULT expected{};
            for (std::size_t row = 0; row < rows; ++row) {
                expected = RowByRow(reference, c.names, values, row);
                ASSERT_EQ(statuses[row], expected.status) << "row " << row;
                ASSERT_EQ(ResultBits(results[row]), ResultBits(expected.value))
                    << "row " << row << ": " << results[row] << " against " << expected.value;
                seen.push_back(statuses[row]);
            }
            if (rows == 0)
                continue;
            // The columns' variables hold the last row's values.
            const ROW_RESULT last = Calculated(engine);
            EXPECT_EQ(last.status, expected.status);
            EXPECT_EQ(ResultBits(last.value), ResultBits(expected.value))
                << last.value << " against " << expected.value;
        }
        for (std::int32_t status : c.statuses_seen)
            EXPECT_NE(std::find(seen.begin(), seen.end(), status), seen.end()) << "no row had status " << status << "; the first had " << seen.front();
    }
}

// Results written over an input column are, row by row, what set and
// calculate give: each row reads its own values before its result is written.
TEST(ColumnsTest, ResultsOverAColumnAreTheSameRows)
{
    constexpr std::size_t ROWS = 1300;
    const std::vector<std::string> names = {"a", "b"};
    const std::vector<std::vector<double>> values = RandomColumns(names.size(), ROWS, 3);
    Engine engine;
    Engine reference;
    engine.compile("y = a / b - sqrt(a)");
    reference.compile("y = a / b - sqrt(a)");
    std::vector<double> in_place = values[0];
    const std::vector<Column> columns = {{"a", in_place.data()}, {"b", values[1].data()}};
    std::vector<std::int32_t> statuses(ROWS, -1);
    engine.evaluate_columns(columns.data(), columns.size(), ROWS, in_place.data(), statuses.data());
    for (std::size_t row = 0; row < ROWS; ++row) {
        const ROW_RESULT expected = RowByRow(reference, names, values, row);
        ASSERT_EQ(statuses[row], expected.status) << "row " << row;
        ASSERT_EQ(ResultBits(in_place[row]), ResultBits(expected.value))
            << "row " << row << ": " << in_place[row] << " against " << expected.value;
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
        ASSERT_EQ(ResultBits(results[row]), ResultBits(expected.value))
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
        {"a variable with neither a column nor a value", "y = a + b", {{"a", values}}, ErrorCode::missing_variable},
        {"a cell with neither", "y = sum(A1:A3)", {{"a1", values}, {"A3", values}}, ErrorCode::missing_variable},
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

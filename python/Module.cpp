// formula_engine._core: formula::Engine for Python. The package's Python
// code (formula_engine/__init__.py) adds evaluate over tables and the
// conversions of columns; this module adds only what needs C++: the engine's
// operations, its errors as formula_engine.errors.FormulaError, and the loop
// over the rows, which runs without the interpreter lock.
//
// Threads. A Python Engine may be reached from several threads, while the
// facade's engine serves one thread at a time; each Python Engine therefore
// has a mutex that every operation holds. The row loop takes it only after
// giving up the interpreter lock, and the other operations take it while
// holding that lock, so no thread ever waits for one lock while holding the
// lock the other thread waits for.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <formula/formula.hpp>

namespace py = pybind11;

namespace {

// Holds the facade's engine with the mutex that guards it. Each binding below takes lock before it
// touches engine, while argument conversions (value_of, angle_of, names_of) and result conversion
// (object_of) run outside the mutex, with only the interpreter lock held.
struct python_engine {
    formula::Engine engine;
    std::mutex lock;
};

using guard = std::lock_guard<std::mutex>;

// The class FormulaError of formula_engine.errors, kept for the life of the
// process: the translator runs after the module's objects may have gone.
py::handle g_error_class;

// The Python form of a Value: None, float, int, str or list.
py::object object_of(const formula::Value& value)
{
    // Each kind maps to one Python type. empty breaks out to the None returned below, and so does
    // any kind these cases do not list.
    switch (value.kind()) {
    case formula::ValueKind::number:
        return py::float_(value.as_number());
    // Both integer kinds become a Python int and number becomes a float, so a result of integer
    // arithmetic comes back as int and not float.
    case formula::ValueKind::int16:
        return py::int_(value.as_int16());
    case formula::ValueKind::int32:
        return py::int_(value.as_int32());
    case formula::ValueKind::text:
        return py::str(value.as_text());
    // Nested arrays recurse item by item, so an array of arrays becomes a list of lists.
    case formula::ValueKind::array: {
        py::list items;
        for (const formula::Value& item : value.as_array())
            items.append(object_of(item));
        return items;
    }
    case formula::ValueKind::empty:
        break;
    }
    return py::none();
}

// A Value from Python: None, a number (bool and int read as float, as set()
// reads them), a text, or a list or tuple of those. path holds the lists
// being read, outermost first: a list that holds itself, or lists nested
// deeper than an engine takes them, raise ValueError instead of exhausting
// the stack.
formula::Value value_of(const py::handle& object, std::vector<PyObject*>& path)
{
    // Anything that is not None, str, list or tuple reaches the cast to double at the end, which
    // throws when the object has no float conversion.
    if (object.is_none())
        return formula::Value();
    if (py::isinstance<py::str>(object))
        return formula::Value(object.cast<std::string>());
    if (py::isinstance<py::list>(object) || py::isinstance<py::tuple>(object)) {
        // path holds only the lists enclosing this one, so the same list appearing twice side by
        // side is accepted and only a list inside itself is refused. For a = [1]; a.append(a),
        // path is [a] when the inner a is met, and the error names depth 1.
        if (std::find(path.begin(), path.end(), object.ptr()) != path.end())
            throw py::value_error("the list holds itself, at a depth of " + std::to_string(path.size()) +
                                  ": a value cannot contain itself");
        // path.size() counts the enclosing lists, so a list that already has max_array_nesting
        // lists around it is refused. Were the limit 3, [[[1]]] would pass and [[[[1]]]] would
        // fail at its fourth list.
        if (path.size() >= static_cast<std::size_t>(formula::max_array_nesting))
            throw py::value_error("the lists nest deeper than the limit of " +
                                  std::to_string(formula::max_array_nesting) + " levels");
        // Pushed before the items and popped after, so sibling lists never see each other. When a
        // nested call throws, the pop is skipped, but path belongs to the wrapper below and is
        // discarded with it.
        path.push_back(object.ptr());
        std::vector<formula::Value> items;
        items.reserve(py::len(object));
        for (const py::handle item : object)
            items.push_back(value_of(item, path));
        path.pop_back();
        return formula::Value(std::move(items));
    }
    return formula::Value(object.cast<double>());
}

// Each top-level conversion starts from an empty path.
formula::Value value_of(const py::handle& object)
{
    std::vector<PyObject*> path;
    return value_of(object, path);
}

// The index of each name is the integer value of its AngleMode. angle_of casts the index to the
// enum and the angle_mode getter indexes by the enum, so both depend on this order.
const char* const ANGLE_NAMES[] = {"degrees", "radians", "grads"};

formula::AngleMode angle_of(const std::string& name)
{
    // The bound 3 is the length of ANGLE_NAMES. Matching is exact and case-sensitive, so 'Radians'
    // raises ValueError.
    for (int mode = 0; mode < 3; ++mode) {
        if (name == ANGLE_NAMES[mode])
            return static_cast<formula::AngleMode>(mode);
    }
    throw py::value_error("the angle mode is 'degrees', 'radians' or 'grads', not '" + name + "'");
}

// Exact, case-sensitive match on one of two names; anything else raises ValueError before any lock
// is taken.
formula::NameSet names_of(const std::string& name)
{
    if (name == "mathematical")
        return formula::NameSet::mathematical;
    if (name == "spreadsheet")
        return formula::NameSet::spreadsheet;
    throw py::value_error("the name set is 'mathematical' or 'spreadsheet', not '" + name + "'");
}

using word_or_id = std::variant<std::string, int>;

// Takes the lock itself because its caller converts the operands without it. A Python str arrives
// as the word alternative and an int as the id; a null right selects the one-operand overload.
formula::Value call_builtin(python_engine& self, const word_or_id& builtin, const formula::Value& left,
                            const formula::Value* right)
{
    const guard locked(self.lock);
    if (const std::string* word = std::get_if<std::string>(&builtin))
        return right ? self.engine.call(*word, left, *right) : self.engine.call(*word, left);
    const int id = std::get<int>(builtin);
    return right ? self.engine.call(id, left, *right) : self.engine.call(id, left);
}

using double_array = py::array_t<double, py::array::c_style>;
using status_array = py::array_t<std::int32_t, py::array::c_style>;

// An output array as it is, never a converted copy whose contents would be lost.
template <class Array>
Array output_array(const py::array& array, const char* what)
{
    // Refuses a different dtype, a non-contiguous view, a read-only array or more than one
    // dimension with TypeError. The borrow shares the caller's buffer, so writes through
    // mutable_data land in the caller's array.
    if (!py::isinstance<Array>(array) || !array.writeable() || array.ndim() != 1)
        throw py::type_error(std::string("the ") + what + " must be a writeable one-dimensional contiguous array of " +
                             py::str(py::dtype::of<typename Array::value_type>()).cast<std::string>());
    return py::reinterpret_borrow<Array>(array);
}

// The row loop behind Engine.evaluate: one contiguous float64 array per
// name, all of the length of results and statuses, which it fills.
void evaluate_rows(python_engine& self, const std::vector<std::string>& names, const std::vector<double_array>& arrays,
                   const py::array& result_array, const py::array& status_array_object)
{
    double_array results = output_array<double_array>(result_array, "results");
    status_array statuses = output_array<status_array>(status_array_object, "statuses");
    // Names and arrays pair by position; rows is taken from results, and statuses and every column
    // must have that same length.
    if (names.size() != arrays.size())
        throw py::value_error("one array per name is needed");
    const auto rows = static_cast<std::size_t>(results.size());
    if (static_cast<std::size_t>(statuses.size()) != rows)
        throw py::value_error("the results and the statuses differ in length");
    std::vector<formula::Column> columns;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (arrays[i].ndim() != 1 || static_cast<std::size_t>(arrays[i].size()) != rows)
            throw py::value_error("the column of " + names[i] + " is not one-dimensional of " +
                                  std::to_string(rows) + " rows");
        // A column holds only the name and a pointer into arrays[i]; the pointer stays valid
        // because arrays outlives the evaluation.
        columns.push_back({names[i], arrays[i].data()});
    }
    // The data pointers are taken while the interpreter lock is still held, since the arrays are
    // Python objects.
    double* out = results.mutable_data();
    std::int32_t* codes = statuses.mutable_data();
    formula::Error error;
    {
        // Destructors run in reverse order, so the mutex is let go before the interpreter lock is
        // taken back, and the error is raised only after that.
        const py::gil_scoped_release released;
        const guard locked(self.lock);
        self.engine.evaluate_columns(columns.data(), columns.size(), rows, out, codes, error);
    }
    // Rethrown with the interpreter lock held again; the translator registered in the module turns
    // it into FormulaError.
    if (error)
        throw error;
}

}  // namespace

// Importing this module also imports formula_engine.errors; if that import fails, the import of
// this module fails with it.
PYBIND11_MODULE(_core, module)
{
    module.doc() = "The formula engine's C++ core; use the package formula_engine.";
    // release() gives up ownership without a decrement, so the class keeps one reference for the
    // rest of the process and the handle stays valid in the translator.
    g_error_class = py::object(py::module_::import("formula_engine.errors").attr("FormulaError")).release();
    // Handles formula::Error only. Any other exception escapes the catch and goes on to pybind11's
    // other translators, and a null pointer does nothing.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const formula::Error& error) {
            // The instance carries the code as an int, the message, the position, the offset and
            // the token; PyErr_SetObject raises exactly that instance.
            py::object exception = g_error_class(static_cast<int>(error.code()), std::string(error.message()),
                                                 error.position(), error.offset(), error.token());
            PyErr_SetObject(g_error_class.ptr(), exception.ptr());
        }
    });

    module.def("version", [] { return std::string(formula::version()); },
               "The C++ library's version, \"major.minor.patch\".");

    py::class_<python_engine>(module, "Engine", R"doc(One formula engine: one compiled formula, the values of its variables, a name set and an
angle mode. Operations that fail raise formula_engine.FormulaError.)doc")
        .def(py::init<>())
        .def(
            "compile",
            [](python_engine& self, const std::string& text) {
                const guard locked(self.lock);
                self.engine.compile(text);
            },
            py::arg("text"),
            "Compiles one statement (\"y = a * b + 1\"; \"= 2 + 3\" has the target \"result\"), replacing the formula\n"
            "and the variables held. On failure the engine holds no formula.")
        .def(
            "missing",
            [](python_engine& self) {
                const guard locked(self.lock);
                return self.engine.missing();
            },
            "The name of the next variable that needs a value before calculate, or None.")
        .def(
            "set",
            [](python_engine& self, const std::string& name, const std::string& formula) {
                // pybind11 tries overloads in the order they are defined, so a str value takes
                // this formula-text overload and a number falls through to the double one below.
                const guard locked(self.lock);
                self.engine.set(name, std::string_view(formula));
            },
            py::arg("name"), py::arg("value"))
        .def(
            "set",
            [](python_engine& self, const std::string& name, double value) {
                const guard locked(self.lock);
                self.engine.set(name, value);
            },
            py::arg("name"), py::arg("value"),
            "Gives a variable of the held formula a value: a number (a double, also for a Python int) or a formula\n"
            "text whose expression replaces the variable (\"q = c + 1\" or \"= c + 1\").")
        .def(
            "set_int16",
            [](python_engine& self, const std::string& name, std::int16_t value) {
                // A Python int outside the 16-bit range fails pybind11's conversion, so the call
                // is rejected before the lock is taken.
                const guard locked(self.lock);
                self.engine.set_int16(name, value);
            },
            py::arg("name"), py::arg("value"),
            "Gives a variable a 16-bit integer: arithmetic in its type wraps and divides with truncation.")
        .def(
            "set_int32",
            [](python_engine& self, const std::string& name, std::int32_t value) {
                const guard locked(self.lock);
                self.engine.set_int32(name, value);
            },
            py::arg("name"), py::arg("value"),
            "Gives a variable a 32-bit integer: arithmetic in its type wraps and divides with truncation.")
        .def(
            "calculate",
            [](python_engine& self) {
                // The value is copied out under the lock and converted after it is released, so
                // building a large list does not hold the mutex.
                formula::Value value;
                {
                    const guard locked(self.lock);
                    value = self.engine.calculate();
                }
                return object_of(value);
            },
            "The value of the held formula: a float, an int (integer arithmetic), a str, a list (a range) or None.\n"
            "Raises FormulaError with code MISSING_VARIABLE, naming the variable (token) and its place, when a\n"
            "variable the calculation reads has no value.")
        .def(
            "solve_for",
            [](python_engine& self, const std::string& name) {
                const guard locked(self.lock);
                return self.engine.solve_for(name);
            },
            py::arg("name"),
            "The held formula rearranged for the variable name, as a text that compiles (\"x=((y-b)/a)\").\n"
            "Raises FormulaError: NO_FORMULA when no formula is held, INVALID when the formula has no\n"
            "variable name.")
        .def(
            "call",
            [](python_engine& self, const word_or_id& builtin, const py::object& operand,
               const std::optional<py::object>& second) {
                // Both operands are converted before call_builtin locks, so a self-containing or
                // too-deep list raises ValueError without touching the engine.
                const formula::Value left = value_of(operand);
                formula::Value result;
                // An explicit None for second arrives as nullopt, just as an omitted one does, so
                // None can never be passed as a second operand.
                if (second) {
                    const formula::Value right = value_of(*second);
                    result = call_builtin(self, builtin, left, &right);
                } else {
                    result = call_builtin(self, builtin, left, nullptr);
                }
                return object_of(result);
            },
            py::arg("builtin"), py::arg("operand"), py::arg("second") = py::none(),
            "Applies one builtin, named by its word in this engine's name set (\"sqrt\", \"+\", \"mod\") or by its\n"
            "id, to one operand or two, in this engine's angle mode: call(\"mod\", 7, 3).")
        .def(
            "builtin_id",
            [](python_engine& self, const std::string& word) {
                const guard locked(self.lock);
                return self.engine.builtin_id(word);
            },
            py::arg("word"), "The id of a builtin word of either name set, 0 when no builtin has it.")
        .def(
            "variables",
            [](python_engine& self) {
                const guard locked(self.lock);
                return self.engine.variables();
            },
            "The names of the held formula's variables, the target left out, in the order the text names them.")
        .def(
            "clear",
            [](python_engine& self) {
                const guard locked(self.lock);
                self.engine.clear();
            },
            "Forgets the formula and every variable; the settings stay.")
        .def_property(
            "angle_mode",
            [](python_engine& self) {
                const guard locked(self.lock);
                // Indexes ANGLE_NAMES by the enum's integer value, which is the mapping angle_of
                // relies on.
                return std::string(ANGLE_NAMES[static_cast<int>(self.engine.angle_mode())]);
            },
            [](python_engine& self, const std::string& mode) {
                // An unknown name raises in angle_of before the mutex is taken.
                const formula::AngleMode angle = angle_of(mode);
                const guard locked(self.lock);
                self.engine.set_angle_mode(angle);
            },
            "The unit of the trigonometric builtins: 'degrees' (the default), 'radians' or 'grads'.")
        .def_property(
            "name_set",
            [](python_engine& self) {
                const guard locked(self.lock);
                // Any name set other than spreadsheet is reported as mathematical.
                return std::string(self.engine.name_set() == formula::NameSet::spreadsheet ? "spreadsheet"
                                                                                           : "mathematical");
            },
            [](python_engine& self, const std::string& names) {
                // Converted before locking, so a bad name raises ValueError without waiting on
                // another thread's evaluation.
                const formula::NameSet set = names_of(names);
                const guard locked(self.lock);
                self.engine.set_name_set(set);
            },
            "The builtin vocabulary: 'mathematical' (floor, mean) or 'spreadsheet' (int, average); it cannot\n"
            "change while a formula is held.")
        .def("_evaluate_rows", &evaluate_rows, py::arg("names"), py::arg("arrays"), py::arg("results"),
             py::arg("statuses"),
             "Fills results and statuses from one contiguous float64 array per name, without the interpreter lock.");
}

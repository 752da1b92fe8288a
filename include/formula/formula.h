/* The formula engine for C and for other languages' foreign-function
   interfaces: compile a formula statement, give its variables values,
   calculate it, and rearrange it for another variable.

       formula_engine* engine = formula_engine_new();
       double y;
       formula_compile(engine, "y = a * x + b");
       formula_set_number(engine, "a", 2);
       ...
       if (formula_calculate(engine, &y) != FORMULA_OK)
           fprintf(stderr, "%s\n", formula_error_message(engine));
       formula_engine_free(engine);

   Every name this header declares or defines starts with formula_ or
   FORMULA_.

   Texts. Every text, given or returned, is UTF-8 and ends with a NUL byte.

   Results. The functions that can fail return a status: FORMULA_OK (0) on
   success, else one of the FORMULA_ERROR_ codes, and the engine keeps the
   error (code, message, position) until its next call that can fail succeeds.
   A null engine, or a null text where one is needed, gives
   FORMULA_ERROR_INVALID (with a null engine there is no error to read). No
   function lets an exception out: a failure of any kind is a status, and
   exhausted memory (or a count beyond what memory can hold) is
   FORMULA_ERROR_OUT_OF_MEMORY.

   Ownership. formula_engine_new gives an engine that the caller owns and
   frees with formula_engine_free, once. Every text an engine returns (a name,
   a result, a solved formula, an error message) belongs to that engine: it
   stays valid until the next call that takes the same engine returns, so it
   may be that call's argument, and the caller never frees it.
   formula_version's text is static. Texts given to the functions are only
   read during the call.

   Threads. One engine is used by one thread at a time; distinct engines may
   run on distinct threads at once. The catalogue of builtins the engines
   share needs no set-up and lives until the process ends. */
#ifndef FORMULA_FORMULA_H
#define FORMULA_FORMULA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The statuses; the numbers are the engine's status codes. */
enum formula_status {
    FORMULA_OK = 0,                     /* success */
    FORMULA_ERROR_INVALID = 1,          /* a domain error; a variable the formula lacks; an unknown builtin */
    FORMULA_ERROR_DIVIDE_BY_ZERO = 2,   /* the divisor reads as zero */
    FORMULA_ERROR_OVERFLOW = 3,         /* a result is not finite */
    FORMULA_ERROR_MISSING_VARIABLE = 4, /* a variable the formula reads has no value */
    FORMULA_ERROR_NOT_AVAILABLE = 6,    /* a word of the other name set; bitwise on a non-integer */
    FORMULA_ERROR_SYNTAX = 7,           /* the text does not compile, or is not valid UTF-8 */
    FORMULA_ERROR_BAD_VALUE = 8,        /* a value of a kind the operation cannot use */
    FORMULA_ERROR_NOT_INVERTIBLE = 10,  /* the formula cannot be solved for that variable */
    FORMULA_ERROR_OUT_OF_MEMORY = 11,   /* memory, or the limits on a formula's size, exhausted */
    FORMULA_ERROR_SELF_REFERENCE = 12,  /* the target occurs in its own expression */
    FORMULA_ERROR_NO_FORMULA = 13       /* the operation needs a compiled formula */
};

/* Angle units of the trigonometric builtins. */
enum formula_angle_mode {
    FORMULA_ANGLE_DEGREES = 0,
    FORMULA_ANGLE_RADIANS = 1,
    FORMULA_ANGLE_GRADS = 2
};

/* Vocabularies of builtin words: they differ in floor/mean (mathematical)
   against int/average (spreadsheet). */
enum formula_name_set {
    FORMULA_NAMES_MATHEMATICAL = 1,
    FORMULA_NAMES_SPREADSHEET = 2
};

/* An engine: one compiled formula, its variables, a name set and an angle
   mode. Opaque. */
typedef struct formula_engine formula_engine;

/* The library's version, "major.minor.patch"; static. */
const char* formula_version(void);

/* A new engine, or null when memory is exhausted. */
formula_engine* formula_engine_new(void);
/* Frees an engine and every text it returned; null is ignored. */
void formula_engine_free(formula_engine* engine);

/* Compiles one statement ("y = a * b + 1"), replacing what the engine held.
   On failure the engine holds no formula. */
int formula_compile(formula_engine* engine, const char* text);

/* Sets *name to the next variable that needs a value, or to null when none
   does (or no formula is held). FORMULA_ERROR_SELF_REFERENCE when the target
   occurs in its own expression. */
int formula_missing(formula_engine* engine, const char** name);

/* Gives a variable of the held formula a value: a double, a 16- or 32-bit
   integer (integer arithmetic that wraps), or a formula text whose expression
   replaces the variable. FORMULA_ERROR_INVALID when the formula has no such
   variable or the text does not fit. */
int formula_set_number(formula_engine* engine, const char* name, double value);
int formula_set_int16(formula_engine* engine, const char* name, int16_t value);
int formula_set_int32(formula_engine* engine, const char* name, int32_t value);
int formula_set_formula(formula_engine* engine, const char* name, const char* formula);

/* Calculates the held formula. formula_calculate gives a number result (a
   double or an integer) as a double, and FORMULA_ERROR_BAD_VALUE for a result
   of another kind; formula_calculate_text gives any result as text: a number
   as the shortest text that reads back the same, an array as {1; 2; 3}. Both
   fail with FORMULA_ERROR_MISSING_VARIABLE when a variable the calculation
   reads has no value: the error's token is its name (the first that
   formula_missing would give), and its position where the formula's text
   names it first (0 when a formula given to another variable brought it). */
int formula_calculate(formula_engine* engine, double* result);
int formula_calculate_text(formula_engine* engine, const char** result);

/* Sets *text to the held formula rearranged for the variable name, a text
   that compiles ("x=((y-b)/a)"). FORMULA_ERROR_NO_FORMULA when no formula is
   held, FORMULA_ERROR_INVALID when the formula has no variable name (where
   the automation object's SolveFor answers an empty text and status 0). */
int formula_solve_for(formula_engine* engine, const char* name, const char** text);

/* Applies one builtin, named by its word in the engine's name set ("sqrt",
   "+", "mod"), to one number (formula_call) or two (formula_call2), in the
   engine's angle mode. */
int formula_call(formula_engine* engine, const char* word, double operand, double* result);
int formula_call2(formula_engine* engine, const char* word, double left, double right, double* result);

/* Calculates the held formula once per row over whole columns: for row r
   the variable names[i] gets columns[i][r] (a double) for each i, and the
   formula is calculated as formula_set_number and formula_calculate would do
   it. results[r] receives the number (NaN when the row fails) and, when
   statuses is not null, statuses[r] the row's status; a failing row does not
   stop the others, and the engine's error is not changed by one. The call
   fails, before any row, with FORMULA_ERROR_NO_FORMULA when no formula is
   held, FORMULA_ERROR_INVALID when a name is not a variable of the formula
   or an array is null, and FORMULA_ERROR_MISSING_VARIABLE when a variable
   the formula reads has neither a column nor a value. */
int formula_evaluate_columns(formula_engine* engine, const char* const* names, const double* const* columns,
                             size_t column_count, size_t rows, double* results, int32_t* statuses);

/* The settings; a name set cannot change while a formula is held
   (FORMULA_ERROR_INVALID). */
int formula_set_angle_mode(formula_engine* engine, int mode);
int formula_set_name_set(formula_engine* engine, int name_set);

/* Forgets the formula and every variable; the settings stay. */
void formula_clear(formula_engine* engine);

/* The error of the engine's last failing call: its status (FORMULA_OK when
   the last call succeeded), a one-line message (empty when none), the 1-based
   position in Unicode characters of the text that call was given (0 when the
   error has no place in a text), and the offending token (empty when none). */
int formula_error_code(const formula_engine* engine);
const char* formula_error_message(const formula_engine* engine);
int32_t formula_error_position(const formula_engine* engine);
const char* formula_error_token(const formula_engine* engine);

#ifdef __cplusplus
}
#endif

#endif

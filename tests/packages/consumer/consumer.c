/* Calculates one formula through the installed C interface and prints the
   library's version and the result: "1.0.0 y = 42". */
#include <stdio.h>

#include <formula/formula.h>

int main(void)
{
    formula_engine* engine = formula_engine_new();
    double y = 0;
    int status = 1;
    if (engine == NULL)
        return 1;
    if (formula_compile(engine, "y = a * b") == FORMULA_OK && formula_set_number(engine, "a", 6) == FORMULA_OK &&
        formula_set_number(engine, "b", 7) == FORMULA_OK && formula_calculate(engine, &y) == FORMULA_OK) {
        printf("%s y = %g\n", formula_version(), y);
        status = 0;
    } else {
        printf("error %d: %s\n", formula_error_code(engine), formula_error_message(engine));
    }
    formula_engine_free(engine);
    return status;
}

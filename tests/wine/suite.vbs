' The engine as a VBScript user drives it: created by its ProgID, every
' method called by name, numbers as VBScript makes them (Integer for small
' whole numbers, Long, Double, String), and variables passed where a method
' writes a result; tests/wine/positions.vbs reads where errors lie. A failed
' check prints its actual and expected value; the last line is "N passed,
' N failed", and the exit code is 1 after a failure.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

' A value as "TypeName value"; an array as its bounds and elements.
Function Show(value)
    Dim text, i
    If IsArray(value) Then
        text = "Array(" & LBound(value) & " to " & UBound(value) & ":"
        For i = LBound(value) To UBound(value)
            text = text & " " & Show(value(i))
        Next
        Show = text & ")"
    ElseIf IsNull(value) Then
        Show = "Null"
    Else
        Show = TypeName(value) & " " & CStr(value)
    End If
End Function

Sub Check(name, actual, expected)
    Dim shown
    shown = Show(actual)
    If shown = expected Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAIL " & name & ": actual " & shown & ", expected " & expected
    End If
End Sub

' The error number a statement raised, as the script sees it.
Sub CheckError(name, expected)
    Check name, Err.Number, expected
    Err.Clear
End Sub

Dim engine, other, result, status, i
Set engine = CreateObject("Formula.Engine")

' A new engine holds no formula.
Check "Calculate without a formula", engine.Calculate(result), "Long 13"
Check "GetMissingVariable without a formula", engine.GetMissingVariable(), "Boolean True"
Check "SolveFor without a formula", engine.SolveFor("x", status), "String "
Check "SolveFor's status without a formula", status, "Long 0"

' Compile, supply the inputs the engine asks for, calculate.
Check "Compile", engine.Compile("area = width * height"), "Long 0"
Check "GetMissingVariable names width", engine.GetMissingVariable(), "String width"
Check "AssignVariable width", engine.AssignVariable("Width", 70000), "Boolean True"
Check "GetMissingVariable names height", engine.GetMissingVariable(), "String height"
Check "AssignVariable height", engine.AssignVariable("height", 2.5), "Boolean True"
Check "AssignVariable of a name the formula lacks", engine.AssignVariable("depth", 1), "Boolean False"
Check "AssignVariable of a Boolean", engine.AssignVariable("height", True), "Boolean False"
Check "GetMissingVariable when nothing is missing", engine.GetMissingVariable, "Boolean True"
Check "Calculate", engine.Calculate(result), "Long 0"
Check "the area", result, "Long 140000"
Check "AssignVariable width as an Integer", engine.AssignVariable("width", 3), "Boolean True"
Check "Calculate again", engine.Calculate(result), "Long 0"
' The left operand's type decides: 2.5 is read as an Integer, ties to even.
Check "the area in Integers", result, "Integer 6"

' Solve for another variable; the held formula stays as it was.
Check "SolveFor height", engine.SolveFor("height", status), "String height=(area/width)"
Check "SolveFor's status", status, "Long 0"
Check "SolveFor the target", engine.SolveFor("area", status), "String "
Check "SolveFor's status for the target", status, "Long 1"
Check "Calculate after SolveFor", engine.Calculate(result), "Long 0"
Check "the area after SolveFor", result, "Integer 6"

' A formula given to a variable is spliced into the held formula.
Check "Compile y = a * b", engine.Compile("y = a * b"), "Long 0"
Check "AssignVariable a formula to b", engine.AssignVariable("b", "q = c + 1"), "Boolean True"
Check "AssignVariable a", engine.AssignVariable("a", 2), "Boolean True"
Check "GetMissingVariable names c", engine.GetMissingVariable(), "String c"
Check "AssignVariable c", engine.AssignVariable("c", 4.5), "Boolean True"
Check "Calculate the spliced formula", engine.Calculate(result), "Long 0"
' The product keeps a's type: 5.5 is read as an Integer, ties to even.
Check "the spliced result", result, "Integer 12"
Check "Compile a self reference", engine.Compile("x = x + 1"), "Long 0"
Check "GetMissingVariable of a self reference", engine.GetMissingVariable(), "Boolean False"
Check "Calculate a self reference", engine.Calculate(result), "Long 12"
Check "Compile a syntax error", engine.Compile("x = (1"), "Long 7"
Check "GetErrorText after a syntax error has a message", Len(engine.GetErrorText()) > 0, "Boolean True"
Check "GetErrorPosition is a Long", TypeName(engine.GetErrorPosition()), "String Long"
Check "Calculate after a failed Compile", engine.Calculate(result), "Long 13"
Check "GetErrorText after Calculate without a formula has a message", Len(engine.GetErrorText) > 0, "Boolean True"
Check "GetErrorPosition after Calculate without a formula", engine.GetErrorPosition, "Long 0"
Check "Compile after the errors", engine.Compile("x = 1"), "Long 0"
Check "GetErrorText after a success", engine.GetErrorText(), "String "
Check "GetErrorPosition after a success", engine.GetErrorPosition(), "Long 0"

' A range evaluates to an array of its cells.
Check "Compile a range", engine.Compile("y = A1:A3"), "Long 0"
For i = 1 To 3
    Check "AssignVariable A" & i, engine.AssignVariable("A" & i, i * 1.5), "Boolean True"
Next
Check "Calculate a range", engine.Calculate(result), "Long 0"
Check "IsArray", IsArray(result), "Boolean True"
Check "UBound", UBound(result), "Long 2"
Check "the third cell", result(2), "Double 4.5"
Check "the array", result, "Array(0 to 2: Double 1.5 Double 3 Double 4.5)"

' Angle mode and name set.
Check "SetAngleMode 3", engine.SetAngleMode(3), "Boolean False"
Check "SetAngleMode grads", engine.SetAngleMode(2), "Boolean True"
Check "SetBuiltinNameSet while a formula is held", engine.SetBuiltinNameSet(2), "Boolean False"
engine.ClearFormula
Check "Calculate after ClearFormula", engine.Calculate(result), "Long 13"
Check "SetBuiltinNameSet 2", engine.SetBuiltinNameSet(2), "Boolean True"
Check "Compile with the second name set", engine.Compile("y = int(asin(1)) + average(A1:A2)"), "Long 0"
Check "AssignVariable A1", engine.AssignVariable("A1", 1), "Boolean True"
Check "AssignVariable A2", engine.AssignVariable("A2", 2), "Boolean True"
Check "Calculate in grads", engine.Calculate(result), "Long 0"
Check "the result in grads", result, "Double 101.5"
Check "Compile a word of the first name set", engine.Compile("y = floor(2)"), "Long 6"

' Builtins called directly, and the catalogue.
Check "CallBuiltin addition", engine.CallBuiltin(2, 3, 1, result), "Long 0"
Check "the sum", result, "Integer 5"
Check "CallBuiltin division", engine.CallBuiltin(7.5, 2, 4, result), "Long 0"
Check "the quotient", result, "Double 3.75"
Check "CallBuiltin division by zero", engine.CallBuiltin(1, 0, 4, result), "Long 2"
Check "GetErrorText after the division by zero", InStr(engine.GetErrorText(), "division by zero") > 0, "Boolean True"
Check "GetErrorPosition of a call without a text", engine.GetErrorPosition(), "Long 0"
Check "the result after a failure", result, "Double 3.75"
Check "CallBuiltin of an unknown id", engine.CallBuiltin(1, 2, 999, result), "Long 1"
Check "CallBuiltin of a word outside the name set", engine.CallBuiltin(1, 2, 23, result), "Long 6"
Check "GetBuiltinId", engine.GetBuiltinId("SQRT"), "Long 10"
Check "GetBuiltinId of a comparison word", engine.GetBuiltinId("<>"), "Long 0"
Check "GetBuiltinNameById", engine.GetBuiltinNameById(10), "String sqrt"
Check "GetBuiltinNameById of the unary minus", engine.GetBuiltinNameById(6), "String "
Check "GetSyntaxClass", engine.GetSyntaxClass(10), "Long 2"
Check "GetBuiltinInvertible of addition", engine.GetBuiltinInvertible(1), "Boolean True"
Check "GetBuiltinInvertible of the power", engine.GetBuiltinInvertible(21), "Boolean False"

' Two engines are independent.
Check "Compile in the first engine", engine.Compile("y = 2 * 3"), "Long 0"
Set other = CreateObject("Formula.Engine")
Check "Compile in the second engine", other.Compile("z = 40 + 2"), "Long 0"
Check "Calculate in the first engine", engine.Calculate(result), "Long 0"
Check "the first engine's result", result, "Double 6"
Check "Calculate in the second engine", other.Calculate(result), "Long 0"
Check "the second engine's result", result, "Double 42"
Set other = Nothing

' Calls the engine refuses, as the script sees them.
On Error Resume Next
engine.NoSuchMethod 1
CheckError "a method the engine lacks", "Long 438"
engine.SetAngleMode "abc"
CheckError "a text that is no number", "Long 13"
engine.Compile
CheckError "a missing argument", "Long 450"
On Error GoTo 0
Set engine = Nothing

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then
    WScript.Quit 1
End If
WScript.Quit 0

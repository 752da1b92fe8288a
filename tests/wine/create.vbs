' Creates an engine by its ProgID and calculates one formula: what a script
' needs of a registration. The last line is "N passed, N failed".
Option Explicit
Dim engine, compiled, calculated, result
Set engine = CreateObject("Formula.Engine")
compiled = engine.Compile("y = 6 * 7")
calculated = engine.Calculate(result)
If compiled = 0 And calculated = 0 And result = 42 Then
    WScript.Echo "1 passed, 0 failed"
Else
    WScript.Echo "FAIL Compile " & compiled & ", Calculate " & calculated & ", result " & result & " (expected 0, 0, 42)"
    WScript.Echo "0 passed, 1 failed"
End If

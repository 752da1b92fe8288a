' Where an error lies, as a VBScript user finds it: GetErrorPosition counts
' the characters of the script's string as Mid does (UTF-16 units), and
' GetErrorText names what is there. The last line is "N passed, N failed"; the exit code is 1 after a
' failure.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(name, actual, expected)
    If actual = expected Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAIL " & name & ": actual " & actual & ", expected " & expected
    End If
End Sub

Dim engine, rows, row, formula, position
Set engine = CreateObject("Formula.Engine")

' The formula, its status, the error's position, the character there and a
' part of the message. Texts beyond ASCII are counted through IDispatch by
' server_test: Wine's VBScript has no ChrW beyond ASCII, and reads a script
' file in the ANSI code page.
rows = Array( _
    Array("y = (a + * b", 7, 10, "*", "'*'"), _
    Array("y = 2**10", 7, 7, "*", "'*'"), _
    Array("y = if(a > b, 1 +, 2)", 7, 18, ",", "'"), _
    Array("y = a > b", 6, 7, ">", "'>'"))
For Each row In rows
    formula = row(0)
    Check formula & ": Compile", engine.Compile(formula), row(1)
    position = engine.GetErrorPosition()
    Check formula & ": GetErrorPosition", position, row(2)
    If position > 0 Then
        Check formula & ": the character at GetErrorPosition", Mid(formula, position, 1), row(3)
    End If
    Check formula & ": GetErrorText names it", InStr(engine.GetErrorText(), row(4)) > 0, True
Next

Check "Compile after the errors", engine.Compile("y = 1"), 0
Check "GetErrorText after a success", engine.GetErrorText(), ""
Check "GetErrorPosition after a success", engine.GetErrorPosition(), 0
Set engine = Nothing

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then
    WScript.Quit 1
End If
WScript.Quit 0

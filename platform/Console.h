// What a command-line program needs to know about its console that the C++
// standard library cannot tell it.
#pragma once

// True when standard input is a terminal a person types at, rather than a
// pipe or a file, so that a program may ask questions and wait for answers.
bool IsInteractiveInput();

// True when standard error is a terminal a person reads, where a message may
// point into the line above it with a caret.
bool IsTerminalError();

#pragma once

#include <atomic>

// The console of a command-line program.

// Whether standard output (input) is a terminal with a person at it, rather than a pipe or a
// file.
bool StdoutIsTerminal();
bool StdinIsTerminal();

// Ctrl-C and a request to terminate (SIGTERM; on Windows also closing the console) only raise
// `flag`, which the program looks at by itself; output to a pipe whose reader has gone is no
// reason to die either.
void RaiseOnInterrupt(std::atomic<bool>& flag);

// One character of standard input; -1 at its end, on an error, or when `interrupted` is
// raised while the read waits.
int ReadInputChar(const std::atomic<bool>& interrupted);

// On a terminal: back to the start of the line `lines` lines up and clear everything from
// there down, so that a display drawn before is drawn again in place.
void RewindLines(int lines);

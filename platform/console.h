#pragma once

#include <atomic>
#include <string>
#include <vector>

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

// The program's arguments, the program's name first, as the program's own text: on Windows
// read from the wide command line and made UTF-8, so that a name outside the ANSI code page
// arrives whole; elsewhere the bytes `argv` holds.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Lets a console show the UTF-8 text the program prints (Windows' console would read it in
// its own code page) until the program ends. Output to a pipe or a file is UTF-8 as it is.
void PrintUtf8ToConsole();

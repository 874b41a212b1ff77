#pragma once

#include <windows.h>

#include <string>

// The system's own text for a Win32 error code, without the line break it ends in.
std::string SystemErrorText(DWORD code);

// The nearest C library error number, for callers that decide their advice by it.
int ErrnoOf(DWORD code);

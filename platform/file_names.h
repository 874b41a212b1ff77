#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// Whether the platform's file names ignore letter case: on Windows "A.DL" and "a.dl" are one
// file, elsewhere two.
bool FileNamesIgnoreCase();

// Two names equal but for letter case: on Windows as its file system compares them
// ("ŁUKASZ" and "łukasz" too), elsewhere in ASCII letters only.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// File names travel in the program as the platform's own bytes: UTF-8 on Windows. These
// hand one to the C++ file system library and take it back without a code page in between.
std::filesystem::path PathFromName(const std::string& name);
std::string NameFromPath(const std::filesystem::path& path);

// fopen for a name in the platform's own bytes (UTF-8 on Windows, where the C library would
// read a narrow name in the ANSI code page). Null with errno set when it can't be opened.
std::FILE* OpenFileByName(const std::string& name, const char* mode);

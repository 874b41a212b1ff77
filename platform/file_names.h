#pragma once

// Whether the platform's file names ignore letter case: on Windows "A.DL" and "a.dl" are one
// file, elsewhere two.
bool FileNamesIgnoreCase();

#pragma once

// The window's own resources beside the icon, manifest and version every Windows program
// carries (packaging/windows/resource_ids.h): the welcome page's banner, drawn by the Linux
// build at 100, 150 and 200 %.
#define kBanner100 101
#define kBanner150 102
#define kBanner200 103

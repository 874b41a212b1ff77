#pragma once

// Resource numbers the Windows programs share (resources.rc.in); a window loads its icon
// with LoadIconW(instance, MAKEINTRESOURCEW(BREVANT_ICON_ID)).
#define BREVANT_ICON_ID 1

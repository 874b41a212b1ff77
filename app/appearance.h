#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>

// The forms' common look: one small sans font, bold titles, and the pictures the program
// draws for itself (there are no image files to ship).

// The platform's sans font at 8 points.
QFont FormFont();
// The same, narrowed where the font has a condensed face: the instruction text was set for
// a narrower font than the platform's sans and would otherwise wrap.
QFont NarrowFormFont();
// A bold title of the given pixel height.
QFont TitleFont(int pixels);
// Fixed-pitch text for the log.
QFont LogFont();

// The program icon: a set-top box with a download arrow, at 16, 32 and 48 pixels.
QIcon ProgramIcon();
// The same drawing at any size, for the icon theme of an installed program; an image, so that
// a build step can draw it without a screen.
QImage ProgramIconImage(int size);
// The welcome page's banner, 402 x 111.
QPixmap BannerPicture();
// The same drawing at `percent` of that size, for a face that shows it from an image (the
// Windows window, at the screen's scale).
QImage BannerImage(int percent);
// The log window's save button: a 16 x 16 disk, normal and greyed.
QIcon SaveGlyph();

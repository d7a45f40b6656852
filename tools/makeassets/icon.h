#pragma once

#include <QByteArray>
#include <QImage>

// The program icon at one size, drawn with anti-aliasing and soft shading.
QImage drawIcon(int size);

// The same motif in the sixteen colours of iconPalette16(), without shading, for 4-bit images.
QImage drawFlatIcon(int size);
QVector<QRgb> iconPalette16();

// A Windows icon file with 32 and 16 px at 4 bpp; 48, 32 and 16 px at 8 bpp; 256, 48, 32 and
// 16 px at 32 bpp (the 256 px image stored as PNG).
QByteArray buildIconFile();

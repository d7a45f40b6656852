#pragma once

#include <QImage>

// The window's background: a night landscape, dark where the white status and info lines stand.
QImage drawSplash();

// Writes the picture as a baseline JFIF JPEG at 96 dpi.
bool writeSplashJpeg(const QImage& splash, const QString& fileName);

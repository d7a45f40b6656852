#ifndef KORVANE_ZIPTIME_H
#define KORVANE_ZIPTIME_H

#include <QDateTime>
#include <QString>

// Seconds east of UTC at this moment, the daylight-saving hour included.
int currentUtcOffset();

// The same moment as UTC fields shifted by the current offset: its date() and
// time() show the wall-clock time that the moment has at today's offset.
QDateTime toCurrentLocalTime(const QDateTime& dateTime);

// Sets only the last-write time of an existing file, reading the date-time's
// fields as local time. An empty name is nothing to do and gives true.
bool setFileTimestamp(const QString& fileName, const QDateTime& dateTime);

// MS-DOS date and time (two bytes each, low byte first) to a local date-time.
// Nothing is clamped: fields that form no date or time give Qt's invalid values.
QDateTime dosToDateTime(const unsigned char dosDate[2], const unsigned char dosTime[2]);

// A date-time's fields to MS-DOS date and time. Odd seconds lose their last
// second; the year wraps in its seven bits.
void dateTimeToDos(const QDateTime& dateTime, unsigned char dosDate[2], unsigned char dosTime[2]);

#endif

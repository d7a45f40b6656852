#ifndef KORVANE_ZIPTIME_P_H
#define KORVANE_ZIPTIME_P_H

#include "platform_p.h"

// MS-DOS date and time (two bytes each, low byte first) as fields; 0 when they form no
// valid date or time of day, in which case the fields are still filled in.
int zipDosToLocalTime(const unsigned char dosDate[2], const unsigned char dosTime[2],
                      ZipLocalTime* time);

#endif

// The name of the mutex under which the parts of a process that share one
// libtiff do their TIFF work. On Linux the imaging component's codecs and
// FreeImage use the system's one libtiff, and the codecs point libtiff's
// process-wide message handlers at their own per-thread context for the
// length of each call, where a message libtiff gives another user on another
// thread would end the process. (On Windows FreeImage carries its own libtiff,
// which nothing else in the process uses.)
#pragma once

#define KORVANE_LIBTIFF_MUTEX u"Korvane.LibTiff"

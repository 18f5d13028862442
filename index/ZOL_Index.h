#pragma once

// libZOL_Index: the recording index library, used only by programs outside this repository.
//
// Layer: above libZOL_Util (NTPTimestamp, NTPRange, SDP) and SQLite; includes nothing of the
// other libraries of this repository. SQLite and the file system are reached only through the
// native seam (SqliteNative.cpp).
//
// Media files are reached only through FileHandler (QFile), the tree deletions through
// removeDir and MediaFileEraser (QDir); neither follows a symbolic link when deleting.
//
// Threads: one worker thread per recorded track (TrackThread, created by the first attach of an
// interface and joined by the last detach) runs all file and database work of that track; one
// thread per MediaFileEraser for its one pass. Sessions run in the thread of their owner, one
// thread per session at a time. IntegrityCheckManager's mutex serialises the integrity checks of
// all files and threads of the process. Lock order: the track-thread registry lock, then a
// thread's interface-set lock; on a track thread the queue lock, then the interface-set lock,
// then an interface's own lock.

#include "index/CorruptDBException.h"
#include "index/FileHandler.h"
#include "index/IndexDBPlaybackSession.h"
#include "index/IndexDBRecordSession.h"
#include "index/IndexPlaybackSession.h"
#include "index/IndexRecordSession.h"
#include "index/IntegrityCheckManager.h"
#include "index/MediaFileEraser.h"
#include "index/PLAYBACKInfoSource.h"
#include "index/PLAYBACKSource.h"
#include "index/ProtectionEntry.h"
#include "index/RECORDSink.h"
#include "index/TagDBSession.h"
#include "index/TagSession.h"
#include "index/TrackPaths.h"
#include "index/TrackThreadInterface.h"
#include "index/TrackThreadRecordInterface.h"

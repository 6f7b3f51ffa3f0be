// Format 2's last step. The moov is written in place into the room the download left for it
// (mp4/fast_start_in_place.h) when it fits; otherwise (no room: no announced duration; a moov
// that outgrew it) the finished fragmented file is rewritten with the moov first
// (mp4/fast_start.h) into "<output>.faststart" beside it, which then replaces it. When any
// step fails (a full disk, above all) or a stop ends it, the partial copy is deleted and the
// fragmented file stays as it was: it is a complete, playable MP4. A copy that a killed
// process left behind is removed by the next download to the same output. Download thread
// only.
#pragma once

#include "mp4/mp4_writer.h"
#include "sys/win.h"

#include <atomic>
#include <string>

namespace zarn {

// Rewrites path, which the writer has finished and which is closed; 0, the Win32 error of the
// step that failed, or CFastStart::kErrorStopped when stop was raised during it (checked at
// least every megabyte). size: the new file's size, when it was written.
DWORD RewriteFastStart(const std::wstring& path, const CMp4Writer& writer, uint64_t& size,
                       const std::atomic<bool>* stop);
// Deletes the copy that a rewrite into path left when its process was killed, if any.
void RemoveLeftoverFastStart(const std::wstring& path);

}  // namespace zarn

// The clean-up of what killed processes of ours left beside a user's
// files: temporary files no process holds, and the records of ours, each
// settled by its kind (AbAsideRec, AbSetRec, AbOutsideOut) first.
//
// Invariant: it takes nothing but plain, unlinked, unheld files whose name
// carries our mark (AbTmpName), and the files their records name.
#pragma once

#include <string>

namespace kq {

// Removes the temporary files of ours in folder that no process holds:
// what a save or an extraction that was killed left behind (one killed
// while it made the file, under its name followed by
// HeldFileMakingSuffix, once that is a minute old), and what an outside
// program wrote for a run of ours that was killed.  Links, FIFOs,
// devices, folders and files with a second name are never touched.
// Before anything else, a file left under its aside name by a replacement
// killed between its two renames is settled by its record: the aside copy
// goes once the replacement stands under the name (put there now when the
// name is free and the replacement complete), and is otherwise kept, back
// under its own name when that is free.  A set's record left by a save
// killed while it put the volumes in place takes the volumes already
// placed with it when the archive file itself was not replaced yet, so
// that the old archive never stands beside new volumes; only a volume
// whose bytes are still those the save wrote.
void RemoveStaleTemporaries(const std::string& folder);
// The same for a folder an extraction writes to, once per folder and run.
void RemoveStaleTemporariesOnce(const std::string& folder);

}  // namespace kq

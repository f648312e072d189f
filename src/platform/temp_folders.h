// The process's private temporary folders (the browser profile, dropped files), named for the
// process that made them, so that a later run can remove those that a killed or crashed one
// left behind.
#ifndef VORDA_PLATFORM_TEMP_FOLDERS_H
#define VORDA_PLATFORM_TEMP_FOLDERS_H

#include <string>

namespace temp_folders {

// Makes "$TMPDIR/vorda-KIND-PID-XXXXXX" (or under /tmp), which only this user can enter.
// Returns its path, or "" with the reason.
std::string Make(const std::string &kind, std::string *error);

// Removes the folders that Make made in processes that no longer run. Only this user's
// folders, never a symbolic link, never one of a live process.
void RemoveStale();

}  // namespace temp_folders

#endif

// The viewer's page, built into the executable: served under the viewer's base path only.
#ifndef VORDA_PLATFORM_VIEWER_FILES_H
#define VORDA_PLATFORM_VIEWER_FILES_H

#include "files.h"

extern const files::Tree viewerFiles;

#endif

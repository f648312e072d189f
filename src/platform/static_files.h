// The files the server hands out under "/static/", built into the executable.
#ifndef VORDA_PLATFORM_STATIC_FILES_H
#define VORDA_PLATFORM_STATIC_FILES_H

#include "files.h"

extern const files::Tree staticFiles;

#endif

// The handler of every path that no other route takes: the survey dump.
#ifndef VORDA_WEB_HOME_H
#define VORDA_WEB_HOME_H

#include "http.h"

namespace web {

// The survey file that every dump reads, relative to the working directory.
inline constexpr const char *kSurveyFile = "Skydusky.3d";

// Writes the label of every item of the survey file to standard output, as the bytes
// stand and with nothing between them, then answers with an empty 200. A missing or
// unreadable file writes nothing; a read failure keeps what was written before it.
void GetHome(http::ResponseWriter &w, const http::Request &r);

}  // namespace web

#endif

// vorda: a cave-survey viewer. With no arguments it serves the compiled-in files and the
// survey dump on port 3000 and shows the page in a browser window until the user closes it;
// given a survey file, it shows that survey in the window.
#include <cstdio>

#include "shell.h"
#include "viewer_main.h"

int main(int argc, char **argv) {
    if (argc <= 1) return RunShell();
    return RunViewer(argc, argv);
}

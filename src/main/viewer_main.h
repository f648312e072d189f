// The viewer: one survey file in the window, served on a loopback port under a secret token.
#ifndef VORDA_MAIN_VIEWER_MAIN_H
#define VORDA_MAIN_VIEWER_MAIN_H

int RunViewer(int argc, char **argv);

#endif

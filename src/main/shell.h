// The fixed shell: port 3000, the compiled-in tree and the survey dump.
#ifndef VORDA_MAIN_SHELL_H
#define VORDA_MAIN_SHELL_H

int RunShell();

#endif

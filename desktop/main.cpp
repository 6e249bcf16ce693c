/*
 * Passes the command line unchanged to desktop_main, which runs the program.
 */
#include "desktop/entry.h"

int main(int argc, char** argv) { qx::desktop::desktop_main(argc, argv); }

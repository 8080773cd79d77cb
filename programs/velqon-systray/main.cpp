/*
 * Process entry that passes the command line to trayMain and returns its result as exit code.
 */
#include "app/tray/TrayMain.h"

int main(int argc, char** argv) { return trayMain(argc, argv); }

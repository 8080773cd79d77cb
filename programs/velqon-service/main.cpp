/*
 * Process entry that passes the arguments after the program name to launcherMain and returns its
 * result.
 */
#include "app/launcher/LauncherMain.h"

int main(int argc, char** argv) { return launcher::launcherMain(std::vector<std::string>(argv + 1, argv + argc)); }

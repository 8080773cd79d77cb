/*
 * Gives the flags their storage, constant-initialised and so readable before dynamic initialisers
 * run.
 */
#include "app/base/Global.h"

std::atomic<bool> Global::isServiceReady{false};
std::atomic<bool> Global::hasAccount{false};

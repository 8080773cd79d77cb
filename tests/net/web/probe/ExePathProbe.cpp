/*
 * Prints the result of getGetExePath() to standard output, without a newline.
 */
#include <cstdio>

#include "net/bridge/WebSocket.h"

int main() {
    std::fputs(WebSocket::getInstance()->getGetExePath().c_str(), stdout);
    return 0;
}

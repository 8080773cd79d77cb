#pragma once

#include <cstddef>
#include <string>

// Makes room in `room` for `size` bytes that will be written once, front to back (a long
// frame's body). From 4 MiB on the room is asked for in 2 MiB pages where the kernel offers
// them: it then maps it with a few faults, where 4 KiB pages take one per page and cost more
// than the copy into them. Only a hint; the room is the same either way.
void reserveTouchedOnce(std::string& room, size_t size);

#pragma once

#include <string>

namespace turnova::platform {

// What the program was doing when the system refused: the same error reads differently for a
// wave file it reads, a folder it lists, an input device it opens and a recording it writes.
enum class Doing { ReadingFile, ListingFolder, OpeningDevice, WritingFile };

// A system error (an errno value) in the words of the notice the user reads, which is Italian
// while the system's own text follows the locale: ours for the errors met opening, reading and
// writing files, folders and devices, the system's in brackets for the rest. Any thread.
std::string systemReason(int error, Doing doing);

}  // namespace turnova::platform

#pragma once

#include <cstdint>
#include <string>

namespace turnova::sound {

// JACK and ALSA write their complaints to stderr by themselves: a start without a JACK server or
// without a sound card costs about 80 lines, and every retry of a lost output as many again.
// Their handlers are replaced by ones that say nothing and keep the first lines that follow a
// mark, so that the program's own message for a failure can quote what explains it (the first
// line usually does; the rest repeat it for each device tried).

// Event thread only, with no JACK client open; idempotent. Installs the silent handlers for JACK's
// errors and information and for ALSA's errors. Must run before ALSA or JACK is first used, and
// runs again before each output is opened: JACK keeps one handler per process, which any other
// JACK client in the process may replace with its own.
void silenceAudioLibraries();

// Event thread only. Forgets the lines kept so far and keeps the next ones; returns a mark.
std::uint64_t markLibraryLines();

// Event thread only. The first kKeptLibraryLines different lines the libraries said since `mark`
// (the latest one), joined with "; "; empty when they said nothing.
std::string libraryLinesSince(std::uint64_t mark);

// Lines quoted in a message: the one that says why and the one after it, which usually says
// what it led to.
constexpr int kKeptLibraryLines = 2;

}  // namespace turnova::sound

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/interfaces/sound_buffer.h"

namespace turnova::engine {

constexpr std::int16_t kTrue = -1;  // truth flags hold all bits set
constexpr std::int16_t kFalse = 0;

// One deck's record. Lives for the whole run and starts zeroed. Event thread only.
struct Deck {
    std::string path;  // the file chosen for the deck, its bytes as the file system has them
    std::int16_t playing = kFalse;
    std::int16_t doubling = kFalse;

    std::shared_ptr<sound::SoundBuffer> mainBuffer;
    std::shared_ptr<sound::SoundBuffer> doubleBuffer;

    sound::CursorPair cursors;  // bytes; as last read by the control loop
    std::int32_t frequency = 0;        // samples per second
    std::int32_t volume = 0;           // hundredths of a decibel
    std::int32_t pan = 0;              // hundredths of a decibel
    std::int32_t inversionCounter = 0; // ciclopan / ciclopan2; loop passes
    std::int16_t sweepDirection = 0;   // Direzione / Direzione2; 1 = down, 0 = up

    std::chrono::steady_clock::time_point loadStarted;  // when the main buffer was made
    std::string loadShown;  // the load's progress on the path display; empty while the path is there
};

}  // namespace turnova::engine

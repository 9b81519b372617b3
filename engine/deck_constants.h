#pragma once

#include <cstdint>

// The numbers of the decks' behaviour, each with its unit and where it comes from. They are
// the program's own design, the same for both decks; the sound units are those of the buffers
// (hundredths of a decibel, samples per second, bytes of the file's frame layout).
namespace turnova::engine {

// Mouse modes: what one unit of horizontal mouse motion does.
constexpr std::int32_t kFrequencyPerMouseUnit = 30;  // samples per second: 10 units raise 300
constexpr std::int32_t kVolumePerMouseUnit = 5;      // hundredths of a decibel
constexpr std::int32_t kPanPerMouseUnit = 30;        // hundredths of a decibel

// Where the mouse modes stop. The volume's floor keeps a deck audible (-70 dB) and its ceiling
// is full level; the pan stops one short of a side, so the far channel never goes silent.
constexpr std::int32_t kFrequencyMouseMin = 200;     // samples per second
constexpr std::int32_t kFrequencyMouseMax = 100000;  // samples per second: the buffers' ceiling
constexpr std::int32_t kVolumeMouseMin = -7000;      // hundredths of a decibel
constexpr std::int32_t kVolumeMouseMax = 0;          // full level
constexpr std::int32_t kPanMouseLimit = 9999;        // hundredths of a decibel, either side

// The volume readout and the sweep bounds count from here: full level reads 100.
constexpr std::int32_t kVolumeReadoutOffset = 100;
// The sweep turns once the volume is past a bound minus this, one more than the readout's
// offset, so that with a step of 1 the volume runs from min - 2 to max in readout units.
constexpr std::int32_t kSweepMargin = kVolumeReadoutOffset + 1;

// The forced position lands this far past the write cursor, on top of its slider's offset.
constexpr std::int32_t kForcedPositionOffset = 14;  // bytes
// One step of the double voice's delay slider.
constexpr std::int32_t kDoubleDelayStep = 100;      // bytes

// What stop and RESET give a buffer besides its file's own rate: full level, centre.
constexpr std::int32_t kResetVolume = 0;  // hundredths of a decibel
constexpr std::int32_t kResetPan = 0;     // hundredths of a decibel
// What the frequency readout shows after a stop of a deck that has no buffer yet: the value the
// window starts with.
constexpr std::int32_t kNoFileFrequency = 44100;  // samples per second

}  // namespace turnova::engine

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sound/samples/wave_data.h"

namespace turnova::bench {

// The output rate of every figure: samples per second.
constexpr int kOutputRate = 48000;

// One way of doing the mixer's work: some voices, each reading one wave from its own start frame
// at its own frequency, resampled to kOutputRate and added at one gain into interleaved stereo
// (mono waves on both channels). Ours is the real mixer; the anchors are other resamplers and
// plainer ways doing the same. The thread that prepares an arm renders it.
class MixingArm {
public:
    virtual ~MixingArm() = default;
    virtual std::string name() const = 0;
    // Sets up one voice per start frame at the given frequencies (samples per second), all at
    // `gain`; what it allocates or builds is done here, outside the timed part. `highest` is the
    // highest frequency a block will give (0: the highest of `frequencies`), for the arms that
    // size themselves for it. False, with `why` set, when this arm cannot do this work (a ratio
    // beyond its range, say).
    virtual bool prepare(const sound::WaveData& wave, const std::vector<std::int64_t>& starts,
                         const std::vector<int>& frequencies, float gain, std::string& why, int highest) = 0;
    // One block: each voice takes its frequency (one per voice, as prepared), then `frames`
    // frames of stereo are overwritten in `out`. Frames past a wave's end are silence.
    virtual void block(const int* frequencies, float* out, int frames) = 0;
};

enum class Anchor {
    SamplerateFastest,
    SamplerateMedium,
    SamplerateBest,
    Speex3,
    Speex5,
    Speex10,
    SoxrVariableRate,
    CubicHermite,
    Linear,
    StreamingFloor,
    PlainMixFloor,
};

// Every anchor, in the order the table shows them.
std::vector<Anchor> allAnchors();
// Whether the anchor resamples at all (the floors do not: they are the least the work costs).
bool resamples(Anchor anchor);

std::unique_ptr<MixingArm> makeOurs();
std::unique_ptr<MixingArm> makeAnchor(Anchor anchor);

}  // namespace turnova::bench

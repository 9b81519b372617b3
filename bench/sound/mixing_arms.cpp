/*
 * Measures different ways of mixing several resampled voices into stereo behind one interface. An
 * arm is made by a factory, prepared once with a wave, start frames and frequencies, then asked
 * for block after block, and its source positions carry over from one block to the next. Arms
 * built on a library convert and feed source frames, let the library resample each voice into a
 * shared scratch buffer and add that to the output. The directly written arms step a fixed-point
 * position through the wave and add to the output themselves. Preparation must succeed before the
 * first block is rendered.
 */
#include "bench/sound/mixing_arms.h"

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/sound/mixing/mixer.h"

namespace turnova::bench {

namespace {

// Maps 16-bit samples to -1.0 up to just under 1.0: -32768 becomes -1.0 and 32767 becomes about
// 0.99997.
constexpr float kInt16Scale = 1.0f / 32768.0f;
// Source frames offered to a library beyond what the block needs at its ratio, so that its
// look-ahead is fed in one call most of the time.
constexpr std::int64_t kFeedMargin = 16;

// Ours: the program's own mixer, one voice per start frame.
class Ours final : public MixingArm {
public:
    std::string name() const override { return "ours"; }
    // Builds a fresh mixer with one voice per start. The shared pointer made below has an empty
    // owner, so it counts no references and deletes nothing: the wave must outlive this arm's
    // rendering.
    bool prepare(const sound::WaveData& wave, const std::vector<std::int64_t>& starts,
                 const std::vector<int>& frequencies, float gain, std::string&, int) override {
        mixer_ = std::make_unique<sound::Mixer>(kOutputRate);
        // The bench keeps the wave alive for the whole run; the mixer only needs to see it.
        const std::shared_ptr<const sound::WaveData> shared(std::shared_ptr<void>(), &wave);
        // Volume is given in hundredths of a decibel: a gain of 0.5011872 has a log10 of -0.3, so
        // it becomes -600, and 1.0 becomes 0. The gain must be above zero, as the logarithm has no
        // finite value there.
        const auto hundredthsDb = static_cast<std::int32_t>(std::lround(2000.0 * std::log10(gain)));
        voices_.clear();
        for (std::size_t v = 0; v < starts.size(); ++v) {
            auto voice = mixer_->addVoice(shared);
            voice->setPositionFrames(starts[v]);
            voice->setFrequency(frequencies[v]);
            voice->setVolume(hundredthsDb);
            voice->play();
            voices_.push_back(std::move(voice));
        }
        return true;
    }
    // Frequencies are set before rendering, so that this block already plays at them. They are
    // matched to voices by index, in the order prepare added them.
    void block(const int* frequencies, float* out, int frames) override {
        for (std::size_t v = 0; v < voices_.size(); ++v) voices_[v]->setFrequency(frequencies[v]);
        mixer_->render(out, static_cast<std::size_t>(frames));
    }

private:
    std::unique_ptr<sound::Mixer> mixer_;
    std::vector<std::shared_ptr<sound::Voice>> voices_;
};

// What every library arm shares: the voices' read positions, the float input the libraries
// take (converted from 16-bit as they go, in the timed part, as a caller of theirs would do),
// and the mix of their outputs.
class LibraryArm : public MixingArm {
public:
    // Sets the shared state, then lets the derived class make its resamplers. At least one
    // frequency is needed, because the largest of them is read.
    bool prepare(const sound::WaveData& wave, const std::vector<std::int64_t>& starts,
                 const std::vector<int>& frequencies, float gain, std::string& why, int highest) override {
        wave_ = &wave;
        channels_ = wave.channels;
        gain_ = gain;
        positions_ = starts;
        // With highest at 0 the starting frequencies decide. A later block must not go above this
        // value, since the feed buffer, and soxr's largest ratio, are sized from it.
        highest_ = std::max(highest, *std::max_element(frequencies.begin(), frequencies.end()));
        feed_.resize(static_cast<std::size_t>(channels_) *
                     static_cast<std::size_t>(maxFeedFrames(highest_)));
        part_.resize(static_cast<std::size_t>(channels_) * sound::Mixer::kMaxBlockFrames);
        // This comes last because the open overrides read channels_, and soxr's also wave_ and
        // highest_.
        return open(frequencies, why);
    }
    // Clears the output, then adds one voice at a time through part_. A voice that makes fewer
    // frames than asked leaves the rest of its share silent. `frames` must not exceed the mixer's
    // largest block, which is all part_ has room for.
    void block(const int* frequencies, float* out, int frames) override {
        std::fill(out, out + 2 * frames, 0.0f);
        for (std::size_t v = 0; v < positions_.size(); ++v) {
            const int made = voice(static_cast<int>(v), frequencies[v], frames);
            const float* p = part_.data();
            if (channels_ == 2) {
                for (int i = 0; i < 2 * made; ++i) out[i] += gain_ * p[i];
            } else {
                // A mono frame goes to both sides at full gain.
                for (int i = 0; i < made; ++i) {
                    out[2 * i] += gain_ * p[i];
                    out[2 * i + 1] += gain_ * p[i];
                }
            }
        }
    }

protected:
    // The most frames offer() can ask for in one call, plus one spare. At 100000 Hz a 512-frame
    // block needs 1066.7 source frames, so this gives 1067 + 16 + 1 = 1084.
    static std::int64_t maxFeedFrames(int frequency) {
        return static_cast<std::int64_t>(std::ceil(double(sound::Mixer::kMaxBlockFrames) * frequency / kOutputRate)) +
               kFeedMargin + 1;
    }
    // Makes one resampler per frequency, in voice order. On false the arm is not to be rendered;
    // the resamplers already stored are released by the derived destructor.
    virtual bool open(const std::vector<int>& frequencies, std::string& why) = 0;
    // Renders `frames` frames of voice v into part_; the frames made.
    virtual int voice(int v, int frequency, int frames) = 0;

    // Source frames to offer for `frames` more output frames at `frequency`, at most what is left.
    std::int64_t offer(int v, int frequency, int frames) const {
        // For 512 output frames at 44100 Hz, 470.4 is rounded up to 471 and the margin makes it
        // 487. Offering too much costs no data: the voice methods advance the position by what the
        // library reports as used, and the rest is offered again.
        const auto wanted = static_cast<std::int64_t>(std::ceil(double(frames) * frequency / kOutputRate)) + kFeedMargin;
        // Near the end this shrinks to what is left, then to 0. The position must not lie beyond
        // the wave, or the upper bound would be below the lower one.
        return std::clamp<std::int64_t>(wanted, 0, wave_->frames - positions_[v]);
    }
    // `frames` source frames of voice v from its position, as float.
    const float* floats(int v, std::int64_t frames) {
        // Positions count frames, while the sample arrays are interleaved, hence the factor. Float
        // waves are handed out in place; 16-bit ones are converted into feed_, which the next call
        // overwrites, so the pointer must be used before then.
        const std::int64_t from = positions_[v] * channels_;
        if (wave_->storage == sound::SampleStorage::Float32) return wave_->floatSamples() + from;
        const std::int16_t* s = wave_->int16Samples() + from;
        const std::int64_t n = std::min<std::int64_t>(frames * channels_, static_cast<std::int64_t>(feed_.size()));
        for (std::int64_t i = 0; i < n; ++i) feed_[i] = s[i] * kInt16Scale;
        return feed_.data();
    }

    // Borrowed from the caller of prepare, not owned.
    const sound::WaveData* wave_ = nullptr;
    int channels_ = 2;
    float gain_ = 1.0f;
    int highest_ = 0;  // samples per second: the highest frequency a block will give
    // Next source frame to offer, per voice. What a library has taken in but not yet turned into
    // output is already counted as passed.
    std::vector<std::int64_t> positions_;
    // Scratch shared by the voices; it holds nothing between calls.
    std::vector<float> feed_;
    std::vector<float> part_;
};

// Resamples with libsamplerate, one state per voice, so that each keeps its own filter history and
// ratio.
class Samplerate final : public LibraryArm {
public:
    Samplerate(int converter, std::string name) : converter_(converter), name_(std::move(name)) {}
    ~Samplerate() override {
        for (SRC_STATE* s : states_) src_delete(s);
    }
    std::string name() const override { return name_; }

private:
    bool open(const std::vector<int>& frequencies, std::string& why) override {
        for (int f : frequencies) {
            // The ratio is output over input, so low frequencies give large ones: 30000 Hz gives
            // 1.6, but 100 Hz gives 480, which is refused.
            if (!src_is_valid_ratio(double(kOutputRate) / f)) {
                why = "libsamplerate takes ratios up to 256 only";
                return false;
            }
            int error = 0;
            SRC_STATE* s = src_new(converter_, channels_, &error);
            if (!s) {
                why = src_strerror(error);
                return false;
            }
            // Stored as soon as it is made, so that the destructor also frees it when a later
            // voice fails.
            states_.push_back(s);
        }
        return true;
    }
    // Calls the library until the block is full, as one call may take input without yet giving all
    // the output asked for. An error or a call without progress ends the loop, and the caller
    // leaves the missing frames silent.
    int voice(int v, int frequency, int frames) override {
        int made = 0;
        while (made < frames) {
            const std::int64_t n = offer(v, frequency, frames - made);
            // Zeroing the struct leaves end_of_input at 0, which tells the library that more input
            // may follow.
            SRC_DATA d{};
            d.data_in = floats(v, n);
            d.input_frames = n;
            d.data_out = part_.data() + made * channels_;
            d.output_frames = frames - made;
            d.src_ratio = double(kOutputRate) / frequency;
            if (src_process(states_[v], &d) != 0) break;
            positions_[v] += d.input_frames_used;
            made += static_cast<int>(d.output_frames_gen);
            if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;  // the wave's end
        }
        return made;
    }

    int converter_;
    std::string name_;
    std::vector<SRC_STATE*> states_;
};

// Resamples with speexdsp at a fixed quality, one state per voice, whose rates are given as whole
// numbers of samples per second.
class Speex final : public LibraryArm {
public:
    explicit Speex(int quality) : quality_(quality) {}
    ~Speex() override {
        for (SpeexResamplerState* s : states_) speex_resampler_destroy(s);
    }
    std::string name() const override { return "speexdsp quality " + std::to_string(quality_); }

private:
    bool open(const std::vector<int>& frequencies, std::string& why) override {
        for (int f : frequencies) {
            int error = 0;
            SpeexResamplerState* s =
                speex_resampler_init(static_cast<spx_uint32_t>(channels_), static_cast<spx_uint32_t>(f), kOutputRate,
                                     quality_, &error);
            if (!s) {
                why = speex_resampler_strerror(error);
                return false;
            }
            states_.push_back(s);
        }
        return true;
    }
    int voice(int v, int frequency, int frames) override {
        // A new rate every block, as the hand on the mouse gives it; the same rate is a no-op.
        speex_resampler_set_rate(states_[v], static_cast<spx_uint32_t>(frequency), kOutputRate);
        int made = 0;
        while (made < frames) {
            const std::int64_t n = offer(v, frequency, frames - made);
            // Both lengths count frames per channel and work both ways: they go in as what is
            // available and come back as what was read and written. They are therefore set anew on
            // each pass.
            auto inLength = static_cast<spx_uint32_t>(n);
            auto outLength = static_cast<spx_uint32_t>(frames - made);
            speex_resampler_process_interleaved_float(states_[v], floats(v, n), &inLength,
                                                      part_.data() + made * channels_, &outLength);
            positions_[v] += inLength;
            made += static_cast<int>(outLength);
            // Without this check an exhausted wave would keep the loop running for ever, since
            // made would stop growing.
            if (inLength == 0 && outLength == 0) break;
        }
        return made;
    }

    int quality_;
    std::vector<SpeexResamplerState*> states_;
};

// Resamples with soxr. Unlike the other library arms it passes 16-bit samples as they are and lets
// the library convert them, so it does not use floats() or feed_.
class Soxr final : public LibraryArm {
public:
    ~Soxr() override {
        for (soxr_t s : states_) soxr_delete(s);
    }
    std::string name() const override { return "soxr variable-rate"; }

private:
    bool open(const std::vector<int>& frequencies, std::string& why) override {
        // A variable-rate soxr is made for the largest ratio it will be given.
        const double largest = double(highest_) / kOutputRate;
        // The input type follows the wave's storage; the output is float either way, as part_
        // needs. Both are interleaved.
        const soxr_io_spec_t io = soxr_io_spec(
            wave_->storage == sound::SampleStorage::Int16 ? SOXR_INT16_I : SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
        // One thread, so that the work stays on the calling core.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        for (int f : frequencies) {
            soxr_error_t error = nullptr;
            soxr_t s = soxr_create(largest, 1.0, static_cast<unsigned>(channels_), &error, &io, &quality, &runtime);
            // This ratio is input over output, the reverse of libsamplerate's: 100000 Hz gives
            // about 2.083. A slew length of 0 applies the starting ratio at once.
            if (!error) error = soxr_set_io_ratio(s, double(f) / kOutputRate, 0);
            if (error) {
                why = std::string("soxr: ") + error;
                // This state is not in states_ yet, so the destructor would not free it.
                if (s) soxr_delete(s);
                return false;
            }
            states_.push_back(s);
        }
        return true;
    }
    int voice(int v, int frequency, int frames) override {
        // The new ratio reached over this block, as the library's own variable-rate example does.
        soxr_set_io_ratio(states_[v], double(frequency) / kOutputRate, static_cast<std::size_t>(frames));
        const int bytes = wave_->storage == sound::SampleStorage::Int16 ? 2 : 4;
        int made = 0;
        while (made < frames) {
            const std::int64_t n = offer(v, frequency, frames - made);
            // The samples are addressed as bytes because their size depends on the storage: frame
            // 10 of a 16-bit stereo wave lies 10 * 2 * 2 = 40 bytes in.
            const char* in = static_cast<const char*>(wave_->samples.data()) + positions_[v] * channels_ * bytes;
            std::size_t used = 0, out = 0;
            // A null input tells soxr that the input has ended, so it hands out what its filter
            // still holds. Later passes then use and make nothing, which ends the loop.
            if (soxr_process(states_[v], n > 0 ? in : nullptr, static_cast<std::size_t>(n), &used,
                             part_.data() + made * channels_, static_cast<std::size_t>(frames - made), &out))
                break;
            positions_[v] += static_cast<std::int64_t>(used);
            made += static_cast<int>(out);
            if (used == 0 && out == 0) break;
        }
        return made;
    }

    std::vector<soxr_t> states_;
};

// The arms written here read the samples where they lie, in their own storage, and move a
// position of 2^-32 frames per output frame as the mixer does.
class DirectArm : public MixingArm {
public:
    // Hermite and Linear interpolate at the voice's frequency; Streaming and Plain are cost floors
    // that do not resample.
    enum class Kind { Hermite, Linear, Streaming, Plain };

    // Needs neither the frequencies nor the highest one, as block works out each step afresh and
    // nothing is sized by them.
    bool prepare(const sound::WaveData& wave, const std::vector<std::int64_t>& starts, const std::vector<int>&,
                 float gain, std::string&, int) override {
        wave_ = &wave;
        gain_ = gain;
        positions_.assign(starts.size(), 0);
        // The upper 32 bits hold the whole frame and the lower 32 the fraction, so a start frame
        // has a fraction of zero.
        for (std::size_t v = 0; v < starts.size(); ++v) positions_[v] = static_cast<std::uint64_t>(starts[v]) << 32;
        return true;
    }
    void block(const int* frequencies, float* out, int frames) override {
        std::fill(out, out + 2 * frames, 0.0f);
        for (std::size_t v = 0; v < positions_.size(); ++v) {
            // Source frames per output frame in the same fixed point: 24000 Hz gives 2^31, half a
            // frame. The widening comes before the shift, which would overflow an int. The
            // division rounds down, by less than 2^-32 frame per step.
            const std::uint64_t step = (static_cast<std::uint64_t>(frequencies[v]) << 32) / kOutputRate;
            // Storage and channel count are chosen here, once per voice and block, so that the
            // frame loops are compiled for each case and need not test them per sample.
            if (wave_->storage == sound::SampleStorage::Int16) {
                if (wave_->channels == 2) mix<std::int16_t, 2>(positions_[v], step, out, frames);
                else mix<std::int16_t, 1>(positions_[v], step, out, frames);
            } else {
                if (wave_->channels == 2) mix<float, 2>(positions_[v], step, out, frames);
                else mix<float, 1>(positions_[v], step, out, frames);
            }
        }
    }

protected:
    template <typename Sample>
    const Sample* samples() const {
        // Sample must match the wave's storage; block ensures this by choosing the template from
        // it.
        if constexpr (std::is_same_v<Sample, float>) return wave_->floatSamples();
        else return wave_->int16Samples();
    }
    template <typename Sample>
    static constexpr float scale() {
        return std::is_same_v<Sample, float> ? 1.0f : kInt16Scale;
    }
    // The frame at `frame` of channel c, silence outside the wave.
    template <typename Sample, int Channels>
    float at(std::int64_t frame, int c) const {
        if (frame < 0 || frame >= wave_->frames) return 0.0f;
        // For a mono wave the channel is ignored, so both outputs read the same sample. The value
        // is still in sample units, unscaled.
        return static_cast<float>(samples<Sample>()[frame * Channels + (Channels == 2 ? c : 0)]);
    }
    // The position is taken by reference, and whichever loop runs leaves it where the voice's next
    // block must begin.
    template <typename Sample, int Channels>
    void mix(std::uint64_t& position, std::uint64_t step, float* out, int frames) {
        if (kind_ == Kind::Hermite) hermite<Sample, Channels>(position, step, out, frames);
        else if (kind_ == Kind::Linear) linear<Sample, Channels>(position, step, out, frames);
        else if (kind_ == Kind::Streaming) streaming<Sample, Channels>(position, step, out, frames);
        else plain<Sample, Channels>(position, out, frames);
    }

    // The frame loop both interpolating anchors share: `point(s, f, t, c)` gives channel c at
    // fraction t past frame f, in sample units.
    template <typename Sample, int Channels, typename Point>
    void interpolate(std::uint64_t& position, std::uint64_t step, float* out, int frames, Point point) {
        const Sample* s = samples<Sample>();
        const std::int64_t total = wave_->frames;
        // Gain and sample scale are joined into one factor, so that 16-bit input costs no extra
        // multiplication per sample.
        const float g = gain_ * scale<Sample>();
        for (int i = 0; i < frames; ++i) {
            const auto f = static_cast<std::int64_t>(position >> 32);
            // Past the end the position stays put and the output keeps what the other voices
            // added.
            if (f >= total) break;
            // The lower 32 bits divided by 2^32: 0x80000000 gives 0.5. Rounding to float can bring
            // the largest fractions to exactly 1.0, where both curves simply give the next frame.
            const float t = static_cast<float>(position & 0xFFFFFFFFu) * (1.0f / 4294967296.0f);
            for (int c = 0; c < 2; ++c) out[2 * i + c] += g * point(s, f, t, c);
            position += step;
        }
    }

    // Catmull-Rom: the 4-point, third-order Hermite curve through the frames around the position.
    template <typename Sample, int Channels>
    void hermite(std::uint64_t& position, std::uint64_t step, float* out, int frames) {
        const std::int64_t total = wave_->frames;
        interpolate<Sample, Channels>(position, step, out, frames, [&](const Sample* s, std::int64_t f, float t, int c) {
            float xm, x0, x1, x2;
            // All four frames lie inside the wave, so they can be read without bounds checks; in a
            // wave of 10 frames that holds for f from 1 to 7. Elsewhere at() puts silence in place
            // of the missing neighbours.
            if (f >= 1 && f + 2 < total) {
                const int ch = Channels == 2 ? c : 0;
                xm = s[(f - 1) * Channels + ch];
                x0 = s[f * Channels + ch];
                x1 = s[(f + 1) * Channels + ch];
                x2 = s[(f + 2) * Channels + ch];
            } else {
                xm = at<Sample, Channels>(f - 1, c);
                x0 = at<Sample, Channels>(f, c);
                x1 = at<Sample, Channels>(f + 1, c);
                x2 = at<Sample, Channels>(f + 2, c);
            }
            // Coefficients of the cubic in t. At t = 0 it gives x0 and at t = 1 it gives x1, so
            // neighbouring pieces join. For the frames 0, 0, 1, 1 they are a = -1, b = 1.5 and cc
            // = 0.5, and t = 0.5 gives 0.5.
            const float a = 0.5f * (x2 - xm) + 1.5f * (x0 - x1);
            const float b = xm - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
            const float cc = 0.5f * (x1 - xm);
            return ((a * t + b) * t + cc) * t + x0;
        });
    }
    template <typename Sample, int Channels>
    void linear(std::uint64_t& position, std::uint64_t step, float* out, int frames) {
        const std::int64_t total = wave_->frames;
        interpolate<Sample, Channels>(position, step, out, frames, [&](const Sample* s, std::int64_t f, float t, int c) {
            const int ch = Channels == 2 ? c : 0;
            const float x0 = s[f * Channels + ch];
            // After the last frame the line runs down to silence. x0 needs no such check, as
            // interpolate has already stopped at the end of the wave.
            const float x1 = f + 1 < total ? static_cast<float>(s[(f + 1) * Channels + ch]) : 0.0f;
            return x0 + t * (x1 - x0);
        });
    }
    // The least any resampler must do: read every source sample it consumes, once. Their sum
    // reaches the output (scaled far below hearing) so that the reads cannot be left out.
    template <typename Sample, int Channels>
    void streaming(std::uint64_t& position, std::uint64_t step, float* out, int frames) {
        const Sample* s = samples<Sample>();
        const auto from = std::min<std::int64_t>(static_cast<std::int64_t>(position >> 32), wave_->frames);
        // Advances by the whole block at once. The fraction is kept, so successive blocks read
        // adjoining ranges with no frame skipped or read twice: at 100000 Hz a 512-frame block
        // reads 1066 or 1067 frames.
        position += step * static_cast<std::uint64_t>(frames);
        const auto to = std::min<std::int64_t>(static_cast<std::int64_t>(position >> 32), wave_->frames);
        // Integer sums of 16-bit samples, and four float partial sums, let the loop be vectorised.
        using Sum = std::conditional_t<std::is_same_v<Sample, float>, float, std::int32_t>;
        // The 32-bit sums have ample room: 1067 stereo frames at full scale add up to about 70
        // million.
        Sum sum[4] = {0, 0, 0, 0};
        std::int64_t i = from * Channels;
        for (; i + 4 <= to * Channels; i += 4)
            for (int k = 0; k < 4; ++k) sum[k] += s[i + k];
        // The up to three samples left over after the groups of four.
        for (; i < to * Channels; ++i) sum[0] += s[i];
        // The bench's speed run rejects an arm whose checked output samples are all zero, so this
        // tiny value also lets the floor count as having made sound.
        out[0] += 1e-20f * static_cast<float>(sum[0] + sum[1] + sum[2] + sum[3]);
    }
    // The least any mixer must do: one source frame per output frame, scaled and added.
    template <typename Sample, int Channels>
    void plain(std::uint64_t& position, float* out, int frames) {
        const Sample* s = samples<Sample>();
        const auto from = static_cast<std::int64_t>(position >> 32);
        // Frames left in the wave, at most one block; 0 once the position has passed the end.
        const int n = static_cast<int>(std::clamp<std::int64_t>(wave_->frames - from, 0, frames));
        const float g = gain_ * scale<Sample>();
        const Sample* p = s + from * Channels;
        for (int i = 0; i < n; ++i) {
            out[2 * i] += g * static_cast<float>(p[i * Channels]);
            // For stereo this index is the right channel; for mono it is the same sample as on the
            // left.
            out[2 * i + 1] += g * static_cast<float>(p[i * Channels + Channels - 1]);
        }
        // Moves one source frame per output frame whatever the voice's frequency, and goes on past
        // the end, where the clamp above yields no frames.
        position += static_cast<std::uint64_t>(frames) << 32;
    }

    // Set by the derived constructor and tested in mix once per voice and block, outside the frame
    // loops.
    Kind kind_ = Kind::Hermite;
    const sound::WaveData* wave_ = nullptr;
    float gain_ = 1.0f;
    std::vector<std::uint64_t> positions_;
};

// Gives the shared loops a kind and a display name, so that one class serves all four directly
// written arms.
class Direct final : public DirectArm {
public:
    Direct(Kind kind, std::string name) : name_(std::move(name)) { kind_ = kind; }
    std::string name() const override { return name_; }

private:
    std::string name_;
};

}  // namespace

// The bench builds its list of arms from this one, so an enumerator left out here is not measured.
// A new one also needs a case in makeAnchor.
std::vector<Anchor> allAnchors() {
    return {Anchor::SamplerateFastest, Anchor::SamplerateMedium, Anchor::SamplerateBest, Anchor::Speex3,
            Anchor::Speex5,           Anchor::Speex10,          Anchor::SoxrVariableRate, Anchor::CubicHermite,
            Anchor::Linear,           Anchor::StreamingFloor,   Anchor::PlainMixFloor};
}

// Arms for which this is false are left out of the quality figures and cannot be the peer that the
// speed target is held against.
bool resamples(Anchor anchor) { return anchor != Anchor::StreamingFloor && anchor != Anchor::PlainMixFloor; }

std::unique_ptr<MixingArm> makeOurs() { return std::make_unique<Ours>(); }

// Returns an arm that still has to be prepared. The bench also picks its motion arms by comparing
// names, so the names must stay distinct.
std::unique_ptr<MixingArm> makeAnchor(Anchor anchor) {
    using Kind = DirectArm::Kind;
    switch (anchor) {
    case Anchor::SamplerateFastest: return std::make_unique<Samplerate>(SRC_SINC_FASTEST, "libsamplerate SINC_FASTEST");
    case Anchor::SamplerateMedium: return std::make_unique<Samplerate>(SRC_SINC_MEDIUM_QUALITY, "libsamplerate SINC_MEDIUM_QUALITY");
    case Anchor::SamplerateBest: return std::make_unique<Samplerate>(SRC_SINC_BEST_QUALITY, "libsamplerate SINC_BEST_QUALITY");
    case Anchor::Speex3: return std::make_unique<Speex>(3);
    case Anchor::Speex5: return std::make_unique<Speex>(5);
    case Anchor::Speex10: return std::make_unique<Speex>(10);
    case Anchor::SoxrVariableRate: return std::make_unique<Soxr>();
    case Anchor::CubicHermite: return std::make_unique<Direct>(Kind::Hermite, "cubic Hermite (4-point)");
    case Anchor::Linear: return std::make_unique<Direct>(Kind::Linear, "linear interpolation");
    case Anchor::StreamingFloor: return std::make_unique<Direct>(Kind::Streaming, "floor: streaming the source read");
    case Anchor::PlainMixFloor: return std::make_unique<Direct>(Kind::Plain, "floor: plain stereo mix");
    }
    // Reached only with a value that is none of the enumerators.
    return nullptr;
}

}  // namespace turnova::bench

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "platform/sound/sound_system.h"

namespace turnova::sound {
namespace {

// An output that takes the mixer and is always there, rendering on no thread of its own.
class SilentStream final : public OutputStream {
public:
    explicit SilentStream(int rate) {
        sampleRate_ = rate;
        deviceName_ = "silenziosa";
    }
    void start(std::shared_ptr<Mixer> mixer) override { attach(std::move(mixer)); }
    bool active() const override { return true; }
};

// Reopening a lost output meets what the output's own refusals are not: a thread of the stream's
// that cannot start (std::system_error, as std::thread throws it), memory that is not there. Each
// reason is said once, the output is tried again at every retry, and it comes back once it opens.
TEST(OutputReopening, AFailureNotTheOutputsOwnIsSaidAndTriedAgain) {
    using State = OutputCheck::State;
    MixerSoundSystem sound(std::make_shared<Mixer>(48000), MixerSoundSystem::AwaitingOutput{"nessuna uscita"});
    const std::system_error noThread(std::make_error_code(std::errc::resource_unavailable_try_again));
    int tries = 0;
    sound.setOutputOpener([&](int rate) -> std::unique_ptr<OutputStream> {
        ++tries;
        if (tries <= 2) throw noThread;
        if (tries == 3) throw std::bad_alloc();
        return std::make_unique<SilentStream>(rate);
    });
    auto now = std::chrono::steady_clock::now();
    struct Expected {
        State state;
        std::string said;  // a part of the retry's failure, or of the message when it is back
    };
    const Expected expected[] = {
        {State::StillLost, std::string("L'uscita audio non si è potuta riaprire: ") + noThread.what()},
        {State::StillLost, ""},  // the same reason again: said once
        {State::StillLost, std::bad_alloc().what()},
        {State::Back, "\"silenziosa\" funziona di nuovo"},
    };
    for (const Expected& e : expected) {
        const OutputCheck check = sound.checkOutput(now);
        EXPECT_EQ(check.state, e.state) << "try " << tries;
        const std::string& said = e.state == State::Back ? check.message : check.retryFailure;
        if (e.said.empty())
            EXPECT_EQ(said, "") << "try " << tries;
        else
            EXPECT_NE(said.find(e.said), std::string::npos) << "try " << tries << ": " << said;
        now += MixerSoundSystem::kRetryEvery;
    }
    EXPECT_EQ(tries, 4);
    EXPECT_EQ(sound.checkOutput(now).state, State::Fine);
}

}  // namespace
}  // namespace turnova::sound

#pragma once

#include <memory>
#include <string>

#include "platform/input/event_gatherer.h"
#include "platform/input/gathering_thread.h"
#include "platform/input/input_hub.h"

namespace turnova::input {

// Gathers relative motion, buttons and Escape from the kernel's event devices through libevdev.
// Devices are opened read-only and non-blocking and never grabbed, so other programs keep them;
// each one is masked (in the kernel where it allows, in libevdev too) to the codes kept, so no
// other key reaches this program. Lost events are resynchronised; devices that appear in or
// vanish from the directory while the program runs are taken up or dropped.
class EvdevGatherer final : public EventGatherer {
public:
    // Opens the devices in directory that report relative X motion or the Escape key, watches
    // the directory and starts the gathering thread. Null, with why set (in the words of the
    // notice, see WindowInputSystem), unless at least one readable device reports motion and one
    // reports Escape.
    static std::unique_ptr<EvdevGatherer> open(const std::string& directory, std::shared_ptr<InputHub> hub,
                                               std::string& why);
    ~EvdevGatherer() override;
    std::string description() const override;

    struct Devices;

private:
    EvdevGatherer(std::unique_ptr<Devices> devices, std::unique_ptr<GatheringThread> gathering);
    std::unique_ptr<Devices> devices_;
    // Reads devices_: declared after it, so that it stops before they close.
    std::unique_ptr<GatheringThread> gathering_;
};

}  // namespace turnova::input

#pragma once

#include <memory>
#include <string>

#include "platform/input/event_gatherer.h"
#include "platform/input/gathering_thread.h"
#include "platform/input/input_hub.h"

namespace turnova::input {

// Where libinput finds the devices.
struct LibinputSource {
    // A udev seat ("seat0"): every input device udev assigns to it, as they come and go. Empty:
    // no udev daemon runs, and the event nodes in `directory` are taken instead, watched for
    // nodes that appear or go.
    std::string udevSeat;
    std::string directory = "/dev/input";
    // False where Escape comes from elsewhere (the desktop's portal): a node that udev, or the
    // keys its kernel device reports, calls a keyboard is then never opened, and no key is read.
    bool keyboards = true;
};

// What a gatherer took at its start.
struct LibinputStart {
    int pointers = 0;   // mice, touchpads, pointing sticks
    int keyboards = 0;  // devices Escape is read from
};

// Gathers motion, buttons and Escape from mice, touchpads, trackpoints and keyboards through
// libinput, the library Wayland compositors read input through. Devices are opened read-only and
// non-blocking and never grabbed, so the compositor and other programs keep them; a keyboard's
// other keys are masked in the kernel, so they never reach this program. Motion is libinput's
// unaccelerated delta, in units of a 1000 dpi device (a mouse whose resolution is not known moves
// its own counts). Devices added later are taken up and removed ones let go.
class LibinputGatherer final : public EventGatherer {
public:
    // Starts with whatever devices can be read, even none with motion. Null, with why set (in the
    // words of the notice, see WindowInputSystem), when not one device can be read. Owner's thread.
    static std::unique_ptr<LibinputGatherer> open(const LibinputSource& source, std::shared_ptr<InputHub> hub,
                                                  std::string& why);
    ~LibinputGatherer() override;
    std::string description() const override;
    LibinputStart start() const;

    struct Devices;

private:
    LibinputGatherer(std::unique_ptr<Devices> devices, std::unique_ptr<GatheringThread> gathering);
    std::unique_ptr<Devices> devices_;
    // Reads devices_: declared after it, so that it stops before they close.
    std::unique_ptr<GatheringThread> gathering_;
};

}  // namespace turnova::input

#pragma once

#include <memory>
#include <string>

#include "platform/input/event_gatherer.h"
#include "platform/input/gathering_thread.h"
#include "platform/input/input_hub.h"

namespace turnova::input {

// Why no X display is tried, in the notice's words.
inline constexpr const char* kNoDisplayReason = "X11: nessun display (la variabile DISPLAY non è impostata)";

// Gathers XInput2 raw events (motion, buttons, Escape) of the master devices, selected on the
// root window through an X connection of its own, so they arrive whichever window has the focus
// and Qt's own selection is untouched. Raw motion is unaccelerated and keeps coming with the
// pointer at the screen's edge. Other keys are dropped as they arrive.
class XInput2Gatherer final : public EventGatherer {
public:
    // Connects to displayName ("" = $DISPLAY), announces XInput 2.2, selects and starts the
    // gathering thread. Null, with why set (in the words of the notice, see WindowInputSystem),
    // when the display cannot be opened or offers no XInput 2.1 or later (2.0 clients get no raw
    // events while another client holds a grab).
    static std::unique_ptr<XInput2Gatherer> open(const std::string& displayName, std::shared_ptr<InputHub> hub,
                                                 std::string& why);
    ~XInput2Gatherer() override;
    std::string description() const override;

    struct Connection;

private:
    XInput2Gatherer(std::unique_ptr<Connection> connection, std::unique_ptr<GatheringThread> gathering);
    std::unique_ptr<Connection> connection_;
    // Reads connection_: declared after it, so that it stops before the display closes.
    std::unique_ptr<GatheringThread> gathering_;
};

}  // namespace turnova::input

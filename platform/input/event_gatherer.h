#pragma once

#include <string>

namespace turnova::input {

// A thread that gathers device events into an InputHub. It runs from construction; destruction
// stops and joins it (on the thread that owns the input system).
class EventGatherer {
public:
    virtual ~EventGatherer() = default;
    // What it reads, for the start-up line ("XInput 2.2 eventi grezzi dal display X :0").
    virtual std::string description() const = 0;
};

}  // namespace turnova::input

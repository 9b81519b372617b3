#pragma once

#include <string>

namespace turnova::test {

// What this process writes to its standard error while the object lives, kept in a file: the
// audio libraries write there directly, past any stream of the program's. One at a time, on the
// thread that made it.
class StderrCapture {
public:
    explicit StderrCapture(std::string path);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores stderr (once); returns what was written meanwhile.
    std::string stop();

private:
    std::string path_;
    int saved_ = -1;
};

}  // namespace turnova::test

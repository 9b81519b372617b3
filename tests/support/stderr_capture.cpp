/*
 * Points file descriptor 2 at a file and later puts it back, so writes that bypass stdio are
 * caught too.
 */
#include "tests/support/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace turnova::test {

StderrCapture::StderrCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() { stop(); }

std::string StderrCapture::stop() {
    if (saved_ >= 0) {
        // Text still buffered in stdio must reach the file before descriptor 2 returns to the old
        // stderr.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace turnova::test

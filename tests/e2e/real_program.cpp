#include "tests/e2e/real_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace turnova::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void RealProgram::setUpServers(const std::string& tag) {
    std::string why;
    x_ = XServer::start(why);
    ASSERT_TRUE(x_) << why;
    sound_ = SoundServer::start(why);
    ASSERT_TRUE(sound_) << why;
    std::string pattern = "/tmp/turnova-" + tag + "-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir_ = pattern;
    music_ = dir_ + "/music";
    fs::create_directory(music_);
    environment_ = sound_->environment(x_->environment());
}

void RealProgram::tearDownServers(bool failed) {
    if (other_) other_->kill();
    if (program_) program_->kill();
    if (dir_.empty()) return;
    // A test may have taken a read permission away.
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(dir_, ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    if (failed)
        std::cerr << "kept for a look: " << dir_ << "\n";
    else
        fs::remove_all(dir_);
}

std::string RealProgram::makeFixture(const std::string& name, const std::string& soxArgs,
                                     const std::string& format) {
    const std::string path = music_ + "/" + name;
    const std::string command = "sox -n " + format + " '" + path + "' " + soxArgs + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

void RealProgram::startProgram(const std::vector<std::string>& prefix) {
    std::vector<std::string> argv = prefix;
    argv.push_back(TURNOVA_BINARY);
    std::string why;
    program_ = ChildProcess::start(argv, environment_, music_, dir_ + "/program.log", why);
    ASSERT_TRUE(program_) << why;
    const std::vector<std::string> windows = titledWindows(true);
    ASSERT_EQ(windows.size(), 1u) << "no window appeared\n" << log();
    window_ = windows[0];
    pause(500ms);
}

std::vector<std::string> RealProgram::titledWindows(bool wait) {
    std::vector<std::string> argv{"xdotool", "search"};
    if (wait) argv.push_back("--sync");
    argv.insert(argv.end(), {"--onlyvisible", "--name", std::string("^") + kWindowTitle + "$"});
    int status = 0;
    std::istringstream out(captureOutput(argv, environment_, status));
    std::vector<std::string> ids;
    for (std::string id; std::getline(out, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

void RealProgram::xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = 0;
    captureOutput(argv, environment_, status);
    ASSERT_EQ(status, 0) << args.at(0);
}

void RealProgram::click(const Place& p, int clicks, double fx, double fy) {
    const int x = static_cast<int>((p.left + p.width * fx) / 15);
    const int y = static_cast<int>((p.top + p.height * fy) / 15);
    xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
    pause(100ms);
    xdo({"click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
    clickedAt_ = sinceRecordStart();
    pause(200ms);
}

void RealProgram::clickRow(const Place& list, int row, int clicks) {
    constexpr int kFirstRowTwips = 150;  // the middle of the first row, from the list's top
    constexpr int kRowPitchTwips = 240;  // 16 pixels
    click(list, clicks, 0.3, double(kFirstRowTwips + row * kRowPitchTwips) / list.height);
}

void RealProgram::focusAnotherWindow() {
    std::string why;
    other_ = ChildProcess::start({"xmessage", "-name", "altro", "altro"}, environment_, dir_,
                                 dir_ + "/xmessage.log", why);
    ASSERT_TRUE(other_) << why;
    int status = 0;
    const std::string out =
        captureOutput({"xdotool", "search", "--sync", "--name", "altro"}, environment_, status);
    ASSERT_EQ(status, 0) << "xmessage's window did not appear";
    const std::string id = out.substr(0, out.find('\n'));
    xdo({"mousemove", "--window", id, "5", "5"});
    xdo({"windowfocus", "--sync", id});
}

void RealProgram::record() {
    std::string why;
    ASSERT_TRUE(sound_->startRecording(dir_ + "/heard.wav", why)) << why;
    recordStart_ = std::chrono::steady_clock::now();
}

Recording RealProgram::stopRecording() {
    sound_->stopRecording();
    std::string why;
    Recording r = Recording::read(dir_ + "/heard.wav", why);
    EXPECT_GT(r.frames(), 0u) << why;
    return r;
}

double RealProgram::sinceRecordStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStart_).count();
}

std::string RealProgram::log() const {
    std::ifstream in(dir_ + "/program.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void RealProgram::expectNoSanitizerReport() const {
    const std::string text = log();
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

}  // namespace turnova::test

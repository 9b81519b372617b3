/*
 * Builds and edits lists of "NAME=value" strings for child programs, and changes this process's
 * own environment for a while. Edits to a list reach only the programs started with it, whereas a
 * ScopedVariable shows in every currentEnvironment() taken during its life.
 */
#include "tests/support/environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>

extern char** environ;

namespace turnova::test {

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

void setVariable(std::vector<std::string>& env, const std::string& assignment) {
    // Keeps the '=', which the assignment must have: "PATH=/x" gives "PATH=", which does not match
    // "PATHS=/y".
    const std::string name = assignment.substr(0, assignment.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(assignment);
}

void unsetVariable(std::vector<std::string>& env, const std::string& name) {
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

bool inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    // Copied into a string, because setenv() may invalidate the pointer that getenv() gave.
    if (const char* old = std::getenv(name_.c_str())) before_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    if (before_)
        ::setenv(name_.c_str(), before_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace turnova::test

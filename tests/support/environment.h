#pragma once

#include <optional>
#include <string>
#include <vector>

namespace turnova::test {

// Environments for the programs the tests start, as "NAME=value" strings. Any thread.

// This process's environment.
std::vector<std::string> currentEnvironment();
// Sets NAME to value in `env` ("NAME=value"), in place of any earlier value.
void setVariable(std::vector<std::string>& env, const std::string& assignment);
// Removes NAME from `env`.
void unsetVariable(std::vector<std::string>& env, const std::string& name);
// Whether `program` is an executable in one of PATH's folders.
bool inPath(const std::string& program);

// Sets NAME to `value` in this process's environment for the guard's life, and puts back at its
// end what was there before: the old value, or no variable at all. The environment has no lock:
// the test's main thread only, while no other thread of the process (a library's, say) reads it.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;  // none when the variable was not set
};

}  // namespace turnova::test

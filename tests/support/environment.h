#pragma once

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

}  // namespace turnova::test

// A small harness for the test programs that run under Wine, where Qt Test is
// not at hand: named cases that pass, fail or skip, and a closing count line.
#pragma once

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>

namespace harness {

struct Failure {
    std::string message;
};

struct Skipped {
    std::string reason;
};

// Ends the current case as skipped; it is counted apart, never as a pass.
[[noreturn]] inline void skip(const std::string& reason)
{
    throw Skipped{reason};
}

inline std::string where(const char* file, int line)
{
    const std::string path(file);
    return path.substr(path.find_last_of("/\\") + 1) + ":" + std::to_string(line) + ": ";
}

inline void check(bool condition, const char* expression, const char* file, int line)
{
    if (!condition)
        throw Failure{where(file, line) + expression};
}

template <typename T>
std::string shown(const T& value)
{
    std::ostringstream out;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
        out << +value << " (0x" << std::hex << +value << ")";
    else if constexpr (std::is_convertible_v<T, std::string>)
        out << '"' << std::string(value) << '"';
    else
        out << value;
    return out.str();
}

template <typename A, typename E>
void checkEqual(const A& actual, const E& expected, const char* expression, const char* file, int line)
{
    if (!(actual == expected))
        throw Failure{where(file, line) + expression + " is " + shown(actual) + ", expected " + shown(expected)};
}

class Runner {
public:
    void run(const std::string& name, const std::function<void()>& body)
    {
        try {
            body();
            ++passed;
            std::printf("PASS: %s\n", name.c_str());
        } catch (const Skipped& skipped) {
            ++skippedCount;
            std::printf("SKIP: %s: %s\n", name.c_str(), skipped.reason.c_str());
        } catch (const Failure& failure) {
            ++failed;
            std::printf("FAIL: %s: %s\n", name.c_str(), failure.message.c_str());
        }
        std::fflush(stdout);
    }

    // Prints the closing count line; the exit code fails the run on any failure.
    int finish() const
    {
        if (skippedCount > 0)
            std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skippedCount);
        else
            std::printf("%d passed, %d failed\n", passed, failed);
        std::fflush(stdout);
        return failed > 0 || passed == 0 ? 1 : 0;
    }

private:
    int passed = 0;
    int failed = 0;
    int skippedCount = 0;
};

} // namespace harness

#define CHECK(condition) harness::check((condition), #condition, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected) harness::checkEqual((actual), (expected), #actual, __FILE__, __LINE__)

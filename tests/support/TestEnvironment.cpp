// Linked into every test program: before anything else runs, the program
// gets a private home and data folders of its own and the offscreen Qt
// platform, whether it is started by ctest or by hand. No test may read or
// write the user's own settings, history, login item or keyring folders.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class TestEnvironment {
public:
    TestEnvironment()
    {
        std::error_code ec;
        std::string folder = (std::filesystem::temp_directory_path(ec) / "orvane-test-home-XXXXXX").string();
        if (ec || ::mkdtemp(folder.data()) == nullptr) {
            folder = "/nonexistent/orvane-test-home";  // fails loudly rather than reaching the real folders
        } else {
            root_ = folder;
        }
        const std::filesystem::path home(folder);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        // Offscreen unless the person running the test asked for a display.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    ~TestEnvironment()
    {
        // Forked children share the folder; only the process that made it
        // removes it.
        if (!root_.empty() && ::getpid() == owner_) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

private:
    std::filesystem::path root_;
    pid_t owner_ = ::getpid();
};

const TestEnvironment environment;

}  // namespace
